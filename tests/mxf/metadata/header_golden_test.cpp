// Whole header metadata of both profiles, filled as the file writer fills
// it, with injected identifiers and clock: set order, sizes, values and
// references, and every local tag in the primer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "mxf/klv/ul_dictionary.h"
#include "tests/mxf/support/header_builders.h"
#include "tests/mxf/support/local_set_reader.h"
#include "tests/mxf/support/scoped_sources.h"

namespace {

using namespace hmtest;
using Bytes = std::vector<uint8_t>;

// 2026-12-12 10:20:30 UTC.
constexpr time_t kNow = 1797070830;
// The year takes two bytes, 0x07EA = 2026, followed by month, day, hour, minute and second in one
// byte each.
const Bytes kStamp = {0x07, 0xEA, 12, 12, 10, 20, 30, 0};

// Local time stamps come out in UTC while a test runs.
class UtcZone {
 public:
  UtcZone() {
    const char* zone = std::getenv("TZ");
    // The value is copied before setenv runs, because that call may overwrite the storage getenv
    // points to. had_ remembers an unset variable, which the destructor has to unset again, not
    // set to an empty text.
    if (zone != nullptr) saved_ = zone;
    had_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// The primer holds a count, an entry size and then entries of 18 bytes: a 2-byte tag and its
// 16-byte label. The tag of entry i starts at 8 + 18 * i, so entry 2 is read at byte 44.
std::set<uint16_t> PrimerTags(const KlvItem& primer) {
  std::set<uint16_t> tags;
  const uint64_t count = BigEndian(primer.value, 0, 4);
  EXPECT_EQ(BigEndian(primer.value, 4, 4), 18u);
  for (uint64_t i = 0; i < count; ++i)
    tags.insert(static_cast<uint16_t>(BigEndian(primer.value, 8 + 18 * i, 2)));
  return tags;
}

// Every local tag is in the primer, every InstanceUID is unique, and every
// strong reference names a set of this header metadata.
void CheckTagsAndReferences(const std::vector<KlvItem>& sets) {
  ASSERT_EQ(sets[0].name, "PrimerPack");
  const std::set<uint16_t> primer = PrimerTags(sets[0]);
  // Keyed by the 16 bytes as a string.
  std::map<std::string, std::string> by_uid;
  // This first pass gathers all the UIDs before any reference is followed, since a set can refer
  // to one written later, as the preface does. Fillers are skipped because they hold no local
  // items.
  for (size_t i = 1; i < sets.size(); ++i) {
    if (sets[i].name == "Filler") continue;
    for (uint16_t tag : sets[i].Tags())
      EXPECT_TRUE(primer.contains(tag)) << sets[i].name << " " << std::hex << tag;
    const Bytes uid = sets[i].InstanceUID();
    // emplace reports false when the key is already there, which is how a repeated InstanceUID
    // shows up.
    EXPECT_TRUE(by_uid.emplace(std::string(uid.begin(), uid.end()), sets[i].name).second)
        << "InstanceUID repeated: " << sets[i].name;
  }
  // Each reference tag is listed with the kinds of set it may point to, so a reference that lands
  // on a real set of the wrong kind fails as well. A new kind of set or reference has to be
  // entered here or in the batch table below.
  const std::map<uint16_t, std::set<std::string>> single_refs = {
      {0x3B08, {"FilePackageSet"}},
      {0x3B03, {"ContentStorageSet"}},
      {0x4803, {"SequenceSet"}},
      {0x4701, {"MultipleDescriptorSet", "CDCIPictureDescriptor", "AES3AudioDescriptor"}},
  };
  const std::map<uint16_t, std::set<std::string>> batch_refs = {
      {0x3B06, {"IdentificationSet"}},
      {0x1901, {"MaterialPackageSet", "FilePackageSet"}},
      {0x1902, {"EssenceContainerDataSet"}},
      {0x4403, {"TrackSet"}},
      {0x1001, {"Filler Component", "SourceClipSet", "TimeCode12MComponentSet"}},
      {0x3F01, {"MPEGVideoDescriptor", "AES3AudioDescriptor", "CDCIPictureDescriptor"}},
  };
  auto check = [&](const std::string& owner, uint16_t tag, const Bytes& uid,
                   const std::set<std::string>& kinds) {
    // ASSERT leaves only this lambda, so the loop goes on and reports further broken references.
    const auto it = by_uid.find(std::string(uid.begin(), uid.end()));
    ASSERT_NE(it, by_uid.end()) << owner << " " << std::hex << tag << " refers to nothing";
    EXPECT_TRUE(kinds.contains(it->second)) << owner << " " << std::hex << tag << " refers to " << it->second;
  };
  for (const KlvItem& set : sets) {
    if (set.name == "PrimerPack" || set.name == "Filler") continue;
    for (const LocalItem& item : set.Items()) {
      if (auto it = single_refs.find(item.tag); it != single_refs.end())
        check(set.name, item.tag, item.value, it->second);
      if (auto it = batch_refs.find(item.tag); it != batch_refs.end()) {
        for (const Bytes& uid : BatchEntries(item.value)) check(set.name, item.tag, uid, it->second);
      }
    }
  }
}

struct ExpectedSet {
  const char* name;
  uint64_t size;
};

void CheckLayout(const std::vector<KlvItem>& sets, const std::vector<ExpectedSet>& expected) {
  // A different count stops the check here, which keeps expected[i] in range in the loop.
  ASSERT_EQ(sets.size(), expected.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].name, expected[i].name) << "set " << i;
    EXPECT_EQ(sets[i].size, expected[i].size) << "set " << i << " " << expected[i].name;
  }
}

// A P2 file: the material package holds all four tracks of the clip, the
// file package one track and its descriptor; a one-byte grid, so no fill.
std::vector<ExpectedSet> P2Layout(const ExpectedSet& descriptor) {
  // The tests address sets by position: the material package is 5, its timecode track 6 to 8 and
  // its essence tracks 9 to 17. The file package is 18, its track 19 to 21 and the descriptor 22.
  // The primer's 1864 bytes are 20 of key and length, 8 of batch header and 102 entries of 18.
  std::vector<ExpectedSet> layout = {{"PrimerPack", 1864},
                                     {"PrefaceSet", 186},
                                     {"IdentificationSet", 176},
                                     {"ContentStorageSet", 112},
                                     {"EssenceContainerDataSet", 92},
                                     {"MaterialPackageSet", 196},
                                     {"TrackSet", 100},
                                     {"SequenceSet", 100},
                                     {"TimeCode12MComponentSet", 95}};
  const std::vector<ExpectedSet> essence_track = {
      {"TrackSet", 100}, {"SequenceSet", 100}, {"SourceClipSet", 128}};
  for (int i = 0; i < 3; ++i) layout.insert(layout.end(), essence_track.begin(), essence_track.end());
  layout.push_back({"FilePackageSet", 148});
  layout.insert(layout.end(), essence_track.begin(), essence_track.end());
  layout.push_back(descriptor);
  return layout;
}

// Zone and sources are set up before each test body and undone after it, so identifiers and time
// stamps start from the same state in every test.
class HeaderGolden : public ::testing::Test {
 protected:
  UtcZone zone_;
  test::ScopedSources sources_{0x2468ACE0u, kNow};
};

TEST_F(HeaderGolden, XdcamHDHeader) {
  const Bytes bytes = BuildXdcamHeader(300);
  const std::vector<KlvItem> sets = ParseKlvs(bytes);
  std::vector<ExpectedSet> expected = {{"PrimerPack", 1864},
                                       {"PrefaceSet", 182},
                                       {"IdentificationSet", 128},
                                       {"ContentStorageSet", 112},
                                       {"EssenceContainerDataSet", 92}};
  const std::vector<ExpectedSet> timecode = {
      {"TrackSet", 100}, {"SequenceSet", 100}, {"TimeCode12MComponentSet", 95}};
  const std::vector<ExpectedSet> essence = {{"TrackSet", 100}, {"SequenceSet", 100}, {"SourceClipSet", 128}};
  // One timecode track and five essence tracks, 295 + 5 * 328 = 1935 bytes, are added once for
  // each package.
  auto add_tracks = [&] {
    expected.insert(expected.end(), timecode.begin(), timecode.end());
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), essence.begin(), essence.end());
  };
  expected.push_back({"MaterialPackageSet", 208});
  add_tracks();
  // In the file package the descriptors come before the tracks. The multiple descriptor takes 20 +
  // 64 + 5 * 16 = 164 bytes for one video and four sound children.
  expected.push_back({"FilePackageSet", 228});
  expected.push_back({"MultipleDescriptorSet", 164});
  expected.push_back({"MPEGVideoDescriptor", 406});
  for (int i = 0; i < 4; ++i) expected.push_back({"AES3AudioDescriptor", 181});
  add_tracks();
  // 7978 bytes of sets, filled up to 16 x 512.
  expected.push_back({"Filler", 8192 - 7978});
  CheckLayout(sets, expected);
  EXPECT_EQ(bytes.size(), 8192u);
  CheckTagsAndReferences(sets);

  const KlvItem& preface = sets[1];
  EXPECT_EQ(preface.Item(0x3B02), kStamp);
  // This profile names no primary package, while the P2 headers point 0x3B08 at their file
  // package.
  EXPECT_FALSE(preface.HasItem(0x3B08));
  EXPECT_EQ(preface.Item(0x3B09), Label("OperationalPattern"));
  // Each container label is listed once, although four sound tracks use the second one.
  EXPECT_EQ(BatchEntries(preface.Item(0x3B0A)),
            (std::vector<Bytes>{Label("MPEGESFrameWrap"), Label("AES3_382_FrameWrap")}));
  EXPECT_EQ(sets[2].Item(0x3C06), kStamp);
  EXPECT_EQ(sets[2].Item(0x3C02), (Bytes{0, 'O', 0, 'p', 0, 't', 0, ' '}));
  EXPECT_EQ(sets[2].Item(0x3C04), (Bytes{0, '1', 0, '.', 0, '2', 0, '0'}));

  const KlvItem& material = sets[5];
  const KlvItem& file = sets[24];
  ASSERT_EQ(file.name, "FilePackageSet");
  EXPECT_EQ(material.Item(0x4405), kStamp);
  // The essence container data finds its file package by UMID, not by InstanceUID.
  EXPECT_EQ(sets[4].Item(0x2701), file.Item(0x4401));
  EXPECT_EQ(material.Item(0x4401).size(), 32u);
  EXPECT_NE(material.Item(0x4401), file.Item(0x4401));

  // Timecode component of the material package.
  EXPECT_EQ(BigEndian(sets[8].Item(0x1502)), 30u);
  EXPECT_EQ(BigEndian(sets[8].Item(0x1503)), 1u);
  // With drop frame at a base of 30, one hour is 108000 - 54 * 2 = 107892 frames, as two numbers
  // are skipped in every minute except each tenth.
  EXPECT_EQ(BigEndian(sets[8].Item(0x1501)), 107892u);
  EXPECT_EQ(BigEndian(sets[8].Item(0x0202)), 300u);
  // Material clips point at the file package's track of the same id; file
  // clips point at nothing.
  for (size_t track = 0; track < 5; ++track) {
    // A track takes three sets, so track 0 has its track set at 9 and its clip at 11. The file
    // package repeats the pattern 25 sets later, which puts its first clip at 36. Track ids start
    // at 2, after the timecode track.
    const KlvItem& track_set = sets[9 + 3 * track];
    const KlvItem& clip = sets[11 + 3 * track];
    EXPECT_EQ(clip.Item(0x1101), file.Item(0x4401));
    EXPECT_EQ(BigEndian(clip.Item(0x1102)), 2 + track);
    EXPECT_EQ(BigEndian(track_set.Item(0x4801)), 2 + track);
    EXPECT_EQ(BigEndian(clip.Item(0x0202)), 300u);
    EXPECT_EQ(track_set.Item(0x4B01), (Bytes{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
    const KlvItem& file_clip = sets[36 + 3 * track];
    EXPECT_EQ(file_clip.name, "SourceClipSet");
    EXPECT_EQ(file_clip.Item(0x1101), Bytes(32, 0));
    EXPECT_EQ(BigEndian(file_clip.Item(0x1102)), 0u);
  }
  // Sets 12 and 21 are the first and the fourth sound track, and the last byte of the track number
  // counts them from 0.
  EXPECT_EQ(BigEndian(sets[12].Item(0x4804)), 0x16040300u);
  EXPECT_EQ(BigEndian(sets[21].Item(0x4804)), 0x16040303u);

  const KlvItem& video = sets[26];
  // The height is that of one field: 1088 / 2 = 544 stored and 1080 / 2 = 540 shown.
  EXPECT_EQ(BigEndian(video.Item(0x3202)), 544u);
  EXPECT_EQ(BigEndian(video.Item(0x3208)), 540u);
  EXPECT_EQ(BigEndian(video.Item(0x3203)), 1920u);
  EXPECT_EQ(video.Item(0x3201), Label("MPEG2_422P_HL_LongGOP"));
  EXPECT_EQ(BigEndian(video.Item(0x8006)), 15u);
  EXPECT_EQ(BigEndian(video.Item(0x8009)), 0x82u);
  EXPECT_EQ(BigEndian(video.Item(0x3006)), 2u);
  for (size_t k = 0; k < 4; ++k) {
    const KlvItem& sound = sets[27 + k];
    // Video is linked to track 2, so the sound descriptors follow with 3 to 6.
    EXPECT_EQ(BigEndian(sound.Item(0x3006)), 3 + k);
    EXPECT_EQ(BigEndian(sound.Item(0x3D01)), 24u);
    EXPECT_EQ(BigEndian(sound.Item(0x3D0A)), 3u);
    EXPECT_EQ(BigEndian(sound.Item(0x3D09)), 144000u);
  }
}

TEST_F(HeaderGolden, P2VideoHeader) {
  const Bytes bytes = BuildP2Header(250, P2File::kVideo);
  const std::vector<KlvItem> sets = ParseKlvs(bytes);
  const std::vector<ExpectedSet> expected = P2Layout({"CDCIPictureDescriptor", 181});
  CheckLayout(sets, expected);
  uint64_t total = 0;
  for (const ExpectedSet& set : expected) total += set.size;
  EXPECT_EQ(bytes.size(), total);  // a one-byte grid: no fill
  CheckTagsAndReferences(sets);

  const KlvItem& preface = sets[1];
  const KlvItem& file = sets[18];
  ASSERT_EQ(file.name, "FilePackageSet");
  // The primary package is the file package, referred to by its InstanceUID.
  EXPECT_EQ(preface.Item(0x3B08), file.InstanceUID());
  const Bytes dv_container = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                              0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x51, 0x02};
  EXPECT_EQ(BatchEntries(preface.Item(0x3B0A)), (std::vector<Bytes>{dv_container}));
  // Byte 13 is 0x02, the pattern that profile 3 gives when SetProfile is called with false.
  EXPECT_EQ(preface.Item(0x3B09), (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x02,
                                         0x01, 0x10, 0x02, 0x00, 0x00}));
  EXPECT_EQ(sets[2].Item(0x3C05), (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09, 0x0E, 0x0E, 0x01,
                                         0x01, 0x01, 0x00, 0x00, 0x01}));

  const KlvItem& material = sets[5];
  // The name is padded to 16 bytes: six characters take 12, and two zero units fill the rest.
  EXPECT_EQ(material.Item(0x4402), (Bytes{0, 'A', 0, 'B', 0, 'C', 0, '1', 0, '2', 0, '3', 0, 0, 0, 0}));
  const Bytes clip_umid = material.Item(0x4401);
  const Bytes file_umid = file.Item(0x4401);
  ASSERT_EQ(clip_umid.size(), 32u);
  ASSERT_EQ(file_umid.size(), 32u);
  // The two labels differ only in byte 10, the material type: 13 for the clip and 3 for the file.
  // 0x23 in byte 11 stands for method 2 in both.
  EXPECT_EQ(Bytes(clip_umid.begin(), clip_umid.begin() + 16),
            (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x23, 0x13, 0, 0, 0}));
  EXPECT_EQ(Bytes(file_umid.begin(), file_umid.begin() + 16),
            (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x03, 0x23, 0x13, 0, 0, 0}));
  // Material clips point at the file package.
  for (size_t clip = 0; clip < 3; ++clip) EXPECT_EQ(sets[11 + 3 * clip].Item(0x1101), file_umid);
  EXPECT_EQ(BigEndian(sets[8].Item(0x1502)), 25u);
  EXPECT_EQ(BigEndian(sets[8].Item(0x1503)), 0u);
  EXPECT_EQ(BigEndian(sets[19].Item(0x4804)), 0x18010201u);
  EXPECT_EQ(BigEndian(sets[21].Item(0x0202)), 250u);

  const KlvItem& picture = sets[22];
  EXPECT_EQ(picture.Item(0x3004), dv_container);
  // This ending, 0x02 0x04, and byte 0x51 in the container label are the pair that SetDVFormat
  // gives for format 3 with system 37.
  EXPECT_EQ(picture.Item(0x3201), (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02,
                                         0x02, 0x02, 0x02, 0x04, 0x00}));
  EXPECT_EQ(BigEndian(picture.Item(0x3002)), 250u);
  EXPECT_EQ(BigEndian(picture.Item(0x3202)), 288u);
  EXPECT_EQ(picture.Item(0x320D), (Bytes{0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 23, 0, 0, 0x01, 0x4F}));
  EXPECT_EQ(picture.Item(0x3001), (Bytes{0, 0, 0, 25, 0, 0, 0, 1}));
}

TEST_F(HeaderGolden, P2SoundHeader) {
  const Bytes bytes = BuildP2Header(250, P2File::kSound);
  const std::vector<KlvItem> sets = ParseKlvs(bytes);
  // The descriptor is 111 bytes of items, as in the AES3 test for profile 3, plus 20 of key and
  // length.
  CheckLayout(sets, P2Layout({"AES3AudioDescriptor", 131}));
  CheckTagsAndReferences(sets);
  EXPECT_EQ(sets[1].Item(0x3B08), sets[18].InstanceUID());
  EXPECT_EQ(BatchEntries(sets[1].Item(0x3B0A)), (std::vector<Bytes>{Label("AES3_382_ClipWrap")}));
  EXPECT_EQ(BigEndian(sets[19].Item(0x4801)), 2u);
  EXPECT_EQ(BigEndian(sets[19].Item(0x4804)), 0x16010401u);
  // Set 14 is the clip of the material package's second essence track. It has to lead to track 2
  // of this file, the id checked above.
  EXPECT_EQ(sets[14].Item(0x1101), sets[18].Item(0x4401));
  EXPECT_EQ(BigEndian(sets[14].Item(0x1102)), 2u);

  // The sound file describes its real 24-bit samples.
  const KlvItem& sound = sets[22];
  EXPECT_EQ(sound.Tags(), (std::vector<uint16_t>{0x3C0A, 0x3001, 0x3002, 0x3004, 0x3D03, 0x3D02, 0x3D07,
                                                 0x3D01, 0x3D0A, 0x3D09}));
  EXPECT_EQ(sound.Item(0x3004), Label("AES3_382_ClipWrap"));
  EXPECT_EQ(BigEndian(sound.Item(0x3002)), 250u);
  EXPECT_EQ(BigEndian(sound.Item(0x3D01)), 24u);
  EXPECT_EQ(BigEndian(sound.Item(0x3D0A)), 3u);
  EXPECT_EQ(BigEndian(sound.Item(0x3D09)), 144000u);
}

TEST_F(HeaderGolden, SameSourcesGiveTheSameBytes) {
  // Identifiers are drawn one after another, so the second round has to build the headers in this
  // same order to get the same bytes.
  const Bytes xdcam = BuildXdcamHeader(300);
  const Bytes p2 = BuildP2Header(250, P2File::kVideo);
  {
    // A new scope with the same seed and time starts the identifiers afresh; without it the second
    // round would carry on from the first.
    test::ScopedSources again{0x2468ACE0u, kNow};
    EXPECT_EQ(BuildXdcamHeader(300), xdcam);
    EXPECT_EQ(BuildP2Header(250, P2File::kVideo), p2);
    EXPECT_NE(BuildP2Header(250, P2File::kSound), p2);
  }
  // Only the seed differs here, so the changed bytes come from the identifiers and not from the
  // clock.
  test::ScopedSources other{0x13579BDFu, kNow};
  EXPECT_NE(BuildXdcamHeader(300), xdcam);
}

}  // namespace
