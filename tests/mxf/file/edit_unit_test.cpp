/*
 * Elements are added to a CEditUnit, the unit or one of its children is serialised, and the bytes
 * are parsed back into KLV items whose keys, lengths and fills are compared with worked numbers.
 * The profile number picks the coding settings: in the cases here profile 0 pads items to
 * multiples of 512 bytes and profile 3 adds no fill. A new unit already holds its system item as
 * first child, so sizes and child counts start from that and not from zero. The system item tests
 * change the pack through the unit and mostly read the result from the written bytes. Package
 * numbering is shared by the whole process, so the test that checks it resets the counters before
 * it makes its units.
 */
#include "mxf/file/edit_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using hmtest::KlvItem;
using hmtest::ParseKlvs;
using hmtest::Serialise;

BlockPtr Data(uint32_t size, uint8_t fill = 0xAB) {
  BlockPtr data(AcquireBlock(size));
  std::memset(data.get(), fill, size);
  return data;
}

std::unique_ptr<CEditUnit> EditUnit(uint32_t profile) {
  auto unit = std::make_unique<CEditUnit>(nullptr);
  const CMXFCodingSettings settings = hmtest::ProfileSettings(profile);
  unit->SetCodingSettings(&settings);
  return unit;
}

const uint8_t* Picture() {
  return mxf_ul_by_name("PictureData");
}
const uint8_t* Sound() {
  return mxf_ul_by_name("SoundData");
}

TEST(EditUnit, ElementSizesAndFill) {
  struct Case {
    uint32_t profile;
    bool picture;
    uint32_t size;
    uint64_t total;
    uint64_t fill_length;  // 0: no fill item
  };
  // Key and length take 20 bytes. 100000 + 20 = 100020 is padded to 196 * 512 = 100352; the 332
  // bytes between hold a fill item of 20 + 312. An element of 472 ends at 492, and the 20 bytes
  // left would hold a fill of length 0, so the fill runs on to 1024 with length 512. The one of
  // 6124 ends exactly at 6144 and still gets a fill, of 20 + 2028 bytes.
  const Case cases[] = {
      {0, true, 100000, 100352, 312},  {0, false, 7684, 8192, 468},  {0, true, 2048 * 3 - 20, 2048 * 4, 2028},
      {0, false, 512 - 40, 1024, 512}, {3, true, 100000, 100020, 0}, {3, false, 7684, 7704, 0},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CEditUnit> unit = EditUnit(c.profile);
    ASSERT_EQ(unit->AddElement(c.picture ? Picture() : Sound(), Data(c.size), c.size, c.picture ? 0 : 1), 0);
    // The last child is the element just added. Serialising it alone keeps the system item out of
    // the totals.
    CKLVObject& element = *unit->GetChildren().back();
    const std::vector<uint8_t> bytes = Serialise(element);
    EXPECT_EQ(bytes.size(), c.total) << c.size;
    const std::vector<KlvItem> klvs = ParseKlvs(bytes);
    ASSERT_EQ(klvs.size(), c.fill_length ? 2u : 1u) << c.size;
    EXPECT_EQ(klvs[0].length, c.size);
    // The last value byte is still the data's own, so the fill is a separate item and not part of
    // the element's length.
    EXPECT_EQ(klvs[0].value.back(), 0xAB);
    if (c.fill_length) {
      EXPECT_EQ(klvs[1].length, c.fill_length) << c.size;
    }
  }
}

TEST(EditUnit, SoundElementKeysCountFromZeroPerFrame) {
  const std::unique_ptr<CEditUnit> unit = EditUnit(0);
  // The last argument is the number of sound elements in the frame and ends up in key byte 13.
  // Byte 15 counts the elements from 0.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(unit->AddElement(Sound(), Data(8), 8, 4), 0);
  ASSERT_EQ(unit->AddElement(Picture(), Data(8), 8, 0), 0);
  // This element declares 2 after four that declared 4, and its index starts again at 0 instead of
  // going on to 4.
  ASSERT_EQ(unit->AddElement(Sound(), Data(8), 8, 2), 0);
  std::vector<std::vector<uint8_t>> tails;
  for (const auto& child : unit->GetChildren()) {
    const uint8_t* key = child->GetKey()->Data();
    // Bytes 12 to 15 of the 16-byte key are the part that tells the elements of a package apart.
    tails.emplace_back(key + 12, key + 16);
  }
  const std::vector<std::vector<uint8_t>> expected = {
      {0x04, 0x01, 0x01, 0x00},  // system metadata pack
      {0x16, 0x04, 0x03, 0x00}, {0x16, 0x04, 0x03, 0x01}, {0x16, 0x04, 0x03, 0x02},
      {0x16, 0x04, 0x03, 0x03}, {0x15, 0x01, 0x05, 0x00}, {0x16, 0x02, 0x03, 0x00},
  };
  EXPECT_EQ(tails, expected);
}

TEST(EditUnit, RefusesWhatItCannotCarry) {
  const std::unique_ptr<CEditUnit> unit = EditUnit(0);
  // Sound counts of 0 and 9 are refused, and so are a label that is neither picture nor sound,
  // missing data and a missing label.
  EXPECT_EQ(unit->AddElement(Sound(), Data(8), 8, 0), kMXFBadArgument);
  EXPECT_EQ(unit->AddElement(Sound(), Data(8), 8, 9), kMXFBadArgument);
  EXPECT_EQ(unit->AddElement(mxf_ul_by_name("TimeCode12MData"), Data(8), 8, 1), kMXFBadArgument);
  EXPECT_EQ(unit->AddElement(Picture(), nullptr, 8, 0), kMXFBadArgument);
  EXPECT_EQ(unit->AddElement(nullptr, Data(8), 8, 0), kMXFBadArgument);
  // A refused element leaves nothing behind: the one child is the system item, and the sound count
  // that numbers the keys has not moved.
  EXPECT_EQ(unit->GetChildren().size(), 1u);
  EXPECT_EQ(unit->GetSoundElementCount(), 0u);
}

TEST(EditUnit, ElementSizesForTheIndex) {
  const std::unique_ptr<CEditUnit> unit = EditUnit(0);
  EXPECT_EQ(unit->GetSystemItemSize(), 512u);
  // Slot 0 is the system item plus the picture, slot 1 the sound elements together, and slot 2 is
  // empty. Before the first element slot 0 is therefore already 512.
  EXPECT_EQ(unit->GetElementsSize(0), 512u);
  EXPECT_EQ(unit->GetElementsSize(1), 0u);
  EXPECT_EQ(unit->GetSoundElementSize(), 0u);
  ASSERT_EQ(unit->AddElement(Picture(), Data(100000), 100000, 0), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(unit->AddElement(Sound(), Data(7684), 7684, 4), 0);
  // The sizes include key, length and fill: 100000 bytes of picture count as 100352, and 7684
  // bytes of sound as 8192.
  EXPECT_EQ(unit->GetElementsSize(0), 512u + 100352u);
  EXPECT_EQ(unit->GetElementsSize(1), 4u * 8192u);
  EXPECT_EQ(unit->GetSoundElementSize(), 8192u);
  EXPECT_EQ(unit->GetElementsSize(2), 0u);

  const std::vector<uint8_t> bytes = Serialise(*unit);
  // The sizes reported before writing must add up to the bytes written, or offsets computed from
  // them would point into the wrong item.
  EXPECT_EQ(bytes.size(), 512u + 100352u + 4u * 8192u);
  EXPECT_EQ(ParseKlvs(bytes).size(), 3u + 2 + 4 * 2);  // every item with its fill
}

// Package UMIDs number the content packages of the process; the continuity
// count is the file's to set and is written as set.
TEST(SystemItem, PackageUmidsCountAndContinuityIsWrittenAsSet) {
  // Other tests in the process make units too, so the count has to start afresh before the first
  // unit here exists.
  mxf_reset_content_package_counters();
  std::vector<std::unique_ptr<CEditUnit>> units;
  for (int i = 0; i < 5; ++i) units.push_back(EditUnit(0));
  // The number grows by 0x40 in byte 32, which leaves its low six bits alone. After 0xC7 the sum
  // overflows, byte 32 is back at 0x07 and the carry turns byte 33 from 0x5E into 0x5F.
  const uint8_t expected[5][2] = {{0x07, 0x5E}, {0x47, 0x5E}, {0x87, 0x5E}, {0xC7, 0x5E}, {0x07, 0x5F}};
  for (int i = 0; i < 5; ++i) {
    CSystemMetadataPack* system = units[i]->GetSystemItem();
    EXPECT_EQ(system->GetContinuityCount(), 0);
    const Identifier<64u>& umid = system->GetPackageMetadata()->GetUMID();
    EXPECT_EQ(umid.Data()[32], expected[i][0]) << i;
    EXPECT_EQ(umid.Data()[33], expected[i][1]) << i;
  }
  CSystemMetadataPack* system = units[4]->GetSystemItem();
  system->SetContinuityCount(0xABCD);
  const std::vector<KlvItem> klvs = ParseKlvs(Serialise(*units[4]));
  EXPECT_EQ(hmtest::BigEndian(klvs[0].value, 5, 2), 0xABCDu);
}

TEST(SystemItem, PackValueAndPackageMetadata) {
  const std::unique_ptr<CEditUnit> unit = EditUnit(0);
  std::vector<KlvItem> klvs = ParseKlvs(Serialise(*unit));
  // System pack 20 + 57 = 77 bytes, package metadata 87, and a fill of 348 that brings the three
  // to 512.
  ASSERT_EQ(klvs.size(), 3u);
  EXPECT_EQ(klvs[0].name, "SystemMetadataPack");
  ASSERT_EQ(klvs[0].length, 57u);
  const std::vector<uint8_t>& pack = klvs[0].value;
  EXPECT_EQ(pack[0], 0x5C);
  EXPECT_EQ(pack[1], 0x07);
  EXPECT_EQ(std::vector<uint8_t>(pack.begin() + 7, pack.begin() + 23), hmtest::Label("MultipleEC"));
  EXPECT_EQ(pack[40], 0x51);
  EXPECT_EQ(klvs[1].name, "PackageMetadataSet");
  EXPECT_EQ(klvs[1].size, 87u);
  // A one-byte tag, a two-byte length and the 64-byte UMID make 67 value bytes, 87 with key and
  // length. A second item would start at byte 67.
  EXPECT_EQ(klvs[1].value[0], 0x83);
  EXPECT_EQ(hmtest::BigEndian(klvs[1].value, 1, 2), 64u);
  EXPECT_EQ(klvs[2].name, "Filler");

  ASSERT_EQ(unit->GetSystemItem()->SetMark(0), 0);
  // The refused value leaves mark 0 in place, as the text read back below shows.
  EXPECT_EQ(unit->GetSystemItem()->SetMark(4), kMXFBadArgument);
  klvs = ParseKlvs(Serialise(*unit));
  // The mark adds 3 bytes of tag and length and 26 of value: a 16-byte label, one length byte and
  // nine characters. 87 + 29 = 116.
  EXPECT_EQ(klvs[1].size, 116u);
  EXPECT_EQ(klvs[1].key.back(), 0x02);
  const std::vector<uint8_t>& mark = klvs[1].value;
  EXPECT_EQ(mark[67], 0x88);
  EXPECT_EQ(hmtest::BigEndian(mark, 68, 2), 9u + 17u);
  EXPECT_EQ(std::vector<uint8_t>(mark.begin() + 70, mark.begin() + 86), hmtest::Label("EssenceMark"));
  EXPECT_EQ(mark[86], 9);
  EXPECT_EQ(std::string(mark.begin() + 87, mark.end()), "_RecStart");
  // The fill gives up the 29 bytes the mark needs, so the system item keeps its size.
  EXPECT_EQ(unit->GetSystemItemSize(), 512u);
}

TEST(SystemItem, RateBytes) {
  struct Case {
    uint32_t numerator, denominator;
    uint8_t rate;
  };
  // Rates match by ratio and not by their two numbers: 50000/1000 gives the byte of 50/1. The 1001
  // rates differ from their whole neighbours in the lowest bit.
  const Case cases[] = {{24000, 1001, 0x03}, {24, 1, 0x02}, {25, 1, 0x04},       {30000, 1001, 0x07},
                        {30, 1, 0x06},       {50, 1, 0x0A}, {50000, 1000, 0x0A}, {60000, 1001, 0x0D},
                        {60, 1, 0x0C},       {12, 1, 0x07}};  // unknown: unchanged
  for (const Case& c : cases) {
    const std::unique_ptr<CEditUnit> unit = EditUnit(0);
    unit->SetEditRate(c.numerator, c.denominator);
    EXPECT_EQ(unit->GetSystemItem()->GetRateByte(), c.rate) << c.numerator;
  }
}

TEST(SystemItem, UserTimeStampCarriesTheTimecode) {
  struct Case {
    uint32_t numerator, denominator, frames, drop;
    std::vector<uint8_t> stamp;
  };
  // After 0x81 come frames, seconds, minutes and hours as decimal digits in hex: 90 frames at 25
  // are 3 s and 15 frames, so 0x15, 0x03. With drop frame, 1800 becomes one minute and frame 2,
  // and 0x40 marks the drop. At 50 and above two frames share a number: 3601 is pair 1800, second
  // field, so 0x80 is set in the seconds, or in the hours at 50.
  const Case cases[] = {
      {25, 1, 90, 0, {0x81, 0x15, 0x03, 0x00, 0x00}},
      {30000, 1001, 1800, 1, {0x81, 0x42, 0x00, 0x01, 0x00}},
      {60000, 1001, 3601, 1, {0x81, 0x42, 0x80, 0x01, 0x00}},  // odd field: seconds bit
      {50, 1, 51, 0, {0x81, 0x00, 0x01, 0x00, 0x80}},          // odd field: hours bit
      {60, 1, 121, 0, {0x81, 0x00, 0x82, 0x00, 0x00}},
      {25, 1, 25 * 3600 * 12 + 25 * 61 + 7, 0, {0x81, 0x07, 0x01, 0x01, 0x12}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CEditUnit> unit = EditUnit(0);
    unit->SetEditRate(c.numerator, c.denominator);
    ASSERT_EQ(unit->SetTimecode(c.frames, c.drop), 0);
    const Identifier<17u>& stamp = unit->GetSystemItem()->GetUserTimeStamp();
    EXPECT_EQ(std::vector<uint8_t>(stamp.Data(), stamp.Data() + 5), c.stamp)
        << c.numerator << " " << c.frames;
    EXPECT_EQ(stamp.Data()[5], 0);
  }
  const std::unique_ptr<CEditUnit> unit = EditUnit(0);
  // A frame number with its top bit set is refused.
  EXPECT_EQ(unit->SetTimecode(0x80000000u, 0), kMXFBadArgument);
}

}  // namespace
