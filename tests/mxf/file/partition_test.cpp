/*
 * Checks partitions and the random index pack by writing them to bytes and parsing those bytes
 * back into KLV items, so the expectations rest on the written form as well as on getters. A test
 * sets up an item for a coding profile, feeds it labels, offsets or index entries, and serialises
 * it. Byte counts stored in the pack are then compared with the sizes of the items that follow it.
 * Profile 0 pads the pack to 512 bytes, while profile 3 writes it without fill. Index segments may
 * be owned by one partition and lent to another.
 */
#include "mxf/file/partition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/metadata/header_metadata.h"
#include "mxf/metadata/preface_set.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using hmtest::BigEndian;
using hmtest::KlvItem;
using hmtest::Label;
using hmtest::ParseKlvs;
using hmtest::Serialise;

// Applies the profile through SetCodingSettings after construction; the header metadata test
// passes its settings to the constructor instead.
template <class T>
std::unique_ptr<T> Make(uint32_t profile) {
  auto item = std::make_unique<T>(nullptr);
  const CMXFCodingSettings settings = hmtest::ProfileSettings(profile);
  item->SetCodingSettings(&settings);
  return item;
}

// Index 15 is the last byte of a 16-byte label. Changing that one byte is enough for the pack to
// treat two labels as different.
std::vector<uint8_t> EssenceLabel(uint8_t last) {
  std::vector<uint8_t> label = Label("MPEGESFrameWrap");
  label[15] = last;
  return label;
}

MXFIndexEntry PartitionEntry(uint64_t offset) {
  return MXFIndexEntry{0, 0, 0x80, offset, 0};
}

// Without labels the value is 80 bytes of fixed fields plus an 8-byte batch header, 88 in all. A
// distinct label adds 16.
TEST(PartitionPack, ValueWithAndWithoutLabels) {
  const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(3);
  KlvItem pack = ParseKlvs(Serialise(*body->GetPack()))[0];
  ASSERT_EQ(pack.length, 88u);
  EXPECT_EQ(std::vector<uint8_t>(pack.value.end() - 8, pack.value.end()), std::vector<uint8_t>(8, 0));

  body->AddEssenceContainer(EssenceLabel(1).data());
  // The repeated label is dropped, so the length below is 88 + 16 = 104 and not 120.
  body->AddEssenceContainer(EssenceLabel(1).data());
  pack = ParseKlvs(Serialise(*body->GetPack()))[0];
  ASSERT_EQ(pack.length, 104u);
  // The batch header is a four-byte count, here 1, then a four-byte item size, 0x10. Both were
  // zero while the batch was empty.
  EXPECT_EQ(std::vector<uint8_t>(pack.value.begin() + 80, pack.value.begin() + 88),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0x10}));
  EXPECT_EQ(std::vector<uint8_t>(pack.value.begin() + 88, pack.value.end()), EssenceLabel(1));

  body->AddEssenceContainer(EssenceLabel(2).data());
  // Replacement keeps the slot: labels {1, 2} become {3, 2}, not {2, 3}.
  body->ReplaceEssenceContainer(EssenceLabel(1).data(), EssenceLabel(3).data());
  EXPECT_EQ(hmtest::Bytes(body->GetPack()->GetEssenceContainers()[0]), EssenceLabel(3));
  EXPECT_EQ(hmtest::Bytes(body->GetPack()->GetEssenceContainers()[1]), EssenceLabel(2));
}

TEST(PartitionPack, FieldsInFileOrder) {
  const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(0);
  // Wider than 32 bits, so a cut to four bytes anywhere on the way to the file would show.
  body->SetFileOffset(0x1122334455);
  body->SetPreviousPartition(0x200);
  body->SetFooterPartition(0x300);
  body->SetIndexSID(7);
  body->SetBodyOffset(0x400);
  // The offsets below count from the start of the value, after the key and length.
  const KlvItem pack = ParseKlvs(Serialise(*body))[0];
  EXPECT_EQ(pack.name, "BodyPartitionPack");
  EXPECT_EQ(BigEndian(pack.value, 0, 2), 1u);
  EXPECT_EQ(BigEndian(pack.value, 2, 2), 2u);
  EXPECT_EQ(BigEndian(pack.value, 4, 4), 512u);
  EXPECT_EQ(BigEndian(pack.value, 8, 8), 0x1122334455u);
  EXPECT_EQ(BigEndian(pack.value, 16, 8), 0x200u);
  EXPECT_EQ(BigEndian(pack.value, 24, 8), 0x300u);
  EXPECT_EQ(BigEndian(pack.value, 32, 8), 0u);  // no header metadata
  EXPECT_EQ(BigEndian(pack.value, 40, 8), 0u);  // no index table yet
  EXPECT_EQ(BigEndian(pack.value, 48, 4), 7u);
  EXPECT_EQ(BigEndian(pack.value, 52, 8), 0x400u);
  // The body SID was not set here; 2 is what a body partition starts with.
  EXPECT_EQ(BigEndian(pack.value, 60, 4), 2u);
  EXPECT_EQ(std::vector<uint8_t>(pack.value.begin() + 64, pack.value.begin() + 80),
            Label("OperationalPattern"));
  EXPECT_EQ(body->GetPack()->GetFileOffset(), 0x1122334455u);
}

// The pack takes 20 bytes of key and length, 88 of value and 16 per label. With 2 labels that is
// 140, and a fill item needs 20 bytes for its own key and length, so its value is 512 - 140 - 20 =
// 352.
TEST(PartitionPack, PaddedToTheKag) {
  struct Case {
    uint32_t profile, labels;
    uint64_t total;
    int64_t fill_length;  // -1: no fill item
  };
  // With 24 labels the pack ends at 492, leaving the 20 bytes an empty fill item needs. With 25 it
  // ends at 508, too close to the boundary for a fill header, so the fill runs on to 1024: 1024 -
  // 508 - 20 = 496.
  const Case cases[] = {
      {0, 2, 512, 352},
      {0, 24, 512, 0},     // room of exactly one fill item: an empty one
      {0, 25, 1024, 496},  // room of 4 bytes: one more KAG
      {3, 2, 140, -1},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(c.profile);
    // The loop index keeps the labels distinct; equal ones would be merged and the pack would come
    // out shorter.
    for (uint32_t i = 0; i < c.labels; ++i)
      body->AddEssenceContainer(EssenceLabel(static_cast<uint8_t>(i)).data());
    const std::vector<uint8_t> bytes = Serialise(*body);
    EXPECT_EQ(bytes.size(), c.total) << c.labels;
    const std::vector<KlvItem> klvs = ParseKlvs(bytes);
    // Stops the test here if the fill item is absent, since klvs[1] is read next.
    ASSERT_EQ(klvs.size(), c.fill_length < 0 ? 1u : 2u) << c.labels;
    if (c.fill_length >= 0) {
      EXPECT_EQ(klvs[1].name, "Filler");
      EXPECT_EQ(klvs[1].length, static_cast<uint64_t>(c.fill_length));
    }
  }
}

TEST(Partition, KindsAtConstruction) {
  const std::unique_ptr<CFooterPartition> footer = Make<CFooterPartition>(0);
  EXPECT_STREQ(footer->GetName(), "FooterPartition");
  EXPECT_EQ(footer->GetPack()->GetIndexSID(), 1u);
  ASSERT_NE(footer->GetIndexTable(), nullptr);
  // The pack and the index table, which a footer has from the start, unlike a body or header
  // partition.
  EXPECT_EQ(footer->GetChildren().size(), 2u);

  const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(0);
  EXPECT_EQ(body->GetBodySID(), 2u);
  EXPECT_EQ(body->GetIndexTable(), nullptr);
  // No index table exists yet, so the partition has to remember the rate and hand it to the table
  // that SetDeltaEntries creates.
  body->SetEditRate(25, 1);
  ASSERT_EQ(body->SetDeltaEntries(512, 1024, 4), 0);
  ASSERT_NE(body->GetIndexTable(), nullptr);
  EXPECT_EQ(body->GetPack()->GetIndexSID(), 1u);
  EXPECT_EQ(body->GetIndexTable()->GetEditRateNumerator(), 25u);
  ASSERT_EQ(body->SetDeltaEntries(1, 1, 8), 0);  // set up already: unchanged
  EXPECT_EQ(body->GetIndexTable()->GetDeltaEntries()->Entries().size(), 6u);

  const std::unique_ptr<CHeaderPartition> header = Make<CHeaderPartition>(0);
  // Byte 13 of a partition pack key tells the kind of partition; 2 stands for a header.
  EXPECT_EQ(header->GetPack()->GetKey()->Data()[13], 0x02);
  ASSERT_NE(header->GetHeaderMetadata(), nullptr);
  EXPECT_EQ(header->GetIndexTable(), nullptr);
}

TEST(Partition, IndexByteCountCountsItsSegments) {
  const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(0);
  for (int i = 0; i < 3; ++i) {
    const MXFIndexEntry entry = PartitionEntry(i * 4096);
    // The first entry creates the index table, as a body partition begins without one.
    ASSERT_EQ(body->AddIndexEntry(&entry), 0);
  }
  const std::vector<uint8_t> bytes = Serialise(*body);
  const uint64_t segment_size = body->GetIndexTable()->GetTotalSize();
  EXPECT_EQ(segment_size, 512u);
  EXPECT_EQ(BigEndian(ParseKlvs(bytes)[0].value, 40, 8), segment_size);
  // One 512-byte block for the padded pack and one for the segment, 1024 in all.
  EXPECT_EQ(bytes.size(), 512u + segment_size);

  // A stored count is kept, as for a footer rewritten without the segments
  // it carried on its first write.
  const std::unique_ptr<CFooterPartition> footer = Make<CFooterPartition>(0);
  // The footer does hold an index table, and 12345 is not a multiple of 512, so reading it back
  // shows that writing did not work the count out again.
  footer->SetIndexByteCount(12345);
  EXPECT_EQ(BigEndian(ParseKlvs(Serialise(*footer))[0].value, 40, 8), 12345u);
}

TEST(Partition, AFullSegmentIsFollowedByANewOne) {
  const std::unique_ptr<CBodyPartition> body = Make<CBodyPartition>(0);
  body->SetEditRate(30000, 1001);
  ASSERT_EQ(body->SetDeltaEntries(512, 8192, 4), 0);
  // Ten entries more than one segment can hold, which forces a second segment.
  const uint32_t total = CIndexTable::kMaxIndexEntries + 10;
  for (uint32_t i = 0; i < total; ++i) {
    // Widened before the multiplication so that large offsets are computed in 64 bits.
    const MXFIndexEntry entry = PartitionEntry(uint64_t{i} * 200000);
    ASSERT_EQ(body->AddIndexEntry(&entry), 0) << i;
  }
  ASSERT_EQ(body->GetIndexTables().size(), 2u);
  // Set once both segments exist, so start and duration must be shared out: the first gets 600 and
  // kMaxIndexEntries, the second starts where the first ends and gets the remaining 10.
  body->SetIndexStartPosition(600);
  body->SetIndexDuration(total);
  const CIndexTable& first = *body->GetIndexTables()[0];
  const CIndexTable& second = *body->GetIndexTables()[1];
  EXPECT_EQ(first.IndexEntryCount(), CIndexTable::kMaxIndexEntries);
  EXPECT_EQ(second.IndexEntryCount(), 10u);
  EXPECT_EQ(first.GetStartPosition(), 600u);
  EXPECT_EQ(first.GetDuration(), CIndexTable::kMaxIndexEntries);
  EXPECT_EQ(second.GetStartPosition(), 600u + CIndexTable::kMaxIndexEntries);
  EXPECT_EQ(second.GetDuration(), 10u);
  // Rate and delta entries were given before the second segment existed, so it has to take them
  // over from the partition or the first segment.
  EXPECT_EQ(second.GetEditRateNumerator(), 30000u);
  ASSERT_NE(second.GetDeltaEntries(), nullptr);
  EXPECT_EQ(second.GetDeltaEntries()->Entries().size(), 6u);

  const std::vector<uint8_t> bytes = Serialise(*body);
  const std::vector<KlvItem> klvs = ParseKlvs(bytes);
  EXPECT_EQ(BigEndian(klvs[0].value, 40, 8), first.GetTotalSize() + second.GetTotalSize());
  uint32_t entries = 0;
  for (const KlvItem& klv : klvs) {
    // The item begins with a four-byte entry count. Adding these up over the segments shows that
    // no entry was lost or written twice at the split.
    if (klv.name == "IndexTableSegment") entries += static_cast<uint32_t>(BigEndian(klv.Item(0x3F0A), 0, 4));
  }
  EXPECT_EQ(entries, total);
}

TEST(Partition, HeaderPartitionCarriesTheHeaderMetadata) {
  CMXFCodingSettings settings = hmtest::ProfileSettings(0);
  CHeaderPartition header(nullptr, &settings, nullptr, nullptr);
  EXPECT_EQ(header.GetHeaderMetadata()->GetCodingSettings()->kag, 512u);
  header.AddEssenceContainer(EssenceLabel(1).data());
  // A label added to the partition must reach the preface as well as the pack.
  EXPECT_EQ(header.GetHeaderMetadata()->GetPreface()->GetEssenceContainers().items.size(), 1u);
  header.SetEditRate(25, 1);

  const std::vector<uint8_t> bytes = Serialise(header);
  const std::vector<KlvItem> klvs = ParseKlvs(bytes);
  EXPECT_EQ(klvs[0].name, "HeaderPartitionPack");
  // Item 1 is the fill that pads the pack, so the metadata starts with item 2 at byte 512.
  EXPECT_EQ(klvs[2].name, "PrimerPack");
  EXPECT_EQ(klvs[2].offset, 512u);
  EXPECT_EQ(BigEndian(klvs[0].value, 32, 8), header.GetHeaderMetadata()->GetTotalSize());
  // The pack and the metadata account for all bytes: setting an edit rate alone does not create an
  // index segment.
  EXPECT_EQ(bytes.size(), 512u + header.GetHeaderMetadata()->GetTotalSize());
  EXPECT_EQ(bytes.size() % 512, 0u);

  // The header partition of the P2 profile also carries a segment.
  CMXFCodingSettings p2 = hmtest::ProfileSettings(3);
  CHeaderPartition atom(nullptr, &p2, nullptr, nullptr);
  ASSERT_EQ(atom.CreateIndexTable(), 0);
  atom.GetIndexTable()->SetEditUnitByteCount(144000);
  const std::vector<KlvItem> atom_klvs = ParseKlvs(Serialise(atom));
  EXPECT_EQ(atom_klvs.back().name, "IndexTableSegment");
  // This profile adds no fill, so the segment is the last item and its size alone is the index
  // byte count.
  EXPECT_EQ(BigEndian(atom_klvs[0].value, 40, 8), atom_klvs.back().size);
}

TEST(Partition, FooterMadeFromABodyPartitionKeepsThePackName) {
  const std::unique_ptr<CBodyPartition> footer = Make<CBodyPartition>(0);
  // Changes the key that gets written but not the pack's name. Lookups by name, such as the one in
  // LendChildAfter, must still ask for "BodyPartitionPack".
  footer->SetPackKey(mxf_ul_by_name("FooterPartitionPack"));
  footer->SetName("FooterPartition");
  EXPECT_STREQ(footer->GetPack()->GetName(), "BodyPartitionPack");
  // Declared after the footer and therefore destroyed before it, together with its segment. The
  // footer's destruction must not touch a segment it was lent.
  const std::unique_ptr<CBodyPartition> earlier = Make<CBodyPartition>(0);
  const MXFIndexEntry entry = PartitionEntry(0);
  ASSERT_EQ(earlier->AddIndexEntry(&entry), 0);
  // Lent to the footer behind its pack while the earlier partition keeps it.
  CIndexTable* segment = earlier->GetIndexTable();
  ASSERT_TRUE(footer->LendChildAfter(segment, "BodyPartitionPack", 0));
  // A segment already lent to this footer is refused, so it cannot be written or counted twice.
  EXPECT_FALSE(footer->LendChildAfter(segment, "BodyPartitionPack", 0));
  footer->AddChild(std::make_unique<CRandomIndexPack>(footer.get()));
  const std::vector<KlvItem> klvs = ParseKlvs(Serialise(*footer));
  EXPECT_EQ(klvs[0].name, "FooterPartitionPack");
  EXPECT_EQ(klvs[2].name, "IndexTableSegment");
  EXPECT_EQ(klvs.back().name, "RandomIndexPack");
  EXPECT_EQ(BigEndian(klvs[0].value, 40, 8), segment->GetTotalSize());
  // Both partitions write it; only the earlier one owns it.
  EXPECT_EQ(ParseKlvs(Serialise(*earlier))[2].name, "IndexTableSegment");
  // Null because the footer has no ownership to give back; the segment still leaves its list of
  // children, as the next count shows.
  EXPECT_EQ(footer->RemoveChild(segment), nullptr);
  EXPECT_EQ(footer->GetChildren().size(), 2u);  // pack and random index pack
  // Lending again and destroying the footer leaves the segment alone; the
  // footer frees the random index pack once (the sanitizer build checks).
  ASSERT_TRUE(footer->LendChildAfter(segment, "BodyPartitionPack", 0));
}

TEST(RandomIndexPack, EntriesAndOverallLength) {
  const std::unique_ptr<CRandomIndexPack> empty = Make<CRandomIndexPack>(0);
  // 20 bytes of key and length plus the closing four-byte overall length.
  EXPECT_EQ(Serialise(*empty).size(), 24u);

  const std::unique_ptr<CRandomIndexPack> rip = Make<CRandomIndexPack>(0);
  rip->AddEntry(0, 0);
  rip->AddEntry(2, 0x12345678ABull);
  const std::vector<uint8_t> bytes = Serialise(*rip);
  // An entry is a four-byte SID and an eight-byte offset, so two entries give 20 + 24 + 4 = 48, or
  // 0x30 in the closing field. The second entry starts at value offset 12.
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0x30}));
  const KlvItem klv = ParseKlvs(bytes)[0];
  EXPECT_EQ(klv.name, "RandomIndexPack");
  EXPECT_EQ(BigEndian(klv.value, 12, 4), 2u);
  EXPECT_EQ(BigEndian(klv.value, 16, 8), 0x12345678ABu);
}

}  // namespace
