// Timeline and timecode tracks: track set, sequence, leading filler and
// source clip or timecode component.
#include <gtest/gtest.h>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/metadata/data_track.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using namespace hmtest;

// Tracks are built here without a package, so nothing fills in or clears the source fields and the
// wish for a filler; the test sets them itself.
MXFTrackInfo PictureTrack(uint64_t filler, uint32_t filler_wanted) {
  MXFTrackInfo info;
  info.track_id = 2;
  info.track_number = 0x15010500;
  info.edit_rate_numerator = 25;
  info.edit_rate_denominator = 1;
  info.label = UL(mxf_ul_by_name("MPEGESFrameWrap"));
  info.source_track_id = 2;
  for (uint32_t i = 0; i < 32; ++i) info.source_package_umid.SetByte(i, static_cast<uint8_t>(0xA0 + i));
  info.leading_filler_length = filler;
  info.leading_filler_wanted = filler_wanted;
  return info;
}

// Asks for a filler of 7 on purpose: a timecode track must not write one, but has to count its
// length.
MXFTrackInfo TimecodeTrack(uint32_t numerator, uint32_t denominator) {
  MXFTrackInfo info;
  info.track_id = 1;
  info.edit_rate_numerator = numerator;
  info.edit_rate_denominator = denominator;
  info.label = UL(mxf_ul_by_name("TimeCode12MData"));
  info.leading_filler_length = 7;
  info.leading_filler_wanted = 1;
  info.start_timecode = 90000;
  return info;
}

// With no parent, the track gets its settings directly, and its duration before it is serialised.
// The duration is that of the clip alone; a leading filler is added on top by the track.
std::vector<KlvItem> WriteTrack(const MXFTrackInfo& info, uint64_t duration) {
  CDataTrack track(nullptr, &info);
  const CMXFCodingSettings settings = ProfileSettings(0);
  track.SetCodingSettings(&settings);
  track.SetDuration(duration);
  return ParseKlvs(Serialise(track));
}

TEST(HeaderTracks, MaterialTrackWithLeadingFillerSpansFillerAndClip) {
  const MXFTrackInfo info = PictureTrack(10, 1);
  const std::vector<KlvItem> sets = WriteTrack(info, 100);
  ASSERT_EQ(Names(sets),
            (std::vector<std::string>{"TrackSet", "SequenceSet", "Filler Component", "SourceClipSet"}));
  const KlvItem& track = sets[0];
  const KlvItem& sequence = sets[1];
  const KlvItem& filler = sets[2];
  const KlvItem& clip = sets[3];

  // Six items with 4 bytes of tag and length each: 20 + 8 + 8 + 12 + 12 + 20 = 80.
  EXPECT_EQ(track.length, 80u);
  EXPECT_EQ(track.Tags(), (std::vector<uint16_t>{0x3C0A, 0x4801, 0x4804, 0x4B01, 0x4B02, 0x4803}));
  EXPECT_EQ(BigEndian(track.Item(0x4801)), 2u);
  EXPECT_EQ(BigEndian(track.Item(0x4804)), 0x15010500u);
  EXPECT_EQ(track.Item(0x4B01), (std::vector<uint8_t>{0, 0, 0, 25, 0, 0, 0, 1}));
  EXPECT_EQ(BigEndian(track.Item(0x4B02)), 0u);
  EXPECT_EQ(track.Item(0x4803), sequence.InstanceUID());

  EXPECT_EQ(sequence.length, 20u + 20 + 12 + 4 + 8 + 32);
  EXPECT_EQ(sequence.Tags(), (std::vector<uint16_t>{0x3C0A, 0x0201, 0x0202, 0x1001}));
  EXPECT_EQ(sequence.Item(0x0201), Label("PictureData"));
  // 10 units of filler and 100 of clip. The batch below lists the two in playing order, filler
  // first.
  EXPECT_EQ(BigEndian(sequence.Item(0x0202)), 110u);
  EXPECT_EQ(BatchEntries(sequence.Item(0x1001)),
            (std::vector<std::vector<uint8_t>>{filler.InstanceUID(), clip.InstanceUID()}));

  EXPECT_EQ(filler.length, 52u);
  EXPECT_EQ(filler.Item(0x0201), Label("PictureData"));
  EXPECT_EQ(BigEndian(filler.Item(0x0202)), 10u);

  // 20 + 20 + 12 + 12 + 36 + 8 = 108, where the 36 is the source UMID of 32 bytes.
  EXPECT_EQ(clip.length, 108u);
  EXPECT_EQ(clip.Tags(), (std::vector<uint16_t>{0x3C0A, 0x0201, 0x1201, 0x0202, 0x1101, 0x1102}));
  // The clip starts at 0 of its source even behind a filler, which only moves it along the
  // timeline.
  EXPECT_EQ(BigEndian(clip.Item(0x1201)), 0u);
  EXPECT_EQ(BigEndian(clip.Item(0x0202)), 100u);
  EXPECT_EQ(clip.Item(0x1101), hmtest::Bytes(info.source_package_umid));
  EXPECT_EQ(BigEndian(clip.Item(0x1102)), 2u);
}

// Both are needed, a length above zero and the wish. If either is missing, the filler set, its
// reference and its share of the sequence duration go together.
TEST(HeaderTracks, NoFillerWithoutLengthOrWithoutTheWish) {
  for (const auto& [length, wanted] : {std::pair<uint64_t, uint32_t>{0, 1}, {10, 0}}) {
    const std::vector<KlvItem> sets = WriteTrack(PictureTrack(length, wanted), 100);
    ASSERT_EQ(Names(sets), (std::vector<std::string>{"TrackSet", "SequenceSet", "SourceClipSet"}));
    EXPECT_EQ(BigEndian(sets[1].Item(0x0202)), 100u);
    EXPECT_EQ(BatchEntries(sets[1].Item(0x1001)).size(), 1u);
  }
}

TEST(HeaderTracks, TimecodeTrackNeverHasAFillerButSpansIt) {
  const std::vector<KlvItem> sets = WriteTrack(TimecodeTrack(25, 1), 100);
  ASSERT_EQ(Names(sets), (std::vector<std::string>{"TrackSet", "SequenceSet", "TimeCode12MComponentSet"}));
  const KlvItem& component = sets[2];
  // The base takes two bytes and the drop-frame flag one: 20 + 20 + 12 + 6 + 12 + 5 = 75.
  EXPECT_EQ(component.length, 75u);
  EXPECT_EQ(component.Tags(), (std::vector<uint16_t>{0x3C0A, 0x0201, 0x0202, 0x1502, 0x1501, 0x1503}));
  EXPECT_EQ(component.Item(0x0201), Label("TimeCode12MData"));
  EXPECT_EQ(sets[1].Item(0x0201), Label("TimeCode12MData"));
  // Both durations include the filler that is not written, 100 + 7, so the timecode runs as long
  // as a picture track with that filler.
  EXPECT_EQ(BigEndian(component.Item(0x0202)), 107u);
  EXPECT_EQ(BigEndian(sets[1].Item(0x0202)), 107u);
  EXPECT_EQ(BigEndian(component.Item(0x1501)), 90000u);
}

TEST(HeaderTracks, TimecodeBaseAndDropFrameFollowTheEditRate) {
  // The override value counts only if override_present is set; otherwise the flag follows from the
  // rate.
  struct Case {
    uint32_t numerator, denominator;
    uint32_t override_present, override_value;
    uint16_t base;
    uint8_t drop_frame;
  };
  const Case cases[] = {
      {30000, 1001, 0, 0, 30, 1},
      {25, 1, 0, 0, 25, 0},
      {24000, 1001, 0, 0, 24, 0},
      {50, 1, 0, 0, 50, 0},
      {60000, 1001, 0, 0, 60, 0},
      {60000, 1001, 1, 1, 60, 1},
      {30000, 1001, 1, 0, 30, 0},
      // Rates outside the table count whole frames per second, rounded up.
      {24, 1, 0, 0, 24, 0},
      {30, 1, 0, 0, 30, 0},
      {60, 1, 0, 0, 60, 0},
      {50000, 1000, 0, 0, 50, 0},
      {48000, 1001, 0, 0, 48, 0},
      {0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0},
  };
  // The base is the rate rounded up to whole frames: 24000/1001 is about 23.98 and gives 24. Of
  // the rates here only 30000/1001 turns drop-frame on by itself; 60000/1001 needs the override. A
  // rate of 0/0 must give base 0 without dividing.
  for (const Case& c : cases) {
    MXFTrackInfo info = TimecodeTrack(c.numerator, c.denominator);
    info.drop_frame_override_present = c.override_present;
    info.drop_frame_override = c.override_value;
    // Position 2 is the timecode component, behind track set and sequence.
    const KlvItem component = WriteTrack(info, 1)[2];
    EXPECT_EQ(BigEndian(component.Item(0x1502)), c.base) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(BigEndian(component.Item(0x1503)), c.drop_frame) << c.numerator << "/" << c.denominator;
  }
}

// The essence label decides between picture and sound. An unknown label is not refused: the track
// is still written, with 16 zero bytes as its data definition.
TEST(HeaderTracks, DataDefinitionFollowsTheEssenceLabel) {
  const uint8_t dv[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                          0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x40, 0x01};
  const uint8_t unknown[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                               0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};
  const std::pair<UL, std::vector<uint8_t>> cases[] = {
      {UL(dv), Label("PictureData")},
      {UL(mxf_ul_by_name("MPEGESFrameWrap_old")), Label("PictureData")},
      {UL(mxf_ul_by_name("AES3_382_FrameWrap")), Label("SoundData")},
      {UL(mxf_ul_by_name("AES3_382_ClipWrap")), Label("SoundData")},
      {UL(unknown), std::vector<uint8_t>(16, 0)},
  };
  for (const auto& [label, expected] : cases) {
    MXFTrackInfo info = PictureTrack(5, 1);
    info.label = label;
    const std::vector<KlvItem> sets = WriteTrack(info, 3);
    ASSERT_EQ(sets.size(), 4u);
    // Starts at 1 because the track set has no data definition; sequence, filler and clip must
    // agree on theirs.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(sets[i].Item(0x0201), expected) << sets[i].name;
  }
}

}  // namespace
