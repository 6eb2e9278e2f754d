// The file writer's index-collection codes: what they keep in and out of the
// mode, their limits and checks, the nodes a split appends, and files that
// come out the same whatever codes were sent.
#include "mux/bufstreams/file_index_collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "tests/common/test_support.h"

namespace {

// One row of a test: what to send and the result it must give. The loops over Call arrays compare
// expected; send() itself never looks at it, so a direct call has to check the returned value on
// its own.
struct Call {
  uint32_t code;
  uint32_t arg;
  // Sent as raw 32-bit words, so the size handed over is four bytes per word: {1, 2, 3} goes out
  // as 12 bytes.
  std::vector<uint32_t> words;  // the data; empty: null
  uint32_t expected;
};

// Calls Control directly, without a writer in between, and always passes "clip.mxf" as the current
// file name. No words means a null pointer with size 0, so null data with a nonzero size cannot be
// expressed here; the writer test below covers that case.
uint32_t send(FileIndexCollection& index, const Call& call) {
  const void* data = call.words.empty() ? nullptr : call.words.data();
  uint32_t size = static_cast<uint32_t>(call.words.size() * sizeof(uint32_t));
  return index.Control(call.code, call.arg, data, size, "clip.mxf");
}

// With the mode off, most codes answer 0 as if accepted yet leave no trace. The two codes that
// create tables answer kAuxFailed instead: their result is a table number, and 0 would read as the
// first table.
TEST(FileIndexCollectionTest, OutOfTheModeOnlyStartAndSuppressAct) {
  FileIndexCollection index;
  const Call calls[] = {
      {BS_INDEX_ADD_ENTRY, 0, {1, 2, 3}, 0},   {BS_INDEX_FILE_VALUE, 0, {7}, 0},
      {BS_INDEX_MARK_COUNT, 0, {}, 0},         {BS_INDEX_NEW_TABLE, 0, {}, kAuxFailed},
      {BS_INDEX_TABLE_ADD, 0, {0, 5}, 0},      {BS_INDEX_NEW_TABLE2, 0, {}, kAuxFailed},
      {BS_INDEX_TABLE2_ADD, 0, {0, 5}, 0},     {BS_INDEX_STORE_ARG, 77, {}, 0},
      {BS_INDEX_SET_FLAG, 0, {}, 0},           {0x12345, 0, {}, 0},
  };
  for (const Call& call : calls) EXPECT_EQ(send(index, call), call.expected) << std::hex << call.code;
  EXPECT_FALSE(index.active());
  EXPECT_TRUE(index.entries().empty());
  EXPECT_TRUE(index.files().empty());
  EXPECT_TRUE(index.counts().empty());
  EXPECT_TRUE(index.tables(false).empty());
  EXPECT_EQ(index.stored_arg(), 0u);
  EXPECT_FALSE(index.flag());
  // AddFile also reports success with the mode off, although it adds no node.
  EXPECT_TRUE(index.AddFile("next.mxf"));
  EXPECT_TRUE(index.files().empty());

  // Suppressing is remembered even with the mode off, and it does not turn the mode on.
  EXPECT_EQ(send(index, {BS_INDEX_SUPPRESS, 0, {}, 0}), 0u);
  EXPECT_TRUE(index.suppressed());
  EXPECT_FALSE(index.active());
}

// The rows run in order on one object and build on each other: adding to table 1 works only
// because two tables were created before it, and the count marked is that of the entries added so
// far.
TEST(FileIndexCollectionTest, InTheModeEveryCodeKeepsItsValue) {
  FileIndexCollection index;
  const Call calls[] = {
      {BS_INDEX_START, 0, {}, 0},
      {BS_INDEX_ADD_ENTRY, 0, {10, 3003, 1}, 0},
      {BS_INDEX_ADD_ENTRY, 0, {0xFFFFFFFF, 1501, 0}, 0},
      {BS_INDEX_FILE_VALUE, 0, {99}, 0},
      {BS_INDEX_MARK_COUNT, 0, {}, 0},
      {BS_INDEX_NEW_TABLE, 0, {}, 0},
      {BS_INDEX_NEW_TABLE, 0, {}, 1},
      {BS_INDEX_TABLE_ADD, 0, {1, 42}, 0},
      {BS_INDEX_NEW_TABLE2, 0, {}, 0},
      {BS_INDEX_TABLE2_ADD, 0, {0, 43}, 0},
      {BS_INDEX_STORE_ARG, 0xABCD, {}, 0},
      {BS_INDEX_SET_FLAG, 0, {}, 0},
      {BS_INDEX_START, 0, {}, 0},  // already on: keeps everything
  };
  for (const Call& call : calls) EXPECT_EQ(send(index, call), call.expected) << std::hex << call.code;
  ASSERT_TRUE(index.active());
  EXPECT_FALSE(index.suppressed());
  EXPECT_EQ(index.entries(), (std::vector<IndexEntry>{{10, 3003, 1}, {0xFFFFFFFF, 1501, 0}}));
  // One node exists without any AddFile call, named by the file name given to Control. The
  // repeated start adds no second one.
  ASSERT_EQ(index.files().size(), 1u);
  EXPECT_EQ(index.files().front().name, "clip.mxf");
  EXPECT_EQ(index.files().front().entry_count, 2u);
  EXPECT_EQ(index.files().front().value, 99u);
  // A mark stores the number of entries at that moment, here 2.
  EXPECT_EQ(index.counts(), std::vector<uint32_t>{2});
  // The data of a table add is the table number, then the value: {1, 42} leaves table 0 empty and
  // puts 42 in table 1. The second set is numbered separately, so {0, 43} lands in its own table
  // 0.
  EXPECT_EQ(index.tables(false), (std::vector<std::vector<uint32_t>>{{}, {42}}));
  EXPECT_EQ(index.tables(true), (std::vector<std::vector<uint32_t>>{{43}}));
  EXPECT_EQ(index.stored_arg(), 0xABCDu);
  EXPECT_TRUE(index.flag());

  // From here on entries count towards the new node. It starts at entry 2, the number collected
  // before it, and the first node's count stays at 2.
  EXPECT_TRUE(index.AddFile("clip001.mxf"));
  EXPECT_EQ(send(index, {BS_INDEX_ADD_ENTRY, 0, {20, 3003, 1}, 0}), 0u);
  EXPECT_EQ(index.files().back().name, "clip001.mxf");
  EXPECT_EQ(index.files().back().first_entry, 2u);
  EXPECT_EQ(index.files().back().entry_count, 1u);
  EXPECT_EQ(index.files().front().entry_count, 2u);
}

// Only table 0 of the first set exists, so numbers 1, 8 and 0xFFFFFFFF must all be refused. Short
// data fails too: an entry needs three words and a table add two.
TEST(FileIndexCollectionTest, BadTableNumbersAndMissingOrShortDataKeepNothing) {
  FileIndexCollection index;
  ASSERT_EQ(send(index, {BS_INDEX_START, 0, {}, 0}), 0u);
  ASSERT_EQ(send(index, {BS_INDEX_NEW_TABLE, 0, {}, 0}), 0u);
  const Call calls[] = {
      {BS_INDEX_ADD_ENTRY, 0, {}, kAuxFailed},      {BS_INDEX_ADD_ENTRY, 0, {1, 2}, kAuxFailed},
      {BS_INDEX_FILE_VALUE, 0, {}, kAuxFailed},     {BS_INDEX_TABLE_ADD, 0, {}, kAuxFailed},
      {BS_INDEX_TABLE_ADD, 0, {0}, kAuxFailed},     {BS_INDEX_TABLE_ADD, 0, {1, 5}, kAuxFailed},
      {BS_INDEX_TABLE_ADD, 0, {8, 5}, kAuxFailed},  {BS_INDEX_TABLE_ADD, 0, {0xFFFFFFFF, 5}, kAuxFailed},
      {BS_INDEX_TABLE2_ADD, 0, {0, 5}, kAuxFailed},  // no table in the second set yet
  };
  for (const Call& call : calls) EXPECT_EQ(send(index, call), call.expected) << std::hex << call.code;
  EXPECT_TRUE(index.entries().empty());
  EXPECT_EQ(index.files().front().value, 0u);
  EXPECT_EQ(index.tables(false), (std::vector<std::vector<uint32_t>>{{}}));
  EXPECT_TRUE(index.tables(true).empty());
}

TEST(FileIndexCollectionTest, ListsAndTablesStopAtTheirLimits) {
  FileIndexCollection index;
  ASSERT_EQ(send(index, {BS_INDEX_START, 0, {}, 0}), 0u);
  for (uint32_t i = 0; i < kIndexEntriesMax; ++i) {
    ASSERT_EQ(send(index, {BS_INDEX_ADD_ENTRY, 0, {i, 1, 0}, 0}), 0u);
  }
  EXPECT_EQ(send(index, {BS_INDEX_ADD_ENTRY, 0, {1, 1, 0}, 0}), kAuxFailed);
  EXPECT_EQ(index.entries().size(), kIndexEntriesMax);
  // The refused entry had sector 1, so this also shows that it did not overwrite the last one
  // kept.
  EXPECT_EQ(index.entries().back().sector, kIndexEntriesMax - 1);
  EXPECT_EQ(index.files().front().entry_count, kIndexEntriesMax);

  // No entries are added between the marks, so equal counts are each stored and each use up room.
  for (uint32_t i = 0; i < kIndexCountsMax; ++i) ASSERT_EQ(send(index, {BS_INDEX_MARK_COUNT, 0, {}, 0}), 0u);
  EXPECT_EQ(send(index, {BS_INDEX_MARK_COUNT, 0, {}, 0}), kAuxFailed);
  EXPECT_EQ(index.counts().size(), kIndexCountsMax);

  // The result is the new table's number, counting up from 0, hence the comparison with i and not
  // with 0.
  for (uint32_t i = 0; i < kIndexFirstTablesMax; ++i) ASSERT_EQ(send(index, {BS_INDEX_NEW_TABLE, 0, {}, 0}), i);
  EXPECT_EQ(send(index, {BS_INDEX_NEW_TABLE, 0, {}, 0}), kAuxFailed);
  for (uint32_t i = 0; i < kIndexSecondTablesMax; ++i) ASSERT_EQ(send(index, {BS_INDEX_NEW_TABLE2, 0, {}, 0}), i);
  EXPECT_EQ(send(index, {BS_INDEX_NEW_TABLE2, 0, {}, 0}), kAuxFailed);
  EXPECT_EQ(index.tables(false).size(), kIndexFirstTablesMax);
  EXPECT_EQ(index.tables(true).size(), kIndexSecondTablesMax);

  // The limit holds per table: table 31 is filled until it refuses, while table 30 still takes a
  // value.
  for (uint32_t i = 0; i < kIndexEntriesMax; ++i) ASSERT_EQ(send(index, {BS_INDEX_TABLE2_ADD, 0, {31, i}, 0}), 0u);
  EXPECT_EQ(send(index, {BS_INDEX_TABLE2_ADD, 0, {31, 1}, 0}), kAuxFailed);
  EXPECT_EQ(index.tables(true)[31].size(), kIndexEntriesMax);
  EXPECT_EQ(send(index, {BS_INDEX_TABLE2_ADD, 0, {30, 1}, 0}), 0u);
}

// kNone sends no codes at all. kModeOff sends them without a start, kSuppressed sends suppress and
// then start, and kModeOn sends start alone.
enum class Codes { kNone, kModeOff, kSuppressed, kModeOn };

// Writes the same bytes (over two splits) through a file writer, sending
// index codes between the writes as chosen; returns the three files' bytes.
std::vector<std::vector<uint8_t>> write_split_files(const std::string& dir, Codes codes) {
  const std::string name = dir + "/clip.mxf";
  bufstream* bs = file_bufstream_open_write(name.c_str(), 4096, nullptr);
  EXPECT_NE(bs, nullptr);
  // ASSERT macros need a function returning void, so a failed open is recorded above and ends here
  // with an empty list, which the caller's size check catches.
  if (bs == nullptr) return {};
  std::vector<uint8_t> sector(2048);
  for (int file = 0; file < 3; ++file) {
    if (codes == Codes::kSuppressed) bs->aux(bs, 0, BS_INDEX_SUPPRESS, nullptr, 0);
    if (codes == Codes::kSuppressed || codes == Codes::kModeOn) bs->aux(bs, 0, BS_INDEX_START, nullptr, 0);
    for (int s = 0; s < 5; ++s) {
      // The pattern depends on file and sector, so misplaced bytes show up: the first byte of
      // sector 2 in file 1 is 31 + 14 = 45.
      for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(file * 31 + s * 7 + i);
      uint32_t entry[3] = {static_cast<uint32_t>(s), 3003, s == 0 ? 1u : 0u};
      if (codes != Codes::kNone) bs->aux(bs, 0, BS_INDEX_ADD_ENTRY, entry, sizeof(entry));
      // Half through the buffer, half straight to the file.
      uint8_t* room = bs->request(bs, 1024);
      EXPECT_NE(room, nullptr);
      if (room != nullptr) {
        std::copy(sector.begin(), sector.begin() + 1024, room);
        bs->confirm(bs, 1024);
      }
      EXPECT_EQ(bs->copy_bytes(bs, sector.data() + 1024, 1024), 1024u);
    }
    // The results are ignored because they differ with the mode; only the bytes in the files
    // matter here.
    if (codes != Codes::kNone) {
      bs->aux(bs, 0, BS_INDEX_MARK_COUNT, nullptr, 0);
      bs->aux(bs, 0x55, BS_INDEX_STORE_ARG, nullptr, 0);
      bs->aux(bs, 0, BS_INDEX_SET_FLAG, nullptr, 0);
      uint32_t value = 7;
      bs->aux(bs, 0, BS_INDEX_FILE_VALUE, &value, sizeof(value));
    }
    // Two splits make three files; a split after the last one would open a fourth.
    if (file < 2) {
      EXPECT_EQ(bs->split(bs), 0);
    }
  }
  // The files are read only after the close, when buffered bytes have been written out.
  bufstream_close(&bs, 0);
  return {test::read_file(name), test::read_file(dir + "/clip001.mxf"), test::read_file(dir + "/clip002.mxf")};
}

TEST(FileIndexCollectionTest, TheWriterKeepsANodePerSplitFile) {
  const std::string dir = test::scratch_dir();
  bufstream* bs = file_bufstream_open_write((dir + "/clip.mxf").c_str(), 4096, nullptr);
  ASSERT_NE(bs, nullptr);
  ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_START, nullptr, 0), 0u);
  uint32_t entry[3] = {0, 3003, 1};
  ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_ADD_ENTRY, entry, sizeof(entry)), 0u);
  ASSERT_EQ(bs->aux(bs, 0, BS_SPLIT, nullptr, 0), 0u);
  ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_ADD_ENTRY, entry, sizeof(entry)), 0u);
  ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_ADD_ENTRY, entry, sizeof(entry)), 0u);
  EXPECT_EQ(bs->aux(bs, 0, BS_INDEX_NEW_TABLE, nullptr, 0), 0u);
  // Table 0 exists and 8 bytes would be enough, so it is the null pointer that makes this fail.
  EXPECT_EQ(bs->aux(bs, 0, BS_INDEX_TABLE_ADD, nullptr, 8), kAuxFailed);

  // The collection belongs to the writer, so this pointer must not be used after the close below.
  const FileIndexCollection* index = file_bufstream_index_collection(bs);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->files().size(), 2u);
  EXPECT_EQ(index->files().front().name, dir + "/clip.mxf");
  EXPECT_EQ(index->files().front().entry_count, 1u);
  EXPECT_EQ(index->files().back().name, dir + "/clip001.mxf");
  // One entry was added before the split, so the second file's entries start at index 1.
  EXPECT_EQ(index->files().back().first_entry, 1u);
  EXPECT_EQ(index->files().back().entry_count, 2u);
  bufstream_close(&bs, 0);  // frees the tables and nodes (the sanitizer build checks)

  bufstream* reader = file_bufstream_open_read((dir + "/clip.mxf").c_str(), 4096, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(file_bufstream_index_collection(reader), nullptr);
  bufstream_close(&reader, 0);
}

// The run without codes is the reference. Its own size and contents are checked first, since
// comparing against empty or identical files would prove little.
TEST(FileIndexCollectionTest, FilesAreTheSameWithOrWithoutTheCodes) {
  const auto plain = write_split_files(test::scratch_dir(), Codes::kNone);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].size(), 5u * 2048);
  EXPECT_NE(plain[0], plain[1]);
  // Codes sent with the mode off, in the mode with the pass suppressed, and
  // in the mode (the writer never rewrites the sectors).
  EXPECT_EQ(write_split_files(test::scratch_dir(), Codes::kModeOff), plain);
  EXPECT_EQ(write_split_files(test::scratch_dir(), Codes::kSuppressed), plain);
  EXPECT_EQ(write_split_files(test::scratch_dir(), Codes::kModeOn), plain);
}

}  // namespace
