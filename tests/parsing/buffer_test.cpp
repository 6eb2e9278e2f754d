// Sequential and blocked byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "parsing/core/buffer.h"
#include "parsing/core/file_dump.h"
#include "tests/common/test_support.h"

namespace {

// Checks the sequential buffer's read and write marks, the blocked buffer that also tracks stream
// positions, and a file that grows by appending. Fill writes rising byte values at the write
// pointer and then commits them, so later checks can tell which bytes survived a consume, a resize
// or a removal. It does not check the free space; the caller must ask for no more than fits.
void Fill(SPL::BufferSequential& buffer, uint32_t n, uint8_t first) {
  for (uint32_t i = 0; i < n; ++i) buffer.GetWritePtr()[i] = static_cast<uint8_t>(first + i);
  buffer.Commit(n);
}

TEST(BufferSequential, ConsumeCommitAndCompactClamp) {
  SPL::BufferSequential buffer(16);
  Fill(buffer, 10, 0);
  buffer.Consume(0);
  EXPECT_EQ(buffer.GetDataSize(), 10u);
  buffer.Consume(4);
  EXPECT_EQ(buffer.GetReadPtr()[0], 4);
  // Free space counts from the write mark to the end, 16 - 10 = 6; the four consumed bytes come
  // back only with Compact.
  EXPECT_EQ(buffer.GetFreeSpace(), 6u);
  // The commit is limited to the capacity, leaving 16 - 4 = 12 unread bytes.
  buffer.Commit(100);
  EXPECT_EQ(buffer.GetFreeSpace(), 0u);
  EXPECT_EQ(buffer.GetDataSize(), 12u);
  buffer.Consume(8);
  buffer.Compact();
  EXPECT_EQ(buffer.GetFreeSpace(), 12u);
  EXPECT_EQ(buffer.GetDataSize(), 4u);
  buffer.Consume(100);
  EXPECT_EQ(buffer.GetDataSize(), 0u);
}

TEST(BufferSequential, ResizeKeepsUnreadBytesAndRemoveRangeChecksBounds) {
  SPL::BufferSequential buffer(8);
  Fill(buffer, 8, 10);
  buffer.Consume(2);
  ASSERT_TRUE(buffer.Resize(32));
  EXPECT_EQ(buffer.GetCapacity(), 32u);
  EXPECT_EQ(buffer.GetDataSize(), 6u);
  EXPECT_EQ(buffer.GetReadPtr()[0], 12);
  EXPECT_FALSE(buffer.Resize(3));  // would lose data
  EXPECT_FALSE(buffer.RemoveRange(buffer.GetReadPtr() - 1, 1));
  // Offset 4 plus 3 bytes passes the end of the six unread bytes, so nothing may be removed.
  EXPECT_FALSE(buffer.RemoveRange(buffer.GetReadPtr() + 4, 3));
  EXPECT_TRUE(buffer.RemoveRange(buffer.GetReadPtr() + 1, 2));
  const uint8_t expected[] = {12, 15, 16, 17};
  ASSERT_EQ(buffer.GetDataSize(), 4u);
  EXPECT_EQ(std::memcmp(buffer.GetReadPtr(), expected, 4), 0);
  EXPECT_TRUE(buffer.Allocate(32));  // same capacity: data kept
  EXPECT_EQ(buffer.GetDataSize(), 4u);
  // A different capacity drops the data, unlike Resize.
  EXPECT_TRUE(buffer.Allocate(16));
  EXPECT_EQ(buffer.GetDataSize(), 0u);
  buffer.Free();
  EXPECT_EQ(buffer.GetCapacity(), 0u);
  EXPECT_EQ(buffer.GetReadPtr(), nullptr);
}

TEST(BufferBlocked, AppendCompactsAndRefusesWhatCannotFit) {
  constexpr uint32_t kMiB = 0x100000;
  SPL::BufferBlocked buffer(kMiB);
  std::vector<uint8_t> bytes(kMiB, 7);
  ASSERT_TRUE(buffer.Append(0, bytes.data(), kMiB - 10));
  buffer.Discard(100);
  // Ten bytes are free at the end and 100 at the front, so 110 fit after compaction but 111 do
  // not. The refusal must leave the data and the block list as they were.
  EXPECT_FALSE(buffer.Append(5000000, bytes.data(), 111));
  EXPECT_EQ(buffer.GetReadPtr(), buffer.GetWritePtr() - (kMiB - 110));
  EXPECT_EQ(buffer.GetBlocks().size(), 1u);
  EXPECT_TRUE(buffer.Append(5000000, bytes.data(), 110));
  EXPECT_EQ(buffer.GetDataSize(), kMiB);
  EXPECT_EQ(buffer.GetPositionAt(kMiB - 110), 5000000u);
}

TEST(BufferBlocked, PositionsFollowTheBlocksThroughDiscard) {
  SPL::BufferBlocked buffer(64);
  std::vector<uint8_t> bytes(30, 1);
  buffer.Append(100, bytes.data(), 10);
  buffer.Append(500, bytes.data(), 20);
  // Offsets 0 to 9 fall in the first block and 10 to 29 in the second; 30 lies past the data and
  // gives 0.
  EXPECT_EQ(buffer.GetPositionAt(3), 103u);
  EXPECT_EQ(buffer.GetPositionAt(10), 500u);
  EXPECT_EQ(buffer.GetPositionAt(29), 519u);
  EXPECT_EQ(buffer.GetPositionAt(30), 0u);
  // Removes the whole first block and two bytes of the second, which then starts at 502 with 18
  // bytes.
  buffer.Discard(12);
  ASSERT_EQ(buffer.GetBlocks().size(), 1u);
  EXPECT_EQ(buffer.GetPositionAt(0), 502u);
  EXPECT_EQ(buffer.GetBlocks().front().length, 18u);

  SPL::BufferBlocked exact(64);
  exact.Append(100, bytes.data(), 10);
  exact.Append(500, bytes.data(), 20);
  // Discarding exactly one block must not leave an empty one at the front of the list.
  exact.Discard(10);
  ASSERT_EQ(exact.GetBlocks().size(), 1u);
  EXPECT_EQ(exact.GetBlocks().front().position, 500u);
  EXPECT_EQ(exact.GetBlocks().front().length, 20u);
  exact.Clear();
  EXPECT_EQ(exact.GetDataSize(), 0u);
  EXPECT_TRUE(exact.GetBlocks().empty());
}

TEST(FileDump, AppendsAndTruncates) {
  const std::string path = test::scratch_dir() + "/dump.bin";
  SPL::FileDump dump(path);
  // Append adds to what the file already holds, so leftovers of an earlier run have to go first.
  dump.Truncate();
  dump.Append("abc", 3);
  dump.Append("de", 2);
  EXPECT_EQ(test::read_file(path), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  dump.Truncate();
  EXPECT_TRUE(test::read_file(path).empty());
  SPL::FileDump("/nonexistent-dir/x").Append("a", 1);  // no effect, no failure
}

}  // namespace
