// DV frame header parse and stream descriptor on hand-made frames.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/dv/dv_stream_descriptor.h"

namespace {

using SPL_DV::DVFrameInfo;

// Builds synthetic DV frames and checks what the frame parse and the stream descriptor read from
// them. A FrameLayout chooses the flags, MakeFrame writes them into the frame's packs, and
// PutPack64 and PutTimecode overwrite single packs in a finished frame. ParseDVFrameInfo returns 0
// for a usable frame and 1 for a refused one; unusable audio alone does not refuse a frame. The
// case table fills FrameLayout by position and leaves its last two members at their defaults, so
// the order of the members matters.
struct FrameLayout {
  bool pal = true;
  uint8_t stype = 0;
  bool dvcpro = false;
  uint8_t disp = 0;
  uint8_t aspectMode = 0;
  bool audioValid = true;
  uint8_t smp = 0;  // AAUX sample-rate code
};

// A DIF sequence is 150 blocks of 80 bytes, 12000 in all; a channel has 12 of them in the 50 Hz
// system and 10 in the 60 Hz one.
uint32_t ChannelSize(bool pal) { return pal ? 144000 : 120000; }

// A frame with the packs the parse reads; the AAUX source pack sits in the
// third audio block of the second DIF sequence of every channel.
std::vector<uint8_t> MakeFrame(const FrameLayout& layout, uint32_t channels) {
  // Bytes not written below stay 0xFF, which reads as a pack without information, so a fresh frame
  // holds no timecode and no 0x64 pack.
  std::vector<uint8_t> frame(channels * ChannelSize(layout.pal), 0xFF);
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* channel = frame.data() + c * ChannelSize(layout.pal);
    channel[0] = 0x1F;
    // The top bit marks the 50 Hz system and has to agree with the 0x20 flag at byte 451.
    channel[3] = layout.pal ? 0xBF : 0x3F;
    const uint8_t ap = layout.dvcpro ? 0x79 : 0x78;
    channel[4] = layout.dvcpro ? 0xF9 : 0xF8;
    // The top bit marks the audio as not valid; the same bit in byte 6 does so for video.
    channel[5] = static_cast<uint8_t>(layout.audioValid ? ap : ap | 0x80);
    channel[6] = channel[7] = ap;
    // Skips the first sequence (12000), the six blocks before the audio (480), two audio blocks
    // with the 15 video blocks behind each (2 * 1280) and the 3-byte block id.
    uint8_t* aaux = channel + 12000 + 480 + 2 * 1280 + 3;
    aaux[0] = 0x50;
    aaux[4] = static_cast<uint8_t>(0xC0 | layout.smp << 3);
  }
  // These packs go into the first channel only, unlike the audio source pack. Byte 448 is 48 bytes
  // into block 5, behind the 3-byte id and nine 5-byte packs.
  frame[448] = 0x60;
  frame[451] = static_cast<uint8_t>((layout.pal ? 0x20 : 0) | layout.stype | 0xC0);
  frame[453] = 0x61;
  frame[455] = static_cast<uint8_t>(0xF8 | layout.disp);
  frame[457] = static_cast<uint8_t>(0xFC | layout.aspectMode);
  return frame;
}

void PutPack64(std::vector<uint8_t>& frame, uint8_t pc1, uint8_t pc2, uint8_t pc3) {
  frame[468] = 0x64;
  frame[469] = pc1;
  frame[470] = pc2;
  frame[471] = pc3;
  // For 0xC0, 0x24 and 0x03 the sum is 0xE7 and the check byte 0xE7 ^ 0x55 = 0xB2.
  frame[472] = static_cast<uint8_t>(static_cast<uint8_t>(pc1 + pc2 + pc3) ^ 0x55);
}

void PutTimecode(std::vector<uint8_t>& frame, uint32_t syncBlock, const uint8_t pack[5]) {
  // The subcode blocks at 80 and 160 each hold six sync blocks of 8 bytes behind a 3-byte id. The
  // pack starts 3 bytes into its sync block, so sync block 7 puts it at 174 to 178. The index must
  // stay below 12.
  const uint32_t offsets[12] = {83, 91, 99, 107, 115, 123, 163, 171, 179, 187, 195, 203};
  for (int i = 0; i < 5; ++i) frame[offsets[syncBlock] + 3 + i] = pack[i];
}

TEST(DVFrame, StandardDefinitionFormats) {
  struct Case {
    FrameLayout layout;
    uint32_t channels;
    uint32_t format, height, num, den, frameSize, aspect;
  };
  const Case cases[] = {
      {{true, 0, false, 2, 0}, 1, 1, 576, 25, 1, 144000, 16},
      {{true, 0, false, 0, 0}, 1, 1, 576, 25, 1, 144000, 4},
      {{false, 0, true, 0, 0}, 1, 2, 480, 30000, 1001, 120000, 4},
      {{false, 0, true, 2, 1}, 1, 2, 480, 30000, 1001, 120000, 16},
      {{true, 4, false, 7, 1}, 2, 3, 576, 25, 1, 288000, 16},
      {{true, 4, true, 6, 1}, 2, 3, 576, 25, 1, 288000, 16},
  };
  for (const Case& c : cases) {
    const auto frame = MakeFrame(c.layout, c.channels);
    DVFrameInfo info;
    SPL_DV::DVFrameAudio audio;
    // Starts at neither 0 nor 1, so the 1 expected below must have been written by the parse.
    uint32_t audioPresent = 7;
    ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), static_cast<uint32_t>(frame.size()), &info,
                                       &audio, &audioPresent),
              0u);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.width, 720u);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.rateNumerator, c.num);
    EXPECT_EQ(info.rateDenominator, c.den);
    EXPECT_EQ(info.frameSize, c.frameSize);
    EXPECT_EQ(info.aspectNumerator, c.aspect);
    EXPECT_EQ(info.rateCode, info.systemRateCode);
    EXPECT_EQ(info.rateValue, c.layout.pal ? 25u : 30000u);
    EXPECT_EQ(audioPresent, 1u);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.sampleRate, 48000u);
  }
}

TEST(DVFrame, HighDefinitionIsAlwaysWide) {
  FrameLayout layout;
  layout.pal = false;
  layout.stype = 20;
  layout.dvcpro = true;
  auto frame = MakeFrame(layout, 4);
  DVFrameInfo info;
  SPL_DV::DVFrameAudio audio;
  uint32_t audioPresent = 0;
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), static_cast<uint32_t>(frame.size()), &info,
                                     &audio, &audioPresent), 0u);
  EXPECT_EQ(info.width, 1920u);
  EXPECT_EQ(info.height, 1080u);
  EXPECT_EQ(info.rateNumerator, 30000u);
  EXPECT_EQ(info.rateDenominator, 1001u);
  EXPECT_EQ(info.frameSize, 480000u);
  EXPECT_EQ(info.format, 5u);
  EXPECT_EQ(info.scanCode, 3u);
  // The layout leaves disp at 0, which gives 4 in standard definition.
  EXPECT_EQ(info.aspectNumerator, 16u);
  EXPECT_EQ(audio.channels, 4u);  // two channel stretches with audio

  layout.pal = true;
  layout.stype = 24;
  frame = MakeFrame(layout, 2);
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), static_cast<uint32_t>(frame.size()), &info,
                                     nullptr, nullptr), 0u);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_EQ(info.rateNumerator, 50u);
  EXPECT_EQ(info.frameSize, 288000u);
  EXPECT_EQ(info.systemRateCode, 0x50u);
}

TEST(DVFrame, UnusableFramesAndShortBlocks) {
  FrameLayout layout;
  const auto good = MakeFrame(layout, 1);
  DVFrameInfo info;
  uint32_t audioPresent = 9;
  auto parse = [&](const std::vector<uint8_t>& frame, uint32_t size) {
    return SPL_DV::ParseDVFrameInfo(frame.data(), size, &info, nullptr, &audioPresent);
  };
  // Each case starts again from the good frame, so a single change explains each refusal.
  auto broken = good;
  broken[451] &= ~0x20;  // 50/60 flag disagrees with DSF
  EXPECT_EQ(parse(broken, 144000), 1u);
  broken = good;
  // 0xF0 keeps the 0x20 flag set, so only the type in the low five bits causes the refusal.
  broken[451] = 0xF0;  // STYPE 16: neither 1080 nor 720 lines
  EXPECT_EQ(parse(broken, 144000), 1u);
  broken = good;
  broken[6] |= 0x80;  // video not valid
  EXPECT_EQ(parse(broken, 144000), 1u);
  broken = good;
  broken[0] = 0x3F;  // not a header block
  EXPECT_EQ(parse(broken, 144000), 1u);
  broken = good;
  broken[453] = 0x62;
  EXPECT_EQ(parse(broken, 144000), 1u);
  EXPECT_EQ(audioPresent, 0u);
  // Only the given bytes are read: a short block is refused, and audio is
  // read from whole channels only.
  const std::vector<uint8_t> head(good.begin(), good.begin() + SPL_DV::kDVHeaderBytes);
  EXPECT_EQ(parse(head, SPL_DV::kDVHeaderBytes - 1), 1u);
  SPL_DV::DVFrameAudio audio;
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(head.data(), SPL_DV::kDVHeaderBytes, &info, &audio,
                                     &audioPresent), 0u);
  // The header bytes are enough for the video fields but hold no whole channel to take audio from.
  EXPECT_EQ(audio.channels, 0u);
  EXPECT_EQ(audioPresent, 0u);
  EXPECT_EQ(SPL_DV::ParseDVFrameInfo(nullptr, 0, &info, nullptr, &audioPresent), 1u);
}

TEST(DVFrame, AudioRatesAndInvalidAudio) {
  // Code 3 has no rate: the frame still parses, and only the audio is reported absent.
  const uint32_t rates[] = {48000, 44100, 32000, 0};
  for (uint8_t smp = 0; smp < 4; ++smp) {
    FrameLayout layout;
    layout.smp = smp;
    const auto frame = MakeFrame(layout, 1);
    DVFrameInfo info;
    SPL_DV::DVFrameAudio audio;
    uint32_t audioPresent = 0;
    ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 144000, &info, &audio, &audioPresent), 0u);
    EXPECT_EQ(audio.sampleRate, rates[smp]);
    EXPECT_EQ(audioPresent, rates[smp] ? 1u : 0u);
  }
  FrameLayout mute;
  mute.audioValid = false;
  const auto frame = MakeFrame(mute, 1);
  DVFrameInfo info;
  SPL_DV::DVFrameAudio audio;
  uint32_t audioPresent = 1;
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 144000, &info, &audio, &audioPresent), 0u);
  EXPECT_EQ(audioPresent, 0u);
  EXPECT_EQ(audio.kind, 0u);
}

TEST(DVFrame, Pack64RefinesRateAndPulldown) {
  FrameLayout layout;
  layout.pal = false;
  auto frame = MakeFrame(layout, 1);
  PutPack64(frame, 0xC0, 0x24, 0x03);  // 24p in 60i, kind 2, progressive
  DVFrameInfo info;
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 120000, &info, nullptr, nullptr), 0u);
  EXPECT_EQ(info.rateCode, 0x24u);
  EXPECT_EQ(info.rateValue, 24000u);
  EXPECT_EQ(info.pulldownKind, 2u);
  EXPECT_EQ(info.pulldownPhase, 3u);
  EXPECT_EQ(info.scanCode, 1u);
  frame[472] ^= 1;  // a bad check byte: the pack is ignored
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 120000, &info, nullptr, nullptr), 0u);
  // Back to the system's own rate instead of the pack's 0x24.
  EXPECT_EQ(info.rateCode, 0x30u);
  EXPECT_EQ(info.pulldownKind, 0u);

  layout.stype = 24;
  layout.dvcpro = true;
  frame = MakeFrame(layout, 2);
  PutPack64(frame, 0x01, 0x30, 0x00);  // 720-line at 30
  uint32_t audioPresent = 0;
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 240000, &info, nullptr, &audioPresent), 0u);
  EXPECT_EQ(info.pulldownKind, 3u);
  EXPECT_EQ(info.rateValue, 30000u);
  EXPECT_EQ(audioPresent, 1u);
  PutPack64(frame, 0x23, 0x25, 0x00);  // 25 fixed, no pulldown: rate from the pack
  ASSERT_EQ(SPL_DV::ParseDVFrameInfo(frame.data(), 240000, &info, nullptr, &audioPresent), 0u);
  EXPECT_EQ(info.pulldownKind, 0u);
  EXPECT_EQ(info.rateNumerator, 25u);
  EXPECT_EQ(info.rateDenominator, 1u);
  EXPECT_EQ(info.systemRateCode, 0x25u);
  // The same frame reported audio one call earlier, so the new pack alone turns it off.
  EXPECT_EQ(audioPresent, 0u);
}

TEST(DVStreamDescriptor, TimecodeCountsAndCopies) {
  FrameLayout layout;
  layout.pal = false;
  auto frame = MakeFrame(layout, 1);
  SPL_DV::DVStreamDescriptor descriptor;
  ASSERT_TRUE(descriptor.Detect(frame.data(), 120000));
  EXPECT_FALSE(descriptor.HasTimecode());
  EXPECT_EQ(descriptor.GetResumePointer(), frame.data() + 120000 - 100);

  const uint8_t dropFrame[5] = {0x13, 0x42, 0x00, 0x00, 0x01};  // 01:00:00;02
  PutTimecode(frame, 7, dropFrame);
  ASSERT_TRUE(descriptor.Detect(frame.data(), 120000));
  EXPECT_TRUE(descriptor.HasTimecode());
  EXPECT_TRUE(descriptor.IsDropFrame());
  // Drop-frame counting leaves out two numbers each minute except every tenth: 3600 * 30 + 2 - 2 *
  // 54 = 107894.
  EXPECT_EQ(descriptor.GetStartTimecode(), 107894u);
  EXPECT_TRUE(descriptor.IsAudioPresent());

  SPL_DV::DVStreamDescriptor copy(descriptor);
  EXPECT_TRUE(copy.HasTimecode());
  EXPECT_TRUE(copy.IsDropFrame());
  EXPECT_EQ(copy.GetStartTimecode(), 107894u);
  EXPECT_TRUE(copy.IsAudioPresent());
  EXPECT_EQ(copy.GetFrameInfo().frameSize, 120000u);
  SPL_DV::DVStreamDescriptor assigned;
  assigned = descriptor;
  EXPECT_EQ(assigned.GetStartTimecode(), 107894u);

  layout.pal = true;
  auto pal = MakeFrame(layout, 1);
  // The high bits in the last three bytes are flags, not digits: 0xC1 still counts as hour 1,
  // giving 3600 * 25 + 2 = 90002.
  const uint8_t nonDrop[5] = {0x13, 0x02, 0x80, 0x80, 0xC1};  // 01:00:00:02
  PutTimecode(pal, 0, nonDrop);
  ASSERT_TRUE(descriptor.Detect(pal.data(), 144000));
  // The descriptor held a drop-frame timecode before, so a new frame has to replace the flag as
  // well as the count.
  EXPECT_FALSE(descriptor.IsDropFrame());
  EXPECT_EQ(descriptor.GetStartTimecode(), 90002u);
  EXPECT_FALSE(descriptor.Detect(pal.data(), 100));
}

}  // namespace
