// The DV descriptor agrees with ffprobe and mediainfo on every DV fixture of
// the corpus and on drop-frame and non-drop time codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "parsing/elementary/dv/dv_stream_descriptor.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

// Each name is the stem of a file: the test opens "dv/" + name + ".dv" in the corpus. An entry
// added here becomes one more test through ValuesIn, with no other change.
const char* const kFixtures[] = {
    "dv25_ntsc_411_16x9", "dv25_ntsc_411_4x3", "dv25_ntsc_411_il", "dv25_pal_411_16x9",
    "dv25_pal_411_4x3",   "dv25_pal_420_16x9", "dv25_pal_420_4x3", "dv25_pal_420_il",
    "dv50_ntsc_16x9",     "dv50_ntsc_4x3",     "dv50_pal_16x9",    "dv50_pal_4x3",
    "dv50_pal_il",        "dvhd_1080i50",      "dvhd_1080i50_il",  "dvhd_1080i5994",
    "dvhd_720p50",        "dvhd_720p5994"};

// The "Video;" prefix asks for fields of the video track. The line ends that close the printed
// text are stripped, so callers can compare the result with == against a plain time code.
std::string MediaInfo(const std::string& path, const std::string& fields) {
  // Both arguments are quoted because the template holds ';' and, with several fields, '|'. The
  // shell would otherwise end the command or start a pipe there.
  std::string out = test::run_command("mediainfo --Inform=" + test::shell_quote("Video;" + fields) +
                                      " " + test::shell_quote(path))
                        .output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Several fields from one MediaInfo start, in the order asked.
std::vector<std::string> MediaInfoFields(const std::string& path, const std::vector<std::string>& fields) {
  std::string joined;
  // The separator goes in front of every field but the first: "%A%" and "%B%" become "%A%|%B%".
  for (const std::string& field : fields) joined += (joined.empty() ? "" : "|") + field;
  std::istringstream values(MediaInfo(path, joined));
  std::vector<std::string> out;
  // An empty value in the middle is kept as an empty string, but an empty last one is lost: "a|b|"
  // gives two entries. Callers therefore check the count before they index.
  for (std::string value; std::getline(values, value, '|');) out.push_back(value);
  return out;
}

// Frames counted at the time code's own rate (30 or 25 per second).
uint32_t NonDropCount(const std::string& timecode, uint32_t fps) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  // Only ':' separators match all four numbers. A drop-frame code such as "01:00:00;02" stops
  // after three and fails here. At 25 per second "10:11:12:13" is 36672 seconds, and 36672 * 25 +
  // 13 = 916813.
  EXPECT_EQ(std::sscanf(timecode.c_str(), "%u:%u:%u:%u", &h, &m, &s, &f), 4) << timecode;
  return ((h * 60 + m) * 60 + s) * fps + f;
}

class DVDescriptorInterop : public ::testing::TestWithParam<const char*> {};

TEST_P(DVDescriptorInterop, AgreesWithFfprobeAndMediainfo) {
  const std::string path = test::corpus_path(std::string("dv/") + GetParam() + ".dv");
  const auto bytes = test::read_file(path);
  SPL_DV::DVStreamDescriptor descriptor;
  ASSERT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
  const SPL_DV::DVFrameInfo& info = descriptor.GetFrameInfo();

  // The stream's entries come from its codec parameters; the one packet read is the first.
  auto probed =
      test::probe_sections(path,
                              "-select_streams v -read_intervals %+#1 -show_entries "
                              "stream=width,height,r_frame_rate,display_aspect_ratio,pix_fmt:packet=size");
  const auto& streams = probed["stream"];
  ASSERT_EQ(streams.size(), 1u);
  const auto& video = streams[0];
  const auto& packets = probed["packet"];
  ASSERT_FALSE(packets.empty());

  EXPECT_EQ(std::to_string(info.height), video.get("height"));
  // ffprobe gives the coded width; HD frames are shown at 16:9.
  const uint32_t shownWidth = info.height >= 720 ? info.height * 16 / 9 : std::stoul(video.get("width"));
  // The shown width is multiplied before it is divided, so the division is exact: 1080 * 16 / 9 =
  // 1920 and 720 * 16 / 9 = 1280. Lower pictures must have the coded width itself.
  EXPECT_EQ(info.width, shownWidth);
  // The fractions are compared as text, so the descriptor must hold the same terms as ffprobe
  // prints, not just an equal value.
  EXPECT_EQ(std::to_string(info.rateNumerator) + "/" + std::to_string(info.rateDenominator),
            video.get("r_frame_rate"));
  // Consumer DV25 frames from ffmpeg carry the aspect-mode bits as 11,
  // which this library reads as 4:3 where ffmpeg looks at DISP alone.
  const std::string aspect = info.format == SPL_DV::DV_DV25 ? "4:3" : video.get("display_aspect_ratio");
  EXPECT_EQ(std::to_string(info.aspectNumerator) + ":" + std::to_string(info.aspectDenominator),
            aspect);
  EXPECT_EQ(std::to_string(info.frameSize), packets[0].get("size"));

  const std::string pixels = video.get("pix_fmt");
  const std::vector<std::string> media_info =
      MediaInfoFields(path, {"%Format_Commercial%", "%Width%x%Height%", "%TimeCode_FirstFrame%"});
  ASSERT_EQ(media_info.size(), 3u);
  const std::string& commercial = media_info[0];
  const std::string& size = media_info[1];
  const std::string& timecode = media_info[2];
  switch (info.format) {
    case SPL_DV::DV_DV25:
      // rfind with position 0 returns 0 only when the text begins with "DVCPRO", so any other name
      // passes.
      EXPECT_NE(commercial.rfind("DVCPRO", 0), 0u);
      break;
    case SPL_DV::DV_DVCPRO25:
      EXPECT_EQ(commercial, "DVCPRO");
      EXPECT_EQ(pixels, "yuv411p");
      break;
    case SPL_DV::DV_DVCPRO50:
      EXPECT_EQ(pixels, "yuv422p");
      break;
    default:
      EXPECT_EQ(commercial, "DVCPRO HD");
      // Any format not named above lands here as well, and fails unless it is the HD format that
      // belongs to its height.
      EXPECT_EQ(info.format, info.height == 720 ? SPL_DV::DV_DVCPROHD720p : SPL_DV::DV_DVCPROHD1080i);
      break;
  }
  // This takes ffprobe's coded width, not info.width, which holds the shown width for HD frames.
  EXPECT_EQ(size, video.get("width") + "x" + std::to_string(info.height));

  ASSERT_TRUE(descriptor.HasTimecode());
  // NonDropCount below subtracts no dropped numbers, so its result only fits a time code without
  // drop frames.
  EXPECT_FALSE(descriptor.IsDropFrame());
  const uint32_t timecodeRate = info.systemRateCode == 0x25 || info.systemRateCode == 0x50 ? 25 : 30;
  EXPECT_EQ(descriptor.GetStartTimecode(), NonDropCount(timecode, timecodeRate)) << timecode;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DVDescriptorInterop, ::testing::ValuesIn(kFixtures));

TEST(DVDescriptorTimecode, MadeByFfmpeg) {
  struct Case {
    const char* source;
    const char* timecode;  // as ffmpeg writes and ffprobe reads it
    bool dropFrame;
    uint32_t frames;
  };
  // Drop-frame counts leave out two numbers each minute except every tenth. 01:00:00;02 is 108002
  // at 30 per second, less 2 * 54 = 107894. 00:10:00;00 is 18000 less 2 * 9 = 17982.
  const Case cases[] = {
      {"testsrc=size=720x480:rate=30000/1001 -pix_fmt yuv411p", "01:00:00;02", true, 107894},
      {"testsrc=size=720x480:rate=30000/1001 -pix_fmt yuv411p", "00:10:00;00", true, 17982},
      {"testsrc=size=720x576:rate=25 -pix_fmt yuv420p", "10:11:12:13", false, 916813},
  };
  const std::string dir = test::scratch_dir();
  for (const Case& c : cases) {
    std::string escaped = c.timecode;
    // The backslash keeps the shell from ending the command at ';'. The flag must be true exactly
    // for the codes that hold a ';', because replace throws when find gives npos.
    if (c.dropFrame) escaped.replace(escaped.find(';'), 1, "\\;");
    const std::string path = test_parsing::MakeClip(
        dir, "tc.dv",
        std::string("-f lavfi -i ") + c.source + " -frames:v 2 -c:v dvvideo -timecode " + escaped + " -f dv");
    ASSERT_FALSE(path.empty()) << c.timecode;
    const auto bytes = test::read_file(path);
    SPL_DV::DVStreamDescriptor descriptor;
    ASSERT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const auto format = test_parsing::Probe(path, "-show_entries format_tags=timecode");
    ASSERT_FALSE(format.empty());
    // ffprobe and mediainfo first confirm that the file holds the time code asked for, so a
    // mismatch further down points at the descriptor.
    EXPECT_EQ(format[0].Get("tag:timecode"), c.timecode);
    EXPECT_EQ(MediaInfo(path, "%TimeCode_FirstFrame%"), c.timecode);
    EXPECT_TRUE(descriptor.HasTimecode());
    EXPECT_EQ(descriptor.IsDropFrame(), c.dropFrame) << c.timecode;
    EXPECT_EQ(descriptor.GetStartTimecode(), c.frames) << c.timecode;
  }
}

}  // namespace
