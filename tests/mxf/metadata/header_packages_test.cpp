// Material and file packages: their own set, descriptors and tracks.
#include <gtest/gtest.h>

#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"
#include "mxf/metadata/package_set.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using namespace hmtest;
using Bytes = std::vector<uint8_t>;

// The UMID bytes 1 to 32 and the filler length of 4 are deliberately not zero, so a package that
// clears or ignores them can be told from one that uses them. The track number follows the
// identifier: 3 gives 0x16010303. The source track and the wish for a filler are left to AddTrack.
MXFTrackInfo Track(uint32_t id, const char* label_name, uint32_t numerator = 25, uint32_t denominator = 1) {
  MXFTrackInfo info;
  info.track_id = id;
  info.track_number = 0x16010300 + id;
  info.edit_rate_numerator = numerator;
  info.edit_rate_denominator = denominator;
  info.label = UL(mxf_ul_by_name(label_name));
  for (uint32_t i = 0; i < 32; ++i) info.source_package_umid.SetByte(i, static_cast<uint8_t>(i + 1));
  info.leading_filler_length = 4;
  return info;
}

// Hands the package its settings, then serialises it with the sets nested in it. The package's own
// set comes first in the result.
std::vector<KlvItem> Written(CPackageSet& package, uint32_t profile) {
  const CMXFCodingSettings settings = ProfileSettings(profile);
  package.SetCodingSettings(&settings);
  std::vector<KlvItem> sets = ParseKlvs(Serialise(package));
  // Not fatal, because the fatal gtest assertions can only be used in functions that return void.
  // Callers check the count or names themselves before they index further.
  EXPECT_FALSE(sets.empty());
  return sets;
}

// Descriptors and tracks are added in turns, yet all descriptors are written ahead of the first
// track. Each track then brings its track set, sequence and source clip.
TEST(HeaderPackages, OP1aFilePackageWritesDescriptorsFirstThenTracks) {
  CPackageSet package("FilePackageSet", nullptr);
  MXFTrackInfo video = Track(2, "MPEGESFrameWrap");
  MXFTrackInfo sound = Track(3, "AES3_382_FrameWrap");
  // Loops over pointers, so AddTrack changes the two original infos, which are checked at the end
  // of the test.
  for (MXFTrackInfo* info : {&video, &sound}) {
    const MXFDescriptorRequest request = RequestFor(*info);
    ASSERT_EQ(package.AddDescriptor(&request, true, true), 0);
    ASSERT_EQ(package.AddTrack(info), 0);
  }
  const std::vector<KlvItem> sets = Written(package, 0);
  ASSERT_EQ(Names(sets),
            (std::vector<std::string>{"FilePackageSet", "MultipleDescriptorSet", "MPEGVideoDescriptor",
                                      "AES3AudioDescriptor", "TrackSet", "SequenceSet", "SourceClipSet",
                                      "TrackSet", "SequenceSet", "SourceClipSet"}));
  const KlvItem& own = sets[0];
  EXPECT_EQ(own.Tags(), (std::vector<uint16_t>{0x3C0A, 0x4401, 0x4405, 0x4404, 0x4403, 0x4701}));
  // The track batch takes 4 + 8 + 16 * 2 = 44 bytes, which makes 144 in total. Only tracks are
  // listed in it; the descriptor has an item of its own.
  EXPECT_EQ(own.length, 20u + 36 + 12 + 12 + (4 + 8 + 16 * 2) + 20);
  EXPECT_EQ(BatchEntries(own.Item(0x4403)),
            (std::vector<Bytes>{sets[4].InstanceUID(), sets[7].InstanceUID()}));
  EXPECT_EQ(own.Item(0x4701), sets[1].InstanceUID());
  // No UMID was given to this package, so it is written as 32 zero bytes.
  EXPECT_EQ(own.Item(0x4401), Bytes(32, 0));
  // File tracks point at nothing and have no leading filler.
  EXPECT_EQ(sets[6].Item(0x1101), Bytes(32, 0));
  EXPECT_EQ(BigEndian(sets[6].Item(0x1102)), 0u);
  // AddTrack of a file package writes into the caller's info: the source UMID filled in by Track
  // is zero again and the filler is not wanted. An info that is still needed with its source has
  // to be copied beforehand.
  EXPECT_EQ(video.source_track_id, 0u);
  EXPECT_EQ(video.source_package_umid, UMID());
  EXPECT_EQ(video.leading_filler_wanted, 0u);
  // The total of a package covers its nested tracks and descriptors, not just its own set.
  EXPECT_EQ(package.GetTotalSize(), sets.back().offset + sets.back().size);
}

// With both flags false the package refers straight to the single descriptor, and no multiple
// descriptor stands between them.
TEST(HeaderPackages, OPAtomFilePackageWritesItsTrackThenItsDescriptor) {
  const uint8_t dv[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                          0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x41, 0x01};
  struct Case {
    UL label;
    const char* descriptor;
  };
  for (const Case& c : {Case{UL(dv), "CDCIPictureDescriptor"},
                        Case{UL(mxf_ul_by_name("AES3_382_ClipWrap")), "AES3AudioDescriptor"}}) {
    CPackageSet package("FilePackageSet", nullptr);
    MXFTrackInfo info = Track(1, "AES3_382_ClipWrap");
    // Replaces the label from Track, so the loop can feed in a label that has no dictionary name
    // here.
    info.label = c.label;
    ASSERT_EQ(package.AddTrack(&info), 0);
    const MXFDescriptorRequest request = RequestFor(info);
    ASSERT_EQ(package.AddDescriptor(&request, false, false), 0);
    const std::vector<KlvItem> sets = Written(package, 3);
    ASSERT_EQ(Names(sets), (std::vector<std::string>{"FilePackageSet", "TrackSet", "SequenceSet",
                                                     "SourceClipSet", c.descriptor}));
    EXPECT_EQ(sets[0].Item(0x4701), sets[4].InstanceUID());
    // The descriptor takes over the edit rate of the track, as numerator and denominator of four
    // bytes each.
    EXPECT_EQ(sets[4].Item(0x3001), (Bytes{0, 0, 0, 25, 0, 0, 0, 1}));
  }
}

// A label without a single descriptor is no error: the call returns 0 and adds nothing, so success
// does not mean that a descriptor exists. Only the null request is reported.
TEST(HeaderPackages, SingleDescriptorOnlyForDVAndAES3) {
  CPackageSet package("FilePackageSet", nullptr);
  MXFTrackInfo info = Track(1, "MPEGESFrameWrap");
  const MXFDescriptorRequest request = RequestFor(info);
  EXPECT_EQ(package.AddDescriptor(&request, false, false), 0);
  EXPECT_EQ(package.AddDescriptor(nullptr, false, false), kMXFBadArgument);
  const std::vector<KlvItem> sets = Written(package, 3);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_FALSE(sets[0].HasItem(0x4701));
}

// The counterpart of the file package: the clip keeps the source UMID, takes the track's own
// identifier 3 as source track, and a filler is written although the info never asked for one.
TEST(HeaderPackages, MaterialTracksPointAtTheFilePackage) {
  CPackageSet package("MaterialPackageSet", nullptr);
  MXFTrackInfo info = Track(3, "AES3_382_FrameWrap");
  ASSERT_EQ(package.AddTrack(&info), 0);
  package.SetTrackDuration(100, -1);
  const std::vector<KlvItem> sets = Written(package, 0);
  ASSERT_EQ(Names(sets), (std::vector<std::string>{"MaterialPackageSet", "TrackSet", "SequenceSet",
                                                   "Filler Component", "SourceClipSet"}));
  EXPECT_EQ(sets[4].Item(0x1101), hmtest::Bytes(info.source_package_umid));
  EXPECT_EQ(BigEndian(sets[4].Item(0x1102)), 3u);
  // The sequence spans filler and clip, 4 + 100 = 104, while the clip keeps the bare duration.
  EXPECT_EQ(BigEndian(sets[2].Item(0x0202)), 104u);
  EXPECT_EQ(BigEndian(sets[4].Item(0x0202)), 100u);
  EXPECT_FALSE(sets[0].HasItem(0x4701));
}

// The field has room for eight characters, 16 bytes. ABC123 fills 12 and is padded with zeros;
// ABCDEFGHIJ is cut after H.
TEST(HeaderPackages, NameIsEightCharactersOfUTF16) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"ABC123", {0, 'A', 0, 'B', 0, 'C', 0, '1', 0, '2', 0, '3', 0, 0, 0, 0}},
      {"ABCDEFGHIJ", {0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H'}},
  };
  for (const Case& c : cases) {
    CPackageSet package("MaterialPackageSet", nullptr);
    package.SetName(c.name);
    const KlvItem own = Written(package, 3)[0];
    EXPECT_EQ(own.Tags(), (std::vector<uint16_t>{0x3C0A, 0x4401, 0x4402, 0x4405, 0x4404, 0x4403}));
    EXPECT_EQ(own.Item(0x4402), c.bytes);
    EXPECT_EQ(own.Item(0x4403), Bytes(8, 0));  // empty batch: count 0, item size 0
  }
}

// A refused track leaves no trace: the five sets are the package and the track set, sequence,
// filler and clip of the first track.
TEST(HeaderPackages, SecondTrackWithOneIdIsRefused) {
  CPackageSet package("MaterialPackageSet", nullptr);
  MXFTrackInfo first = Track(2, "MPEGESFrameWrap");
  MXFTrackInfo second = Track(2, "AES3_382_FrameWrap");
  ASSERT_EQ(package.AddTrack(&first), 0);
  EXPECT_EQ(package.AddTrack(&second), kMXFBadArgument);
  EXPECT_EQ(package.AddTrack(nullptr), kMXFBadArgument);
  package.SetTrackDuration(50, -1);
  const std::vector<KlvItem> sets = Written(package, 0);
  EXPECT_EQ(sets.size(), 5u);
  EXPECT_EQ(BatchEntries(sets[0].Item(0x4403)).size(), 1u);
  // The track holds the caller's pointer and not a copy, so the info must stay alive and in place
  // while the track is in use.
  EXPECT_EQ(package.FindTrack(2)->GetInfo(), &first);
}

// An identifier of -1 addresses all tracks, any other value just the one that matches. The calls
// build on each other: both tracks get 10, then track 2 alone gets 20.
TEST(HeaderPackages, TrackDurationByIdOrForAll) {
  CPackageSet package("FilePackageSet", nullptr);
  MXFTrackInfo one = Track(1, "MPEGESFrameWrap");
  MXFTrackInfo two = Track(2, "AES3_382_FrameWrap");
  ASSERT_EQ(package.AddTrack(&one), 0);
  ASSERT_EQ(package.AddTrack(&two), 0);
  package.SetTrackDuration(10, -1);
  package.SetTrackDuration(20, 2);
  package.SetTrackDuration(30, 9);  // no such track: nothing changes
  const std::vector<KlvItem> sets = Written(package, 0);
  ASSERT_EQ(sets.size(), 7u);
  // Positions 1 to 3 belong to the first track and 4 to 6 to the second. The sequence equals the
  // clip, since a file package ignores the filler length of 4.
  EXPECT_EQ(BigEndian(sets[2].Item(0x0202)), 10u);
  EXPECT_EQ(BigEndian(sets[3].Item(0x0202)), 10u);
  EXPECT_EQ(BigEndian(sets[5].Item(0x0202)), 20u);
  EXPECT_EQ(BigEndian(sets[6].Item(0x0202)), 20u);
}

// A new edit rate makes the drop-frame flag be worked out again, here from 0 to 1, unless the info
// carries an override, which wins over the rate.
TEST(HeaderPackages, EditRateReachesEveryTrackAndDropFrameRespectsOverrides) {
  CPackageSet package("MaterialPackageSet", nullptr);
  MXFTrackInfo timecode = Track(1, "TimeCode12MData", 25, 1);
  MXFTrackInfo forced = Track(2, "TimeCode12MData", 25, 1);
  forced.drop_frame_override_present = 1;
  forced.drop_frame_override = 0;
  ASSERT_EQ(package.AddTrack(&timecode), 0);
  ASSERT_EQ(package.AddTrack(&forced), 0);
  package.SetEditRate(30000, 1001);
  const std::vector<KlvItem> sets = Written(package, 0);
  // Three sets per track and the package itself: timecode tracks have no filler, even in a
  // material package.
  ASSERT_EQ(sets.size(), 7u);
  // 30000 is 0x7530 and 1001 is 0x03E9.
  EXPECT_EQ(sets[1].Item(0x4B01), (Bytes{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
  EXPECT_EQ(sets[4].Item(0x4B01), (Bytes{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
  EXPECT_EQ(BigEndian(sets[3].Item(0x1503)), 1u);
  EXPECT_EQ(BigEndian(sets[6].Item(0x1503)), 0u);
  // The timecode base chosen when the track was built stays.
  EXPECT_EQ(BigEndian(sets[3].Item(0x1502)), 25u);
}

TEST(HeaderPackages, VideoSettingsReachTheMPEGDescriptor) {
  CPackageSet without("FilePackageSet", nullptr);
  without.SetVideoBitRate(50000000, false);  // no multiple descriptor: nothing happens
  without.SetMaxGOP(3);
  EXPECT_EQ(Written(without, 0).size(), 1u);

  CPackageSet package("FilePackageSet", nullptr);
  MXFTrackInfo video = Track(2, "MPEGESFrameWrap");
  const MXFDescriptorRequest request = RequestFor(video);
  ASSERT_EQ(package.AddDescriptor(&request, true, true), 0);
  package.SetVideoBitRate(50000000, false);
  package.SetMaxGOP(3);
  const std::vector<KlvItem> sets = Written(package, 0);
  ASSERT_EQ(sets.size(), 3u);
  // The bit rate shows up as a different coding label in the descriptor, and the GOP length as an
  // item of its own.
  EXPECT_EQ(sets[2].Item(0x3201), Label("MPEG2_422P_HL_LongGOP"));
  EXPECT_EQ(BigEndian(sets[2].Item(0x8006)), 3u);
}

}  // namespace
