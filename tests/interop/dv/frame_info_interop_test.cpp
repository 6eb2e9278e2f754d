// Frame-type detection and frame information agree with ffprobe and
// MediaInfo on every DV file of the corpus; byte-patched corpus frames cover
// the rate pack and the audio acceptance rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dv/core/stream_type.h"
#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"

namespace {

using Fields = std::map<std::string, std::string>;

// ffprobe's streams (with the packets it counted in each) and every
// packet's stream kind and size, from one run.
test::ProbeSections probe_file(const std::string& path) {
  return test::probe_sections(
      path,
      "-count_packets -show_entries stream=codec_type,width,height,sample_aspect_ratio,"
      "display_aspect_ratio,r_frame_rate,pix_fmt,channels,sample_rate,nb_read_packets:"
      "packet=codec_type,size");
}

// The first packet of the kind ffprobe read, or null.
const test::ProbeEntries* first_packet_of(const test::ProbeSections& probed, const std::string& kind) {
  const auto packets = probed.find("packet");
  if (packets == probed.end()) return nullptr;
  for (const test::ProbeEntries& packet : packets->second) {
    if (packet.get("codec_type") == kind) return &packet;
  }
  return nullptr;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, separator)) parts.push_back(item);
  return parts;
}

std::pair<uint32_t, uint32_t> ratio(const std::string& text) {
  const auto parts = split(text, text.find(':') != std::string::npos ? ':' : '/');
  return {static_cast<uint32_t>(std::stoul(parts.at(0))), static_cast<uint32_t>(std::stoul(parts.at(1)))};
}

class CorpusFile : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffprobe") || !test::have_tool("mediainfo")) GTEST_SKIP() << "no ffprobe/mediainfo";
    path_ = test::corpus_path("dv/" + GetParam() + ".dv");
    bytes_ = test::read_file(path_);
  }
  std::string path_;
  std::vector<uint8_t> bytes_;
};

TEST_P(CorpusFile, AgreesWithFfprobeAndMediaInfo) {
  const test::ProbeSections probed = probe_file(path_);
  ASSERT_TRUE(probed.count("stream"));
  const std::vector<test::ProbeEntries>& streams = probed.at("stream");
  const Fields& video = streams.at(0).values;
  ASSERT_EQ(video.at("codec_type"), "video");
  const Fields* audio = nullptr;
  for (const auto& s : streams) {
    if (s.values.at("codec_type") == "audio" && !audio) audio = &s.values;
  }
  const uint32_t packets = static_cast<uint32_t>(std::stoul(video.at("nb_read_packets")));
  ASSERT_GT(packets, 0u);
  const size_t frame_size = bytes_.size() / packets;
  ASSERT_EQ(frame_size * packets, bytes_.size());

  // Coded size and stream type.
  const DVFrameType type = dv_detect_frame_type(bytes_.data(), frame_size, 0);
  const DVStreamGeometry* geometry = dv_stream_geometry(type);
  ASSERT_NE(geometry, nullptr) << std::hex << type;
  const uint32_t coded_width = static_cast<uint32_t>(std::stoul(video.at("width")));
  const uint32_t coded_height = static_cast<uint32_t>(std::stoul(video.at("height")));
  EXPECT_EQ(geometry->coded_width, coded_width);
  EXPECT_EQ(geometry->coded_height, coded_height);
  EXPECT_EQ(geometry->sequences * 12000, frame_size);

  // Every frame of the file reads alike.
  DVInfo first{};
  for (uint32_t n = 0; n < packets; ++n) {
    DVInfo info;
    DVAudioInfo sound;
    uint32_t audio_valid = 0;
    ASSERT_EQ(DVGetInfo(bytes_.data() + n * frame_size, static_cast<int32_t>(frame_size), &info, &sound,
                        &audio_valid),
              0)
        << "frame " << n;
    if (n == 0) first = info;
    EXPECT_EQ(std::memcmp(&info, &first, sizeof(info)), 0) << "frame " << n;
  }
  DVInfo info;
  DVAudioInfo sound;
  uint32_t audio_valid = 0;
  ASSERT_EQ(DVGetInfo(bytes_.data(), static_cast<int32_t>(frame_size), &info, &sound, &audio_valid), 0);
  DVInfoEx ex{};
  ex.size = sizeof(ex);
  DVAudioInfoEx sound_ex{};
  sound_ex.size = sizeof(sound_ex);
  uint32_t audio_valid_ex = 0;
  ASSERT_EQ(DVGetInfoEx(bytes_.data(), static_cast<int32_t>(frame_size), &ex, nullptr, &audio_valid_ex), 0);
  // ffmpeg's AAUX source packs of its 1080-line frames claim 8-channel audio
  // (STYPE 3, DVCPRO HD only) yet mark it unlocked (LF 1) and paired (PA 0),
  // both of which DVCPRO HD audio excludes, so the extended audio record
  // rejects those frames; ffprobe and MediaInfo do not check the packs.
  const bool audio_rejected = coded_height == 1080;
  EXPECT_EQ(DVGetInfoEx(bytes_.data(), static_cast<int32_t>(frame_size), &ex, &sound_ex, nullptr),
            audio_rejected ? 1 : 0);

  // Display size: standard definition reports the coded picture, DVCPRO HD
  // the picture its pixels stretch to.
  const auto [sar_num, sar_den] = ratio(video.at("sample_aspect_ratio"));
  const uint32_t display_width = coded_height >= 720 ? coded_width * sar_num / sar_den : coded_width;
  EXPECT_EQ(info.width, display_width);
  EXPECT_EQ(info.height, coded_height);
  EXPECT_EQ(ex.width, display_width);
  EXPECT_EQ(ex.height, coded_height);

  const auto [dar_num, dar_den] = ratio(video.at("display_aspect_ratio"));
  EXPECT_EQ(info.aspect_numerator, dar_num);
  EXPECT_EQ(info.aspect_denominator, dar_den);
  EXPECT_EQ(ex.aspect_numerator, dar_num);
  EXPECT_EQ((type & kDVFrameWide) != 0, dar_num == 16 && coded_height < 720);

  const auto [rate_num, rate_den] = ratio(video.at("r_frame_rate"));
  EXPECT_EQ(info.rate_numerator, rate_num);
  EXPECT_EQ(info.rate_denominator, rate_den);
  EXPECT_EQ(ex.rate_numerator, rate_num);
  EXPECT_EQ(ex.rate_denominator, rate_den);

  // Format kind: MediaInfo names 25 Mb/s 4:1:1 material marked by its header
  // "DVCPRO" and the rest "DVCAM"; the sampling and height give the others.
  const auto mediainfo = split(
      test::run_command("mediainfo --Inform='Video;%Format_Commercial_IfAny%|%FrameRate%|%ScanType%|%DisplayAspectRatio%' " +
                        test::shell_quote(path_))
          .output,
      '|');
  ASSERT_EQ(mediainfo.size(), 4u);
  const std::string pix_fmt = video.at("pix_fmt");
  uint32_t kind = 0;
  if (coded_height == 720) kind = 4;
  else if (coded_height == 1080) kind = 5;
  else if (pix_fmt == "yuv422p") kind = 3;
  else kind = mediainfo[0] == "DVCPRO" ? 2 : 1;
  EXPECT_EQ(info.kind, kind) << mediainfo[0] << " " << pix_fmt;
  EXPECT_EQ(ex.kind, kind);
  EXPECT_NEAR(double(info.rate_numerator) / info.rate_denominator, std::stod(mediainfo[1]), 0.001);
  EXPECT_NEAR(double(info.aspect_numerator) / info.aspect_denominator, std::stod(mediainfo[3]), 0.001);
  // MediaInfo calls every DV stream interlaced, 720-line DVCPRO HD included;
  // those frames are progressive by their format.
  EXPECT_EQ(info.scan, coded_height == 720 ? 1u : coded_height == 1080 ? 3u : 2u);
  if (coded_height != 720) {
    EXPECT_EQ(mediainfo[2], "Interlaced");
  }

  // Frame bytes; the extended record counts a 720-line pair.
  EXPECT_EQ(info.frame_bytes, frame_size);
  EXPECT_EQ(ex.frame_bytes, coded_height == 720 ? 2 * frame_size : frame_size);

  // Audio: the first stereo pair is the one the frames' AAUX packs describe;
  // the outside tools add silent pairs that the format could carry.
  const uint32_t expected_channels = audio ? static_cast<uint32_t>(std::stoul(audio->at("channels"))) : 0;
  const uint32_t expected_rate = audio ? static_cast<uint32_t>(std::stoul(audio->at("sample_rate"))) : 0;
  EXPECT_EQ(sound.channels, expected_channels);
  EXPECT_EQ(audio_valid, expected_channels > 0 ? 1u : 0u);
  EXPECT_EQ(audio_valid_ex, 1u);  // no header here says "no audio"
  if (!audio_rejected) {
    EXPECT_EQ(sound_ex.channels, expected_channels);
  }
  if (audio) {
    EXPECT_EQ(sound.sample_rate, expected_rate);
    EXPECT_EQ(sound.bits_per_sample, 16u);
    const auto mediainfo_rate =
        test::run_command("mediainfo --Inform='Audio;%SamplingRate%|' " + test::shell_quote(path_)).output;
    EXPECT_EQ(split(mediainfo_rate, '|').at(0), std::to_string(expected_rate));
  }
  if (audio && !audio_rejected) {
    EXPECT_EQ(sound_ex.sample_rate, expected_rate);
    EXPECT_EQ(sound_ex.bits_per_sample, 16u);
    // Samples of the first frame: its first audio packet, 16-bit stereo.
    const test::ProbeEntries* audio_packet = first_packet_of(probed, "audio");
    ASSERT_NE(audio_packet, nullptr);
    const uint32_t first_packet = static_cast<uint32_t>(std::stoul(audio_packet->get("size")));
    EXPECT_EQ(sound_ex.samples_per_frame[0], first_packet / 4);
    EXPECT_EQ(sound_ex.samples_per_frame[2], first_packet / 4);
  }
}

std::vector<std::string> corpus_names() {
  return {"dv25_pal_420_4x3",  "dv25_pal_420_16x9", "dv25_pal_420_il",   "dv25_pal_411_4x3",
          "dv25_pal_411_16x9", "dv25_ntsc_411_4x3", "dv25_ntsc_411_16x9", "dv25_ntsc_411_il",
          "dv50_pal_4x3",      "dv50_pal_16x9",     "dv50_pal_il",       "dv50_ntsc_4x3",
          "dv50_ntsc_16x9",    "dvhd_720p50",       "dvhd_720p5994",     "dvhd_1080i50",
          "dvhd_1080i50_il",   "dvhd_1080i5994"};
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, ::testing::ValuesIn(corpus_names()),
                         [](const auto& info) { return info.param; });

// Patched copies of the first frame of a corpus file.
std::vector<uint8_t> first_frame(const std::string& name, size_t frame_size) {
  auto bytes = test::read_file(test::corpus_path("dv/" + name + ".dv"));
  bytes.resize(frame_size);
  return bytes;
}

TEST(PatchedCorpus, RatePackCountsOnlyWithItsCheckByte) {
  auto frame = first_frame("dv25_ntsc_411_4x3", 120000);
  const uint8_t r1 = 0x40, r2 = 0x24, r3 = 0x02;
  const uint8_t pack[5] = {0x64, r1, r2, r3, static_cast<uint8_t>(((r1 + r2 + r3) & 0xFF) ^ 0x55)};
  std::copy(pack, pack + 5, frame.begin() + 468);
  DVInfo info;
  ASSERT_EQ(DVGetInfo(frame.data(), 120000, &info, nullptr, nullptr), 0);
  EXPECT_EQ(info.rate_code, 0x24u);
  EXPECT_EQ(info.rate_numerator, 24000u);
  EXPECT_EQ(info.pulldown, 2u);
  EXPECT_EQ(info.pulldown_phase, 2u);
  frame[472] ^= 0x01;  // wrong check byte: the pack is ignored
  ASSERT_EQ(DVGetInfo(frame.data(), 120000, &info, nullptr, nullptr), 0);
  EXPECT_EQ(info.rate_code, 0x30u);
  EXPECT_EQ(info.rate_numerator, 30000u);
  EXPECT_EQ(info.pulldown, 0u);
}

// Sets bits of every AAUX source pack (0x50) of the frame.
void patch_source_packs(std::vector<uint8_t>& frame, int data_byte, uint8_t mask, uint8_t value) {
  for (size_t block = 0; block + 80 <= frame.size(); block += 80) {
    if ((frame[block] >> 5) == 3 && frame[block + 3] == 0x50) {
      uint8_t& b = frame[block + 3 + data_byte];
      b = static_cast<uint8_t>((b & ~mask) | value);
    }
  }
}

TEST(PatchedCorpus, AudioAcceptanceRules) {
  struct Case {
    const char* what;
    const char* file;
    size_t frame_size;
    int data_byte;
    uint8_t mask, value;
    size_t length;  // given to the call
    int32_t result;
    uint32_t channels;
  };
  const Case cases[] = {
      {"as written (emphasis off, time constant 0)", "dv25_pal_420_4x3", 144000, 0, 0, 0, 144000, 0, 2},
      {"emphasis on without its time constant", "dv25_pal_420_4x3", 144000, 4, 0x80, 0x00, 144000, 1, 0},
      {"reserved sampling frequency", "dv25_ntsc_411_4x3", 120000, 4, 0x38, 0x18, 120000, 1, 0},
      {"32 kHz", "dv25_ntsc_411_4x3", 120000, 4, 0x38, 0x10, 120000, 0, 2},
      {"frame ends inside its second channel", "dv50_pal_4x3", 288000, 0, 0, 0, 287999, 1, 0},
      {"both channels of 50 Mb/s", "dv50_pal_4x3", 288000, 0, 0, 0, 288000, 0, 2},
  };
  for (const auto& c : cases) {
    auto frame = first_frame(c.file, c.frame_size);
    if (c.data_byte) patch_source_packs(frame, c.data_byte, c.mask, c.value);
    DVInfoEx ex{};
    ex.size = sizeof(ex);
    DVAudioInfoEx audio{};
    audio.size = sizeof(audio);
    EXPECT_EQ(DVGetInfoEx(frame.data(), static_cast<int32_t>(c.length), &ex, &audio, nullptr), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(audio.channels, c.channels) << c.what;
    }
    EXPECT_EQ(ex.width, 720u) << c.what;  // the video fields are written either way
  }
  // The second DIF channel numbered like the first breaks the channel order.
  auto frame = first_frame("dv50_pal_4x3", 288000);
  frame[144000 + 1] &= ~0x08;
  DVInfoEx ex{};
  ex.size = sizeof(ex);
  DVAudioInfoEx audio{};
  audio.size = sizeof(audio);
  EXPECT_EQ(DVGetInfoEx(frame.data(), 288000, &ex, &audio, nullptr), 1);
  EXPECT_EQ(DVGetInfoEx(frame.data(), 288000, &ex, nullptr, nullptr), 0);
}

}  // namespace
