/*
 * Checks the label dictionary against an independently assembled table and then tests its lookups
 * in both directions. PublishedLabels builds the expected bytes from shared prefixes and short
 * endings, and the first test walks the dictionary and looks up each entry's name there. The
 * lookup tests pin down which bytes of a key count, which entry wins when two share a label, and
 * that a name lookup points into the dictionary itself.
 */
#include "mxf/klv/ul_dictionary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in order without checking the length, so a prefix and ending that do not add
// up to 16 bytes are caught later, in the test that compares them.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Labels as published: built from the public tables of FFmpeg's MXF muxer
// and demuxer (libavformat/mxf.c, mxfenc.c, mxfdec.c) and the SMPTE
// registers (RP210, RP224, 377M, 379M, 381M-383M, 385M), assembled from their
// parts rather than copied as whole rows.
std::map<std::string, Bytes> PublishedLabels() {
  // Each prefix holds the bytes that a family of labels shares, and its length sets how many bytes
  // an entry must add: 13 here leaves 3, the 14 of the sets leave 2, the 11 of the data
  // definitions leave 5 and the 12 of the elements leave 4.
  const Bytes partition = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
  const Bytes set = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
  const Bytes data_definition = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02};
  const Bytes element = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
  const Bytes container = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02};
  const Bytes mpeg2_coding = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01};
  // Registered privately (organisation 0E 06), numbered like the public
  // MPEG-2 picture coding labels they stand for.
  const Bytes private_mpeg2 = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x06, 0x41, 0x02, 0x01};
  const Bytes system_item = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04};
  // SMPTE 330M basic UMID label: length 13h, methods byte 43h.
  const Bytes umid = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                      0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00};

  // Keyed by the dictionary's exact names, including the space in "Filler Component". A name
  // listed twice would silently keep its first value, since the map ignores later duplicates.
  std::map<std::string, Bytes> labels = {
      // Closed and complete partitions (status byte 04).
      {"HeaderPartitionPack", Join({partition, {0x02, 0x04, 0x00}})},
      {"BodyPartitionPack", Join({partition, {0x03, 0x04, 0x00}})},
      {"FooterPartitionPack", Join({partition, {0x04, 0x04, 0x00}})},
      {"PrimerPack", Join({partition, {0x05, 0x01, 0x00}})},
      {"RandomIndexPack", Join({partition, {0x11, 0x01, 0x00}})},
      {"IndexTableSegment",
       {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}},
      {"PrefaceSet", Join({set, {0x2F, 0x00}})},
      {"IdentificationSet", Join({set, {0x30, 0x00}})},
      {"ContentStorageSet", Join({set, {0x18, 0x00}})},
      {"EssenceContainerDataSet", Join({set, {0x23, 0x00}})},
      {"MaterialPackageSet", Join({set, {0x36, 0x00}})},
      {"FilePackageSet", Join({set, {0x37, 0x00}})},
      {"TrackSet", Join({set, {0x3B, 0x00}})},
      {"SequenceSet", Join({set, {0x0F, 0x00}})},
      {"TimeCode12MComponentSet", Join({set, {0x14, 0x00}})},
      {"SourceClipSet", Join({set, {0x11, 0x00}})},
      {"Filler Component", Join({set, {0x09, 0x00}})},
      {"MultipleDescriptorSet", Join({set, {0x44, 0x00}})},
      {"MPEGVideoDescriptor", Join({set, {0x51, 0x00}})},
      {"AES3AudioDescriptor", Join({set, {0x47, 0x00}})},
      {"CDCIPictureDescriptor", Join({set, {0x28, 0x00}})},
      {"TimeCode12MData", Join({data_definition, {0x01, 0x01, 0x00, 0x00, 0x00}})},
      {"PictureData", Join({data_definition, {0x02, 0x01, 0x00, 0x00, 0x00}})},
      {"SoundData", Join({data_definition, {0x02, 0x02, 0x00, 0x00, 0x00}})},
      // Generic container elements: item type, count, element type, number.
      {"PictureElement", Join({element, {0x15, 0x01, 0x05, 0x00}})},  // MPEG frame-wrapped
      {"DVElement", Join({element, {0x18, 0x01, 0x02, 0x01}})},       // DV-DIF clip-wrapped
      {"MPEGESFrameWrap", Join({container, {0x04, 0x60, 0x01}})},
      {"MPEGESFrameWrap_old", Join({container, {0x04, 0x60, 0x01}})},
      {"AES3_382_FrameWrap", Join({container, {0x06, 0x03, 0x00}})},
      {"AES3_382_ClipWrap", Join({container, {0x06, 0x04, 0x00}})},
      {"MultipleEC", Join({container, {0x7F, 0x01, 0x00}})},
      {"OperationalPattern",
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00}},
      {"Filler",
       {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}},
      {"XMLText",
       {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x01, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00}},
      {"EssenceMark",
       {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x01, 0x02, 0x0A, 0x02, 0x00, 0x00, 0x00}},
      {"ITU_R_BT_709_Gamma",
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00}},
      {"MPEG2_422P_HL_LongGOP", Join({mpeg2_coding, {0x04, 0x03, 0x00}})},
      {"MPEG2_MP_HL_LongGOP", Join({mpeg2_coding, {0x03, 0x03, 0x00}})},
      {"MPEG2_MP_H14_LongGOP", Join({mpeg2_coding, {0x05, 0x03, 0x00}})},
      {"MPEG2_422P_HL_LongGOPOverCrunk", Join({private_mpeg2, {0x04, 0x03, 0x01}})},
      {"MPEG2HLLongGOPOverCrunk", Join({private_mpeg2, {0x03, 0x03, 0x01}})},
      {"MPEG2H14LongGOPOverCrunk", Join({private_mpeg2, {0x05, 0x03, 0x01}})},
      {"SystemMetadataPack", Join({system_item, {0x01, 0x01, 0x00}})},
      {"PackageMetadataSet",
       {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x01}},
      {"SonyUniversalLabel", umid},
      {"PanasonicUniversalLabel", umid},
  };
  // AES3 sound elements (SMPTE 382M): element type 03 frame-wrapped, 04
  // clip-wrapped; the one-channel clip-wrapped element is number 1.
  for (uint8_t channels = 1; channels <= 8; ++channels) {
    const std::string count = std::to_string(channels);
    // The channel count goes into both the name and the label: two channels give
    // "AES3FrameWrap_Sound2ChannelsElement" with the ending 16 02 03 00.
    labels["AES3FrameWrap_Sound" + count + "ChannelsElement"] = Join({element, {0x16, channels, 0x03, 0x00}});
    // The clip-wrapped endings are 16 01 04 01 for one channel and 16 02 04 00 for two; the cast
    // is needed because the conditional yields an int, which may not narrow inside braces.
    labels["AES3ClipWrap_Sound" + count + "ChannelsElement"] =
        Join({element, {0x16, channels, 0x04, static_cast<uint8_t>(channels == 1 ? 1 : 0)}});
  }
  return labels;
}

TEST(ULDictionary, EveryLabelMatchesThePublishedOne) {
  const std::map<std::string, Bytes> published = PublishedLabels();
  // Pins the number of entries, so that adding or removing a label also means updating the table
  // above.
  ASSERT_EQ(mxf_ul_dictionary().size(), 62u);
  std::set<std::string> names;
  for (const MXFULEntry& entry : mxf_ul_dictionary()) {
    names.insert(entry.name);
    const auto it = published.find(entry.name);
    // This has to stop the test, because the iterator is dereferenced just below and a missing
    // name would leave it at the end.
    ASSERT_NE(it, published.end()) << entry.name;
    const Bytes ours(entry.label.Data(), entry.label.Data() + 16);
    Bytes expected = it->second;
    // Checked before index 7 is written and before the comparison, so a wrongly joined entry is
    // reported as a bad length and not as a label mismatch.
    ASSERT_EQ(expected.size(), 16u) << entry.name;
    // Byte 8 is the registry version, which readers do not compare; the
    // dictionary keeps the versions the written files use.
    expected[7] = ours[7];
    EXPECT_EQ(ours, expected) << entry.name;
  }
  // Names are gathered in a set, so equality with the entry count shows that none is repeated. A
  // repeat would matter because a lookup by name can return just one of the entries.
  EXPECT_EQ(names.size(), 62u);
}

// Callers that store the result with plain auto get a copy they can modify, as auto drops the
// const.
const Identifier<16u> Key(std::array<uint8_t, 16> bytes) {
  return Identifier<16u>(bytes);
}

TEST(ULDictionary, LookupByKeyComparesFifteenBytes) {
  const auto body =
      Key({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x00});
  EXPECT_STREQ(mxf_ul_name_of(&body), "BodyPartitionPack");
  auto other_version = body;
  // Index 15 is the last byte and lies outside the fifteen compared, so changing it still finds
  // the same entry.
  other_version.SetByte(15, 0x7F);
  EXPECT_STREQ(mxf_ul_name_of(&other_version), "BodyPartitionPack");
  auto open_body = body;
  // Index 14 is the last byte that counts. Changing it from 0x04 to 0x01 leaves no matching entry,
  // and the lookup returns null instead of the nearest label.
  open_body.SetByte(14, 0x01);
  EXPECT_EQ(mxf_ul_name_of(&open_body), nullptr);
  EXPECT_EQ(mxf_ul_name_of(nullptr), nullptr);

  // Two names share the UMID label: the key finds the first.
  const auto umid = Identifier<16u>(mxf_ul_by_name("PanasonicUniversalLabel"));
  // The key was fetched under the second name, yet the first name comes back, so going from name
  // to key and back does not have to return the starting name.
  EXPECT_STREQ(mxf_ul_name_of(&umid), "SonyUniversalLabel");
  // Any element number names the element's label.
  auto element =
      Key({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x02, 0x03, 0x05});
  // The key ends in 05 where the table's label ends in 00. The channel count 02 and element type
  // 03 before it are compared, so they still select the two-channel frame-wrapped entry.
  EXPECT_STREQ(mxf_ul_name_of(&element), "AES3FrameWrap_Sound2ChannelsElement");
}

TEST(ULDictionary, LookupByName) {
  const uint8_t* filler_component = mxf_ul_by_name("Filler Component");
  ASSERT_NE(filler_component, nullptr);
  // Comparing addresses, not bytes, shows that the lookup returns a pointer to the entry's own
  // storage. Index 61 is the last of the 62 entries, so the search must reach the end of the
  // table, and must not stop at "Filler" on the way.
  EXPECT_EQ(filler_component, mxf_ul_dictionary()[61].label.Data());
  // Names are matched with case, so "filler" does not find "Filler"; an unknown name and a null
  // one both give null.
  EXPECT_EQ(mxf_ul_by_name("filler"), nullptr);
  EXPECT_EQ(mxf_ul_by_name(nullptr), nullptr);
  // The two entries are separate but hold the same 16 bytes, which is why the key lookup above
  // cannot tell them apart.
  EXPECT_EQ(std::memcmp(mxf_ul_by_name("SonyUniversalLabel"), mxf_ul_by_name("PanasonicUniversalLabel"), 16),
            0);
}

}  // namespace
