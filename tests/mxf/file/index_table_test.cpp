/*
 * Index segments are filled through the setters, serialised, and checked as parsed items or as raw
 * bytes, so that both the order and the width of the fields are held fixed. The sizes matter most:
 * the length computed beforehand has to equal the bytes written, fill included, since the output
 * buffer is allocated from it. Entries and deltas are arrays with an 8-byte head, and the entry
 * array is capped so that its two-byte item length cannot overflow. The last test covers a
 * separate helper, CDisplayEnds, which takes temporal offsets one after another and tells when the
 * units so far can be shown without later ones.
 */
#include "mxf/file/index_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/mxf_errors.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using hmtest::BigEndian;
using hmtest::ParseKlvs;
using hmtest::Serialise;

// The negative first field shows up as 0xFF in the written bytes, and the other fields differ from
// one another, so a swapped or shortened field is noticed.
MXFIndexEntry Entry(uint64_t offset) {
  return MXFIndexEntry{-1, 2, 0xC0, offset, 0x1234};
}

std::unique_ptr<CIndexTable> Segment(uint32_t profile, uint32_t entries) {
  auto table = std::make_unique<CIndexTable>(nullptr);
  const CMXFCodingSettings settings = hmtest::ProfileSettings(profile);
  table->SetCodingSettings(&settings);
  for (uint32_t i = 0; i < entries; ++i) {
    const MXFIndexEntry entry = Entry(i * 1000);
    // EXPECT and not ASSERT, because gtest allows ASSERT only in functions that return void.
    EXPECT_EQ(table->AddIndexEntry(&entry), 0);
  }
  return table;
}

TEST(IndexTable, SizesOfTheExamples) {
  struct Case {
    uint32_t profile, entries;
    uint64_t value_length, total_size, fill_length;  // fill_length 0: no fill item
  };
  // An empty segment is 20 + 85 = 105 bytes, and 20 + 387 of fill make 512. Entries add 12 bytes
  // of tag, length and array head plus 15 each: 85 + 12 + 375 = 472. With key and length that ends
  // at 492, so the fill runs on to 1024. Profile 3 leaves out item 0x3F08 with its 5 bytes, hence
  // 80.
  const Case cases[] = {
      {0, 0, 85, 512, 387},
      {0, 25, 472, 1024, 512},  // room of exactly 40 bytes: one more KAG
      {3, 0, 80, 100, 0},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CIndexTable> owner = Segment(c.profile, c.entries);
    CIndexTable& table = *owner;
    const std::vector<uint8_t> bytes = Serialise(table);
    EXPECT_EQ(table.GetValueLength(), c.value_length);
    EXPECT_EQ(bytes.size(), c.total_size);
    const std::vector<hmtest::KlvItem> klvs = ParseKlvs(bytes);
    ASSERT_EQ(klvs.size(), c.fill_length ? 2u : 1u);
    EXPECT_EQ(klvs[0].name, "IndexTableSegment");
    EXPECT_EQ(klvs[0].InstanceUID().size(), 16u);
    EXPECT_EQ(klvs[0].HasItem(0x3F08), c.profile == 0);
    if (c.fill_length) {
      EXPECT_EQ(klvs[1].name, "Filler");
      EXPECT_EQ(klvs[1].length, c.fill_length);
    }
  }
}

TEST(IndexTable, FieldsInOrder) {
  const std::unique_ptr<CIndexTable> owner = Segment(0, 0);
  CIndexTable& table = *owner;
  table.SetEditRate(30000, 1001);
  table.SetStartPosition(600);
  table.SetDuration(300);
  table.SetEditUnitByteCount(288000);
  const hmtest::KlvItem segment = ParseKlvs(Serialise(table))[0];
  // With no entries and no deltas the segment holds just its fixed items; neither array item is
  // written empty.
  EXPECT_EQ(segment.Tags(),
            (std::vector<uint16_t>{0x3C0A, 0x3F0B, 0x3F0C, 0x3F0D, 0x3F05, 0x3F06, 0x3F07, 0x3F08}));
  EXPECT_EQ(BigEndian(segment.Item(0x3F0B), 0, 4), 30000u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F0B), 4, 4), 1001u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F0C)), 600u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F0D)), 300u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F05)), 288000u);
  // The last three values are not set above: they are what a new segment writes by itself.
  EXPECT_EQ(BigEndian(segment.Item(0x3F06)), 1u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F07)), 2u);
  EXPECT_EQ(BigEndian(segment.Item(0x3F08)), 1u);

  const Identifier<16u> id(std::array<uint8_t, 16>{9, 9, 9});
  // The id set here replaces the one the segment had, as the next write shows.
  table.SetInstanceID(&id);
  EXPECT_EQ(ParseKlvs(Serialise(table))[0].InstanceUID(), hmtest::Bytes(id));
}

TEST(IndexTable, DeltaEntriesBySoundElementCount) {
  struct Case {
    uint8_t count;
    size_t entries;
    uint32_t last_delta;
  };
  // Counts 4 and 8 give one entry per sound element after the system item and the picture, so 6
  // and 10. The other counts here are laid out as two sounds, 4 entries. The last delta is the
  // sound size times the elements before it: 3 * 512 = 1536, 7 * 512 = 3584.
  for (const Case c : {Case{4, 6, 1536}, Case{8, 10, 3584}, Case{2, 4, 512}, Case{1, 4, 512}, Case{3, 4, 512},
                       Case{5, 4, 512}, Case{7, 4, 512}}) {
    const CDeltaEntryArray deltas(1024, 512, c.count);
    ASSERT_EQ(deltas.Entries().size(), c.entries) << int(c.count);
    EXPECT_EQ(deltas.Entries().back().element_delta, c.last_delta) << int(c.count);
  }
  const std::unique_ptr<CIndexTable> owner = Segment(0, 0);
  CIndexTable& table = *owner;
  ASSERT_EQ(table.SetDeltaEntries(1024, 512, 4), 0);
  const std::vector<uint8_t> bytes = Serialise(table);
  // Length 0x2C is 44: an 8-byte head (6 entries of 6 bytes) and 6 * 6. An entry is one byte for
  // reordering, where 0xFF marks the picture, one for the slice and four for the delta. The
  // picture lies 1024 bytes into slice 0; the sounds start slice 1, so their deltas begin again at
  // 0 and go up by 512.
  const std::vector<uint8_t> expected = {0x3F, 0x09, 0x00, 0x2C, 0,    0,    0, 6,    0,
                                         0,    0,    6,    0x00, 0x00, 0,    0, 0x00, 0x00,  // system item
                                         0xFF, 0x00, 0,    0,    0x04, 0x00,   // picture, reordered
                                         0x00, 0x01, 0,    0,    0x00, 0x00,   // sound 1
                                         0x00, 0x01, 0,    0,    0x02, 0x00,   // sound 2
                                         0x00, 0x01, 0,    0,    0x04, 0x00,   // sound 3
                                         0x00, 0x01, 0,    0,    0x06, 0x00};  // sound 4
  // 20 bytes of key and length come first, then the 85 of the fixed items.
  const size_t at = 20 + 85;                                                   // after the fixed items
  ASSERT_GE(bytes.size(), at + expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + expected.size()), expected);
}

TEST(IndexTable, IndexEntriesAreWrittenAsGiven) {
  const std::unique_ptr<CIndexTable> owner = Segment(0, 2);
  CIndexTable& table = *owner;
  const hmtest::KlvItem segment = ParseKlvs(Serialise(table))[0];
  const std::vector<uint8_t> value = segment.Item(0x3F0A);
  // 8 bytes of head and two entries of 15.
  ASSERT_EQ(value.size(), 38u);  // length 00 26
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 15}));
  // The second entry starts at 8 + 15 = 23. Its offset 1000 is 0x03E8, written as eight bytes, and
  // -1 is written as 0xFF.
  const std::vector<uint8_t> second = {0xFF, 0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0x12, 0x34};
  EXPECT_EQ(std::vector<uint8_t>(value.begin() + 23, value.end()), second);
}

TEST(IndexTable, HoldsAtMost4368EntriesAndNeverWraps) {
  // 15 * 4368 + 8 = 65528 still fits the two-byte item length; one entry more would need 65543.
  const std::unique_ptr<CIndexTable> owner = Segment(0, CIndexTable::kMaxIndexEntries);
  CIndexTable& table = *owner;
  EXPECT_TRUE(table.IsFull());
  const MXFIndexEntry entry = Entry(1);
  EXPECT_EQ(table.AddIndexEntry(&entry), kMXFWrongState);
  // A null entry is a bad argument even on a full table, so that check comes before the one for
  // room.
  EXPECT_EQ(table.AddIndexEntry(nullptr), kMXFBadArgument);
  EXPECT_EQ(table.IndexEntryCount(), 4368u);
  const std::vector<uint8_t> bytes = Serialise(table);
  const hmtest::KlvItem segment = ParseKlvs(bytes)[0];
  EXPECT_EQ(segment.Item(0x3F0A).size(), 15u * 4368 + 8);
  // 65617 bytes in all: the two-byte limit holds for the single item, not for the segment around
  // it.
  EXPECT_EQ(segment.length, 85u + 12 + 15u * 4368);
}

TEST(IndexTable, SizeAlwaysEqualsTheBytesWritten) {
  for (uint32_t profile : {0u, 3u}) {
    // Eighty entry counts at 15 bytes apiece move the end of the value across more than two
    // 512-byte steps, and odd counts add a 48-byte delta item. Many different remainders are met
    // this way.
    for (uint32_t entries = 0; entries < 80; ++entries) {
      const std::unique_ptr<CIndexTable> owner = Segment(profile, entries);
      CIndexTable& table = *owner;
      if (entries % 2) table.SetDeltaEntries(512, 7680, 4);
      // The size has to be computed before Allocate, which reserves exactly that many bytes for
      // Write.
      table.CalcSize(true);
      CBaseStream stream;
      ASSERT_EQ(stream.Allocate(table.GetTotalSize()), 0);
      ASSERT_EQ(table.Write(&stream), 0) << profile << " " << entries;
      EXPECT_EQ(stream.GetBytesWritten(), table.GetTotalSize()) << profile << " " << entries;
      if (profile == 0) {
        EXPECT_EQ(table.GetTotalSize() % 512, 0u);
      }
    }
  }
}

// Temporal offsets of groups in coding order, and after which entries the
// units so far show whole.
TEST(DisplayEnds, FollowTheTemporalOffsets) {
  struct Case {
    const char* name;
    std::vector<int8_t> offsets;
    std::vector<bool> ends;
  };
  // The offset at place i says how far from i, in coding order, the picture shown at place i lies.
  // In the closed group place 1 needs entry 2 and place 2 needs entry 3, so the answer is false
  // until entry 3 has arrived. In the damaged group place 0 needs entry 2, and the -1 at place 1
  // must not lower that.
  const Case cases[] = {
      {"IntraOnly", {0, 0, 0}, {true, true, true}},
      // I0 P3 B1 B2 P6 B4 B5: a P picture waits for the B pictures shown before it.
      {"ClosedGroup", {0, 1, 1, -2, 1, 1, -2}, {true, false, false, true, false, false, true}},
      // ... P2 B0 B1, then I5 B3 B4 of an open group.
      {"OpenGroup", {1, 1, -2, 1, 1, -2}, {false, false, true, false, false, true}},
      // An entry pointing back does not undo a later one pointing on.
      {"Damaged", {2, -1, -1, 0}, {false, false, true, true}},
  };
  for (const Case& c : cases) {
    // The helper remembers the farthest entry needed so far, so each case starts with a new one.
    CDisplayEnds ends;
    std::vector<bool> got;
    for (int8_t offset : c.offsets) got.push_back(ends.Add(offset));
    EXPECT_EQ(got, c.ends) << c.name;
  }
}

}  // namespace
