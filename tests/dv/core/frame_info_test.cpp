// DVGetInfo and DVGetInfoEx on built frames: formats, sizes, rates, the rate
// pack, the caller-sized records and the audio acceptance rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dv/core/frame_info.h"
#include "dv/core/stream_type.h"
#include "korvan/korvan.h"
#include "tests/dv/support/dv_frame_builder.h"

namespace {

using dvtest::FrameLayout;
using dvtest::make_frame;

// The length passed on is the vector's own, so a test shortens a frame by resizing it. The result
// is 0 on success and 1 on refusal; both audio arguments may be null.
int32_t info_of(const std::vector<uint8_t>& frame, DVInfo& info, DVAudioInfo* audio = nullptr,
                uint32_t* audio_valid = nullptr) {
  return DVGetInfo(frame.data(), static_cast<int32_t>(frame.size()), &info, audio, audio_valid);
}

// The size word tells DVGetInfoEx how much of the record it may fill, so it has to be set before
// the call; a record left at size 0 would come back without any field written.
DVInfoEx full_ex() {
  DVInfoEx info{};
  info.size = sizeof(DVInfoEx);
  return info;
}

// The same rule holds for the audio record: the caller sets its size first, and the zeroed rest
// lets a test tell a filled field from an untouched one.
DVAudioInfoEx full_audio_ex() {
  DVAudioInfoEx audio{};
  audio.size = sizeof(DVAudioInfoEx);
  return audio;
}

int32_t info_ex_of(const std::vector<uint8_t>& frame, DVInfoEx& info, DVAudioInfoEx* audio = nullptr,
                   uint32_t* audio_valid = nullptr) {
  return DVGetInfoEx(frame.data(), static_cast<int32_t>(frame.size()), &info, audio, audio_valid);
}

TEST(FrameInfo, NtscDv25) {
  const auto frame = make_frame({.is_50hz = false});
  DVInfo info;
  DVAudioInfo audio;
  // Starts at a value the call does not give, so the 1 expected below shows that it was written.
  uint32_t audio_valid = 7;
  ASSERT_EQ(info_of(frame, info, &audio, &audio_valid), 0);
  EXPECT_EQ(info.width, 720u);
  EXPECT_EQ(info.height, 480u);
  EXPECT_EQ(info.aspect_numerator, 4u);
  EXPECT_EQ(info.aspect_denominator, 3u);
  EXPECT_EQ(info.rate_code, 0x30u);
  EXPECT_EQ(info.rate_numerator, 30000u);
  EXPECT_EQ(info.rate_denominator, 1001u);
  EXPECT_EQ(info.frame_bytes, 120000u);
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.scan, 2u);
  EXPECT_EQ(audio_valid, 1u);
  EXPECT_EQ(audio.tag, 4u);
  EXPECT_EQ(audio.sample_rate, 48000u);
  EXPECT_EQ(audio.bits_per_sample, 16u);
  EXPECT_EQ(audio.channels, 2u);
  // Two channels of 16 bits make 2 * 2 = 4 bytes per sample frame.
  EXPECT_EQ(audio.bytes_per_sample_frame, 4u);
}

TEST(FrameInfo, FormatsOfBothRecords) {
  struct Case {
    const char* what;
    FrameLayout layout;
    uint32_t width, height, aspect_numerator, rate_code, rate_numerator, rate_denominator;
    // The two frame sizes differ in the 720-line rows alone, where the extended record gives twice
    // the plain one: 576000 against 288000 at 50 Hz, 480000 against 240000 at 59.94 Hz.
    uint32_t scan, kind, frame_bytes, frame_bytes_ex;
  };
  // The plain size is the layout's channel count times 144000 bytes at 50 Hz or 120000 at 60 Hz,
  // so four channels at 50 Hz give 576000. The rate code reads as the rounded rate in hex digits:
  // 0x60 goes with 60000/1001.
  const Case cases[] = {
      {"625/50 4:2:0", {.is_50hz = true}, 720, 576, 4, 0x25, 25, 1, 2, 1, 144000, 144000},
      {"16:9 by DISP 2", {.is_50hz = false, .disp = 2}, 720, 480, 16, 0x30, 30000, 1001, 2, 1,
       120000, 120000},
      {"APT 4:1:1", {.is_50hz = true, .apt_411 = true}, 720, 576, 4, 0x25, 25, 1, 2, 2, 144000,
       144000},
      {"APT and DISP 2 is 16:9 whatever BCSYS", {.is_50hz = true, .apt_411 = true, .disp = 2, .bcsys = 2},
       720, 576, 16, 0x25, 25, 1, 2, 2, 144000, 144000},
      {"50 Mb/s", {.is_50hz = true, .channels = 2, .stype = 4}, 720, 576, 4, 0x25, 25, 1, 2, 3,
       288000, 288000},
      {"720-line 50 Hz", {.is_50hz = true, .channels = 2, .stype = 24}, 1280, 720, 16, 0x50, 50, 1,
       1, 4, 288000, 576000},
      {"720-line 59.94 Hz", {.is_50hz = false, .channels = 2, .stype = 24}, 1280, 720, 16, 0x60,
       60000, 1001, 1, 4, 240000, 480000},
      {"1080-line 50 Hz", {.is_50hz = true, .channels = 4, .stype = 20}, 1920, 1080, 16, 0x25, 25,
       1, 3, 5, 576000, 576000},
      {"1080-line 59.94 Hz", {.is_50hz = false, .channels = 4, .stype = 21}, 1920, 1080, 16, 0x30,
       30000, 1001, 3, 5, 480000, 480000},
  };
  for (const auto& c : cases) {
    const auto frame = make_frame(c.layout);
    DVInfo info;
    ASSERT_EQ(info_of(frame, info), 0) << c.what;
    // Built anew for each case, so a value left by an earlier layout cannot satisfy the checks.
    DVInfoEx ex = full_ex();
    ASSERT_EQ(info_ex_of(frame, ex), 0) << c.what;
    EXPECT_EQ(info.width, c.width) << c.what;
    EXPECT_EQ(info.height, c.height) << c.what;
    EXPECT_EQ(info.aspect_numerator, c.aspect_numerator) << c.what;
    EXPECT_EQ(info.rate_code, c.rate_code) << c.what;
    EXPECT_EQ(info.rate_numerator, c.rate_numerator) << c.what;
    EXPECT_EQ(info.rate_denominator, c.rate_denominator) << c.what;
    EXPECT_EQ(info.scan, c.scan) << c.what;
    EXPECT_EQ(info.kind, c.kind) << c.what;
    EXPECT_EQ(info.frame_bytes, c.frame_bytes) << c.what;
    EXPECT_EQ(ex.width, c.width) << c.what;
    EXPECT_EQ(ex.aspect_numerator, c.aspect_numerator) << c.what;
    EXPECT_EQ(ex.rate_code, c.rate_code) << c.what;
    // No rate pack is put into these frames, so the nominal rate equals the picture rate.
    EXPECT_EQ(ex.nominal_rate_code, c.rate_code) << c.what;
    EXPECT_EQ(ex.nominal_rate_numerator, c.rate_numerator) << c.what;
    EXPECT_EQ(ex.rate_denominator, c.rate_denominator) << c.what;
    // The extended record gives phase 15 when there is no pulldown, whereas the plain record gives
    // 0 for such frames in the RatePack test.
    EXPECT_EQ(ex.pulldown_phase, 15u) << c.what;
    EXPECT_EQ(ex.kind, c.kind) << c.what;
    EXPECT_EQ(ex.frame_bytes, c.frame_bytes_ex) << c.what;
  }
}

TEST(FrameInfo, Rejections) {
  DVInfo info;
  DVInfoEx ex = full_ex();
  // Returns the plain call's result first and the extended one's second, so {1, 0} means that
  // DVGetInfo alone refused the frame. The records are shared between the cases, but their
  // contents are not checked here.
  auto both = [&](const std::vector<uint8_t>& frame) {
    return std::pair{info_of(frame, info), info_ex_of(frame, ex)};
  };
  auto mismatch = make_frame({.is_50hz = true});
  mismatch[dvtest::kVauxSourceStype] &= ~0x20;  // pack says 60 Hz, header 50 Hz
  EXPECT_EQ(both(mismatch), (std::pair{1, 1}));

  auto no_video = make_frame({.is_50hz = true});
  no_video[6] |= 0x80;  // TF2
  EXPECT_EQ(both(no_video), (std::pair{1, 1}));

  auto no_header = make_frame({.is_50hz = true});
  no_header[0] = 0x3F;
  EXPECT_EQ(both(no_header), (std::pair{1, 1}));

  auto no_packs = make_frame({.is_50hz = true});
  no_packs[dvtest::kVauxControlPack] = 0xFF;
  EXPECT_EQ(both(no_packs), (std::pair{1, 1}));

  EXPECT_EQ(both(make_frame({.is_50hz = true, .stype = 1, .apt_411 = true})), (std::pair{1, 1}));
  EXPECT_EQ(both(make_frame({.is_50hz = true, .stype = 25})), (std::pair{1, 1}));

  // 625/50 below 144000 bytes: only the plain record insists on the length.
  auto short_pal = make_frame({.is_50hz = true});
  // One byte short of a full 625/50 frame: DVGetInfo refuses it, while DVGetInfoEx still describes
  // it.
  short_pal.resize(143999);
  EXPECT_EQ(both(short_pal), (std::pair{1, 0}));
  auto short_dv50 = make_frame({.is_50hz = true, .channels = 2, .stype = 4});
  // The same rule at 50 Mb/s, where a full frame takes two channels, 2 * 144000 = 288000 bytes.
  short_dv50.resize(287999);
  EXPECT_EQ(both(short_dv50), (std::pair{1, 0}));
  auto tiny = make_frame({.is_50hz = false});
  // One byte below the 120000 of a 60 Hz frame is too short for the extended call as well, unlike
  // the two cases above.
  tiny.resize(119999);
  EXPECT_EQ(both(tiny), (std::pair{1, 1}));

  EXPECT_EQ(DVGetInfo(nullptr, 144000, &info, nullptr, nullptr), 1);
  EXPECT_EQ(DVGetInfo(mismatch.data(), 144000, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(DVGetInfoEx(mismatch.data(), -1, &ex, nullptr, nullptr), 1);
}

TEST(FrameInfo, AudioValidFollowsTf1AndMayBeNull) {
  auto frame = make_frame({.is_50hz = true});
  DVInfo info;
  DVInfoEx ex = full_ex();
  EXPECT_EQ(info_of(frame, info, nullptr, nullptr), 0);
  EXPECT_EQ(info_ex_of(frame, ex, nullptr, nullptr), 0);
  frame[5] |= 0x80;  // TF1: no audio
  uint32_t valid = 9, valid_ex = 9;
  DVAudioInfo audio;
  // A frame without audio is no failure: the call returns 0, reports the absence through the valid
  // word and leaves the audio record with no channels.
  EXPECT_EQ(info_of(frame, info, &audio, &valid), 0);
  EXPECT_EQ(valid, 0u);
  EXPECT_EQ(audio.channels, 0u);
  // The valid word is written even though no audio record was passed.
  EXPECT_EQ(info_ex_of(frame, ex, nullptr, &valid_ex), 0);
  EXPECT_EQ(valid_ex, 0u);
}

TEST(FrameInfo, RatePack) {
  struct Case {
    const char* what;
    FrameLayout layout;
    // The three bytes handed to put_rate_pack. The second holds the rate in hex digits and the low
    // half of the third the phase. In the first, the rows show 0x80 for progressive, 0x20 for
    // denominator 1, 0x10 for the override and, at 24, 0x40 for the second pulldown variant.
    uint8_t r1, r2, r3;
    bool good_checksum;
    uint32_t rate_code, rate_numerator, rate_denominator, pulldown, phase, scan, override_flag;
    uint32_t audio_valid;
  };
  // Take 0xA0, 0x25: 0x80 gives scan 1 and 0x20 an integer rate, so the result is 25/1,
  // progressive. With 0x10, 0x30 the override alone turns 30000/1001 into 30/1 and takes the audio
  // away. At 720 lines, 24 or 25 without pulldown has no audio either, since the pictures then no
  // longer run at the system rate.
  const Case cases[] = {
      {"24 with pulldown variant", {.is_50hz = false}, 0x40, 0x24, 0x02, true, 0x24, 24000, 1001, 2,
       2, 2, 0, 1},
      {"24, first variant", {.is_50hz = false}, 0x00, 0x24, 0x03, true, 0x24, 24000, 1001, 1, 3, 2,
       0, 1},
      {"wrong checksum is ignored", {.is_50hz = false}, 0x40, 0x24, 0x02, false, 0x30, 30000, 1001,
       0, 0, 2, 0, 1},
      {"integer rate, progressive", {.is_50hz = true}, 0xA0, 0x25, 0, true, 0x25, 25, 1, 0, 0, 1, 0,
       1},
      {"SD 50 becomes the system rate", {.is_50hz = true}, 0x20, 0x50, 0, true, 0x25, 25, 1, 0, 0, 2,
       0, 1},
      {"rate override forces denominator 1, no audio", {.is_50hz = false}, 0x10, 0x30, 0, true, 0x30,
       30, 1, 0, 0, 2, 1, 0},
      {"720-line 25 pulldown", {.is_50hz = true, .channels = 2, .stype = 24}, 0x20, 0x25, 0, true,
       0x25, 25, 1, 3, 0, 1, 0, 1},
      {"720-line 25 without pulldown has no audio", {.is_50hz = true, .channels = 2, .stype = 24},
       0x23, 0x25, 0, true, 0x25, 25, 1, 0, 0, 1, 0, 0},
      {"720-line 24 with phase 15 has no pulldown", {.is_50hz = false, .channels = 2, .stype = 24},
       0x00, 0x24, 0x0F, true, 0x24, 24000, 1001, 0, 0, 1, 0, 0},
      {"720-line 24 phase 4", {.is_50hz = false, .channels = 2, .stype = 24}, 0x40, 0x24, 0x04, true,
       0x24, 24000, 1001, 2, 4, 1, 0, 1},
  };
  for (const auto& c : cases) {
    auto frame = make_frame(c.layout);
    // With a wrong checksum the pack has to count as absent, so that row expects the plain
    // 30000/1001 of its layout and not the 24 that the pack names.
    dvtest::put_rate_pack(frame, c.r1, c.r2, c.r3, c.good_checksum);
    DVInfo info;
    uint32_t audio_valid = 9;
    ASSERT_EQ(info_of(frame, info, nullptr, &audio_valid), 0) << c.what;
    EXPECT_EQ(info.rate_code, c.rate_code) << c.what;
    EXPECT_EQ(info.rate_numerator, c.rate_numerator) << c.what;
    EXPECT_EQ(info.rate_denominator, c.rate_denominator) << c.what;
    EXPECT_EQ(info.pulldown, c.pulldown) << c.what;
    EXPECT_EQ(info.pulldown_phase, c.phase) << c.what;
    EXPECT_EQ(info.scan, c.scan) << c.what;
    EXPECT_EQ(info.rate_override, c.override_flag) << c.what;
    EXPECT_EQ(audio_valid, c.audio_valid) << c.what;
  }
}

TEST(FrameInfoEx, NominalRateAndIntegerFlag) {
  auto frame = make_frame({.is_50hz = true, .channels = 2, .stype = 24});
  dvtest::put_rate_pack(frame, 0x23, 0x25, 0);  // 720-line at 25, no pulldown
  DVInfoEx ex = full_ex();
  DVAudioInfoEx audio = full_audio_ex();
  uint32_t audio_valid = 9;
  ASSERT_EQ(info_ex_of(frame, ex, &audio, &audio_valid), 0);
  EXPECT_EQ(ex.rate_code, 0x25u);
  // Without pulldown the nominal rate stays the picture rate, 25.
  EXPECT_EQ(ex.nominal_rate_code, 0x25u);
  EXPECT_EQ(ex.nominal_rate_numerator, 25u);
  EXPECT_EQ(ex.integer_rate, 1u);
  // The rate stops the audio record from being parsed, not the valid word.
  EXPECT_EQ(audio.channels, 0u);
  // The plain record answers differently for these same pack bytes: the RatePack test expects its
  // valid word to be 0.
  EXPECT_EQ(audio_valid, 1u);

  dvtest::put_rate_pack(frame, 0x20, 0x25, 0);  // the same with pulldown
  ASSERT_EQ(info_ex_of(frame, ex), 0);
  EXPECT_EQ(ex.pulldown, 3u);
  // With pulldown the nominal rate is that of the 50 Hz system carrying the pictures, not their
  // own 25.
  EXPECT_EQ(ex.nominal_rate_code, 0x50u);
  EXPECT_EQ(ex.nominal_rate_numerator, 50u);
}

TEST(FrameInfoEx, WritesOnlyTheFieldsItsSizeCovers) {
  const auto frame = make_frame({.is_50hz = true});
  // The sizes lie on and beside field borders. 0 and 4 cover no field after the size word, 11
  // covers one, 12 and 13 cover two, 71 covers sixteen and 72 seventeen.
  for (uint32_t size : {0u, 4u, 11u, 12u, 13u, 71u, 72u}) {
    // The eight bytes past the record catch a write beyond its end.
    uint8_t bytes[sizeof(DVInfoEx) + 8];
    // A field that still reads 0xABABABAB was not written; no value expected for this frame looks
    // like that.
    std::memset(bytes, 0xAB, sizeof(bytes));
    std::memcpy(bytes, &size, 4);
    ASSERT_EQ(DVGetInfoEx(frame.data(), static_cast<int32_t>(frame.size()),
                          reinterpret_cast<DVInfoEx*>(bytes), nullptr, nullptr),
              0);
    // Division drops a field that is covered in part: 71 / 4 - 1 = 16, so the seventeenth stays
    // untouched. Sizes below 4 are handled apart because the unsigned subtraction would wrap.
    const uint32_t written_fields = size >= 4 ? size / 4 - 1 : 0;
    // Field 0 is the size word, which the caller sets, so the check starts after it.
    for (uint32_t field = 1; field < sizeof(bytes) / 4; ++field) {
      uint32_t value;
      std::memcpy(&value, bytes + 4 * field, 4);
      if (field > written_fields) EXPECT_EQ(value, 0xABABABABu) << "size " << size << " field " << field;
      else EXPECT_NE(value, 0xABABABABu) << "size " << size << " field " << field;
    }
  }
  // Size 12: width and height only.
  DVInfoEx small{};
  small.size = 12;
  // A marker in the first field past the 12 bytes, which has to survive the call.
  small.aspect_numerator = 77;
  ASSERT_EQ(info_ex_of(frame, small), 0);
  EXPECT_EQ(small.width, 720u);
  EXPECT_EQ(small.height, 576u);
  EXPECT_EQ(small.aspect_numerator, 77u);
}

TEST(FrameInfoEx, AudioRecordOfConsumerAudio) {
  const auto frame = make_frame({.is_50hz = true});
  DVInfoEx ex = full_ex();
  DVAudioInfoEx audio = full_audio_ex();
  // Filled beforehand so that the zero expected below shows the call clearing the reserved words
  // rather than the initializer's own zeros.
  std::memset(&audio.reserved1, 0x5A, sizeof(audio.reserved1));
  uint32_t audio_valid = 0;
  ASSERT_EQ(info_ex_of(frame, ex, &audio, &audio_valid), 0);
  EXPECT_EQ(audio_valid, 1u);
  EXPECT_EQ(audio.size, sizeof(DVAudioInfoEx));
  EXPECT_EQ(audio.tag, 4u);
  EXPECT_EQ(audio.channels, 2u);
  EXPECT_EQ(audio.sample_rate, 48000u);
  EXPECT_EQ(audio.bits_per_sample, 16u);
  EXPECT_EQ(audio.bytes_per_sample_frame, 4u);
  EXPECT_EQ(audio.channels_per_frame, 2u);
  EXPECT_EQ(audio.reserved1[0], 0u);  // cleared, never written
  // One audio channel in each half of DIF channel 0.
  const uint32_t expected_present[16] = {1, 0, 1, 0};
  // Slots 0 and 2 hold the two channels; the other fourteen have to be zero in all three arrays.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(audio.present[i], expected_present[i]) << i;
    EXPECT_EQ(audio.present_copy[i], expected_present[i]) << i;
    // 1896 + 24 = 1920 samples, which is 48000 samples a second over 25 frames.
    EXPECT_EQ(audio.samples_per_frame[i], expected_present[i] ? 1896u + 24 : 0u) << i;
  }
  EXPECT_EQ(audio.present_valid, 1u);
  EXPECT_EQ(audio.locked, 1u);
  EXPECT_EQ(audio.bytes_per_sample_frame_copy, 4u);
}

TEST(FrameInfoEx, ShortAudioRecordKeepsTheBytesBeyondItsSize) {
  const auto frame = make_frame({.is_50hz = false});
  // The buffer has the full record's length, so a write past the stated 16 bytes lands in the 0xCD
  // filling, where the last loop finds it.
  uint8_t bytes[sizeof(DVAudioInfoEx)];
  std::memset(bytes, 0xCD, sizeof(bytes));
  const uint32_t size = 16;  // size word and fields 1-3
  std::memcpy(bytes, &size, 4);
  DVInfoEx ex = full_ex();
  ASSERT_EQ(info_ex_of(frame, ex, reinterpret_cast<DVAudioInfoEx*>(bytes)), 0);
  uint32_t fields[4];
  std::memcpy(fields, bytes, sizeof(fields));
  // The size word keeps the caller's 16 and is not raised to the full record size.
  EXPECT_EQ(fields[0], 16u);
  EXPECT_EQ(fields[1], 4u);
  EXPECT_EQ(fields[2], 2u);
  EXPECT_EQ(fields[3], 48000u);
  // ASSERT stops at the first changed byte instead of reporting all that follow.
  for (size_t i = 16; i < sizeof(bytes); ++i) ASSERT_EQ(bytes[i], 0xCD) << i;
}

// The audio acceptance rules: a channel is rejected only when its packs fit
// none of the consumer, professional and HD layouts.
TEST(AudioInfo, AcceptanceRules) {
  struct Case {
    const char* what;
    FrameLayout layout;
    // 0 can stand for no patch because none of the cases changes byte 0 of the pack.
    int data_byte;  // source pack byte to patch (0: none)
    // The mask selects one field of the byte and the value is already shifted into place: mask
    // 0x38 with 0x10 sets SMP to 2, with 0x18 to the reserved 3.
    uint8_t mask, value;
    DVAudioInfoResult expected;
    uint32_t channels;
  };
  // Several rows sit on either side of a limit, such as AF_SIZE 40 and 41 at 48 kHz. The same
  // change can end differently by layout: clearing the emphasis time constant is accepted in the
  // professional row but rejected in the consumer row that has emphasis on.
  const Case cases[] = {
      {"consumer audio", {.is_50hz = true}, 0, 0, 0, kDVAudioOk, 2},
      {"consumer, 32 kHz", {.is_50hz = true}, 4, 0x38, 0x10, kDVAudioOk, 2},
      {"consumer, reserved SMP", {.is_50hz = true}, 4, 0x38, 0x18, kDVAudioRejected, 0},
      {"consumer, AF_SIZE 40 at 48 kHz", {.is_50hz = true}, 1, 0x3F, 40, kDVAudioOk, 2},
      {"consumer, AF_SIZE 41 at 48 kHz", {.is_50hz = true}, 1, 0x3F, 41, kDVAudioRejected, 0},
      {"consumer, CHN 2", {.is_50hz = true}, 2, 0x60, 0x40, kDVAudioRejected, 0},
      {"consumer, STYPE 1", {.is_50hz = true}, 3, 0x1F, 1, kDVAudioRejected, 0},
      {"consumer, QU 3", {.is_50hz = true}, 4, 0x07, 3, kDVAudioRejected, 0},
      {"consumer, emphasis on without time constant", {.is_50hz = true}, 4, 0xC0, 0x00,
       kDVAudioRejected, 0},
      {"consumer, emphasis on with time constant", {.is_50hz = true}, 4, 0xC0, 0x40, kDVAudioOk, 2},
      // 12-bit: audio mode 0 (first half) carries a pair, mode 1 (second) one.
      {"consumer, 12-bit", {.is_50hz = true}, 4, 0x07, 1, kDVAudioOk, 3},
      {"consumer, 20-bit counts none", {.is_50hz = true}, 4, 0x07, 2, kDVAudioOk, 0},
      {"consumer, audio mode 3 holds no 16-bit channel", {.is_50hz = true}, 2, 0x0F, 3, kDVAudioOk, 0},
      {"professional 50 Mb/s, both channels", {.is_50hz = true, .channels = 2, .stype = 4,
       .professional_audio = true}, 0, 0, 0, kDVAudioOk, 4},
      {"professional, unlocked", {.is_50hz = true, .channels = 2, .stype = 4,
       .professional_audio = true}, 1, 0x80, 0x80, kDVAudioRejected, 0},
      {"professional, emphasis time constant 0", {.is_50hz = true, .channels = 2, .stype = 4,
       .professional_audio = true}, 4, 0x40, 0x00, kDVAudioOk, 4},
      {"professional, AF_SIZE 23", {.is_50hz = true, .channels = 2, .stype = 4,
       .professional_audio = true}, 1, 0x3F, 23, kDVAudioRejected, 0},
  };
  for (const auto& c : cases) {
    auto frame = make_frame(c.layout);
    if (c.data_byte) dvtest::patch_audio_source(frame, c.data_byte, c.mask, c.value);
    DVAudioInfoEx audio = full_audio_ex();
    EXPECT_EQ(dv_get_audio_info(frame.data(), frame.size(), &audio), c.expected) << c.what;
    // The result alone is not enough, because kDVAudioOk can come with no channels, as for 20-bit
    // samples or audio mode 3; a rejected frame has to report 0 as well.
    EXPECT_EQ(audio.channels, c.channels) << c.what;
  }
}

TEST(AudioInfo, ChannelStructure) {
  // One record serves the whole test, so the later checks for zero depend on the call clearing
  // what it finds.
  DVAudioInfoEx audio = full_audio_ex();
  // A sequence with a video block where an audio block belongs.
  auto missing = make_frame({.is_50hz = true});
  // The layout given to audio_block_offset has to be the one the frame was built with, or the
  // patch lands on another block.
  missing[dvtest::audio_block_offset({.is_50hz = true}, 0, 5, 7)] = 0x96;
  EXPECT_EQ(dv_get_audio_info(missing.data(), missing.size(), &audio), kDVAudioMissingBlocks);

  // The second DIF channel numbered like the first.
  FrameLayout two{.is_50hz = true, .channels = 2, .stype = 4, .professional_audio = true};
  auto order = make_frame(two);
  // 144000 is where the second channel starts in a 50 Hz frame, and the byte after it is in that
  // channel's first block ID.
  order[144000 + 1] &= ~0x08;
  EXPECT_EQ(dv_get_audio_info(order.data(), order.size(), &audio), kDVAudioRejected);

  // A frame that ends inside its second channel.
  auto cut = make_frame(two);
  // 287999 of 288000 bytes: the first channel is whole and the second lacks its last byte.
  EXPECT_EQ(dv_get_audio_info(cut.data(), cut.size() - 1, &audio), kDVAudioTruncated);
  EXPECT_EQ(dv_get_audio_info(cut.data(), 119999, &audio), kDVAudioTruncated);
  // One byte past the first channel: too short even for a block ID.
  EXPECT_EQ(dv_get_audio_info(cut.data(), 144001, &audio), kDVAudioTruncated);

  // Every channel without audio: the record stays cleared, its size kept.
  auto silent = make_frame(two);
  // The no-audio flag sits in each channel's own header, so both copies have to be set, 144000
  // bytes apart.
  silent[5] |= 0x80;
  silent[144000 + 5] |= 0x80;
  // A stale value that has to be gone after the call, although no audio is found to replace it.
  audio.tag = 99;
  EXPECT_EQ(dv_get_audio_info(silent.data(), silent.size(), &audio), kDVAudioOk);
  EXPECT_EQ(audio.size, sizeof(DVAudioInfoEx));
  EXPECT_EQ(audio.tag, 0u);
  EXPECT_EQ(audio.present_valid, 0u);

  // Audio blocks without packs describe no audio.
  auto bare = make_frame({.is_50hz = false, .channels = 2, .stype = 24, .audio_packs = false});
  EXPECT_EQ(dv_get_audio_info(bare.data(), bare.size(), &audio), kDVAudioOk);
  EXPECT_EQ(audio.channels, 0u);
  // Unlike the silent frame above, whose flags say there is no audio, this one has audio blocks to
  // look through, so present_valid is 1 even with no channel found.
  EXPECT_EQ(audio.present_valid, 1u);
}

TEST(FrameInfoEx, FailedAudioStillReportsVideo) {
  auto frame = make_frame({.is_50hz = true});
  dvtest::patch_audio_source(frame, 4, 0x38, 0x18);  // reserved SMP: rejected
  DVInfoEx ex = full_ex();
  DVAudioInfoEx audio = full_audio_ex();
  uint32_t audio_valid = 9;
  // The return value covers audio and video together: 1 here does not mean an empty video record,
  // since the width is already filled in. Audio that is merely absent returns 0 instead.
  EXPECT_EQ(info_ex_of(frame, ex, &audio, &audio_valid), 1);
  EXPECT_EQ(ex.width, 720u);
  EXPECT_EQ(audio_valid, 0u);
}

// Truncated frames and random bytes: the sanitizer build proves that no read
// leaves the given length.
TEST(FrameInfo, TruncatedAndRandomFramesStayInBounds) {
  // One, two and four DIF channels, so that cuts and damage also fall into the later channels.
  const std::vector<FrameLayout> specs = {{.is_50hz = true},
                                          {.is_50hz = false, .channels = 2, .stype = 4},
                                          {.is_50hz = true, .channels = 4, .stype = 20}};
  for (const auto& layout : specs) {
    const auto full = make_frame(layout);
    // Neither step is a multiple of the 80-byte DIF block, so the cuts fall at varying places
    // inside blocks. The larger step past 130000 keeps the long frames quick.
    for (size_t length = 0; length <= full.size(); length += length < 130000 ? 9973 : 23011) {
      // Copied into a vector of exactly this length, so that the sanitizer sees a read past the
      // end; a pointer into the full frame would hide it.
      std::vector<uint8_t> frame(full.begin(), full.begin() + static_cast<ptrdiff_t>(length));
      DVInfo info;
      DVAudioInfo audio;
      DVInfoEx ex = full_ex();
      DVAudioInfoEx audio_ex = full_audio_ex();
      uint32_t valid;
      const int32_t n = static_cast<int32_t>(length);
      // The results are ignored, as a cut frame may be accepted or refused.
      DVGetInfo(frame.data(), n, &info, &audio, &valid);
      DVGetInfoEx(frame.data(), n, &ex, &audio_ex, &valid);
      dv_detect_frame_type(frame.data(), length, 576);
    }
  }
  // The fixed seed repeats the same frames on each run, so a failure can be reproduced.
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    auto frame = make_frame(specs[round % specs.size()]);
    for (int i = 0; i < 2000; ++i) frame[random() % frame.size()] = static_cast<uint8_t>(random());
    // Lengths run from 120000, the shortest frame that can be accepted, up to the full size: for
    // 144000 bytes the remainder is at most 24000. Damaged frames thus get past the smallest
    // length limit and reach the parsing.
    const size_t length = 120000 + random() % (frame.size() - 119999);
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(length));
    DVInfo info;
    DVAudioInfo audio;
    DVInfoEx ex = full_ex();
    DVAudioInfoEx audio_ex = full_audio_ex();
    uint32_t valid;
    DVGetInfo(cut.data(), static_cast<int32_t>(length), &info, &audio, &valid);
    DVGetInfoEx(cut.data(), static_cast<int32_t>(length), &ex, &audio_ex, &valid);
  }
}

}  // namespace
