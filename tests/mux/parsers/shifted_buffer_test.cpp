// The parser's byte store: chunk times found again by position, consumed
// chunks forgotten, ranges cut out with their times handed on, growth.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mux/engine/media_time.h"
#include "mux/engine/muxer_records.h"
#include "mux/parsers/shifted_buffer.h"

namespace {

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(ShiftedBuffer, UnitTakesTheLatestTimesOfTheChunksThatBeganInIt) {
  CShiftedBuffer buffer;
  const auto bytes = counting(30);
  ASSERT_EQ(buffer.AddData(bytes.data(), 10, 100, 200), kMuxOk);
  ASSERT_EQ(buffer.AddData(bytes.data() + 10, 10, 50, kTimeUnknown), kMuxOk);
  ASSERT_EQ(buffer.AddData(bytes.data() + 20, 10, kTimeUnknown, kTimeUnknown), kMuxOk);
  const uint8_t* p = buffer.GetReadPtr();

  int64_t start, end;
  buffer.LatestTimes(p, p + 20, &start, &end);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 200);
  buffer.LatestTimes(p + 1, p + 20, &start, &end);  // only the second chunk begins here
  EXPECT_EQ(start, 50);
  EXPECT_EQ(end, kTimeUnknown);
  buffer.LatestTimes(p + 21, p + 30, &start, &end);
  EXPECT_EQ(start, kTimeUnknown);

  std::vector<CShiftedBuffer::TimeEntry> entries;
  buffer.CollectTimes(p + 5, p + 30, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].position, p + 10);
  EXPECT_EQ(entries[1].position, p + 20);
}

TEST(ShiftedBuffer, ConsumedChunksAreForgottenSoEntriesStayBounded) {
  CShiftedBuffer buffer;
  const auto bytes = counting(1000);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(buffer.AddData(&bytes[i], 1, static_cast<int64_t>(i), kTimeUnknown), kMuxOk);
    if (buffer.GetDataSize() == 10) buffer.Consume(7);
    EXPECT_LE(buffer.GetEntryCount(), buffer.GetDataSize());
  }
  // The chunk that begins at the read position is still known.
  int64_t start, end;
  const uint8_t* p = buffer.GetReadPtr();
  buffer.LatestTimes(p, p + 1, &start, &end);
  EXPECT_EQ(start, static_cast<int64_t>(1000 - buffer.GetDataSize()));
  EXPECT_EQ(*p, static_cast<uint8_t>(1000 - buffer.GetDataSize()));

  buffer.Consume(100000);  // clamped
  EXPECT_EQ(buffer.GetDataSize(), 0u);
  EXPECT_EQ(buffer.GetEntryCount(), 0u);
}

TEST(ShiftedBuffer, RemovedRangeHandsItsTimesToTheChunkBehindIt) {
  CShiftedBuffer buffer;
  const auto bytes = counting(30);
  buffer.AddData(bytes.data(), 10, 1, 2);
  buffer.AddData(bytes.data() + 10, 10, 30, 40);
  buffer.AddData(bytes.data() + 20, 10, kTimeUnknown, kTimeUnknown);
  uint8_t* p = buffer.GetReadPtr();
  buffer.RemoveRange(p + 10, 10);  // ends exactly where the third chunk began

  ASSERT_EQ(buffer.GetDataSize(), 20u);
  EXPECT_EQ(p[10], 20);
  std::vector<CShiftedBuffer::TimeEntry> entries;
  buffer.CollectTimes(p, p + 20, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].position, p + 10);
  EXPECT_EQ(entries[1].start, 30);
  EXPECT_EQ(entries[1].end, 40);
}

TEST(ShiftedBuffer, RemovedRangeWithNothingBehindLeavesAnEntryAtTheCut) {
  CShiftedBuffer buffer;
  const auto bytes = counting(30);
  buffer.AddData(bytes.data(), 10, 1, 2);
  buffer.AddData(bytes.data() + 10, 5, 7, kTimeUnknown);
  buffer.AddData(bytes.data() + 15, 5, 9, 11);
  uint8_t* p = buffer.GetReadPtr();
  buffer.RemoveRange(p + 8, 12);

  ASSERT_EQ(buffer.GetDataSize(), 8u);
  std::vector<CShiftedBuffer::TimeEntry> entries;
  buffer.CollectTimes(p, p + 9, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].position, p + 8);
  EXPECT_EQ(entries[1].start, 9);
  EXPECT_EQ(entries[1].end, 11);

  // A range outside the unread bytes changes nothing.
  buffer.RemoveRange(p + 4, 100);
  EXPECT_EQ(buffer.GetDataSize(), 8u);
}

TEST(ShiftedBuffer, GrowsForAChunkThatDoesNotFit) {
  CShiftedBuffer buffer;
  const uint32_t initial = buffer.GetCapacity();
  const auto small = counting(100);
  buffer.AddData(small.data(), 100, 5, kTimeUnknown);
  buffer.Consume(40);
  std::vector<uint8_t> big(initial, 0xAB);
  ASSERT_EQ(buffer.AddData(big.data(), initial, 6, kTimeUnknown), kMuxOk);
  EXPECT_EQ(buffer.GetCapacity(), initial + 2 * initial);
  ASSERT_EQ(buffer.GetDataSize(), 60u + initial);
  const uint8_t* p = buffer.GetReadPtr();
  EXPECT_EQ(p[0], 40);
  EXPECT_EQ(p[60], 0xAB);
  int64_t start, end;
  buffer.LatestTimes(p + 60, p + 61, &start, &end);
  EXPECT_EQ(start, 6);

  EXPECT_EQ(buffer.AddData(nullptr, 5, 0, 0), kMuxNullArgument);
  EXPECT_EQ(buffer.GetDataSize(), 60u + initial);
}

// A unit that never ends (a picture followed by bytes without a start code)
// once took a copy of everything held per 64 KiB chunk, and held a whole
// file: the storage now grows by half at least and stops at its bound.
TEST(ShiftedBuffer, GrowsByHalfAndRefusesUnreadBytesPastItsBound) {
  constexpr uint32_t kBound = 4u << 20;
  CShiftedBuffer buffer(kBound);
  const std::vector<uint8_t> chunk(0x10000, 0x5A);
  int growths = 0;
  for (uint32_t held = 0; held < kBound; held += 0x10000) {
    const uint32_t before = buffer.GetCapacity();
    ASSERT_EQ(buffer.AddData(chunk.data(), 0x10000, kTimeUnknown, kTimeUnknown), kMuxOk);
    if (buffer.GetCapacity() != before) ++growths;
  }
  EXPECT_EQ(buffer.GetCapacity(), kBound);
  EXPECT_LE(growths, 8);
  const size_t entries = buffer.GetEntryCount();

  // Past the bound nothing is taken; room made by reading is used again.
  EXPECT_EQ(buffer.AddData(chunk.data(), 1, 7, 7), kMuxUnitTooLarge);
  EXPECT_EQ(buffer.GetDataSize(), kBound);
  EXPECT_EQ(buffer.GetEntryCount(), entries);
  buffer.Consume(0x10000);
  ASSERT_EQ(buffer.AddData(chunk.data(), 0x10000, 7, 7), kMuxOk);
  EXPECT_EQ(buffer.GetDataSize(), kBound);
  EXPECT_EQ(buffer.GetCapacity(), kBound);
}

}  // namespace
