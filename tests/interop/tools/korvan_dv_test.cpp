// korvan-dv against ffmpeg: `info` agrees with ffprobe on the corpus, ffmpeg
// reads the Y4M it decodes to and the DV it encodes, with sane PSNR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/interop/tools/host_tools.h"

namespace {

// Runs korvan-dv as a child process and judges it by its exit code, its printed text, the size of
// its files and what ffmpeg and ffprobe make of the same files. The tests call it through
// korvan(), then compare fields from parse_info() and probe() as strings, or take a luma PSNR
// where pictures can only be close. Inputs are corpus clips, pictures ffmpeg generates, and files
// cut short or filled with junk. Tests that need ffmpeg skip themselves where it is missing; the
// others run without it.
const std::string kTool = std::string(TEST_BINARY_DIR) + "/tools/korvan-dv";

using tools_test::have_ffmpeg;
using tools_test::q;

// The first video and the first audio stream as ffprobe reports them,
// frames counted, from one ffprobe run: entry name -> value; empty where
// there is no such stream.
struct ProbedStreams {
  // The tests read these with operator[], so an entry ffprobe did not report comes back as an
  // empty string and fails the comparison instead of ending the test.
  std::map<std::string, std::string> video, audio;
};

// -count_frames makes ffprobe read the streams through, which is what fills nb_read_frames;
// without it there is no frame count to compare.
ProbedStreams probe(const std::string& file) {
  ProbedStreams first;
  auto probed = test::probe_sections(file, "-count_frames -show_entries stream");
  for (const test::ProbeEntries& stream : probed["stream"]) {
    const std::string kind = stream.get("codec_type");
    // The empty() test keeps the first stream of each kind, so later streams of that kind do not
    // overwrite it.
    if (kind == "video" && first.video.empty()) first.video = stream.values;
    if (kind == "audio" && first.audio.empty()) first.audio = stream.values;
  }
  return first;
}

// Luma PSNR of ffmpeg's decoding of `a` against `b`, both scaled to `size` ("WxH").
double luma_psnr(const std::string& a, const std::string& b, std::string size) {
  // ffmpeg's scale filter takes "720:576" here, not "720x576". The string is passed by value so
  // that it can be edited; it must contain an 'x'.
  size[size.find('x')] = ':';
  // The psnr filter needs both inputs in the same size and pixel format, so one chain is applied
  // to each of them.
  const std::string scale = "scale=" + size + ",format=yuv422p";
  // ffmpeg logs the PSNR summary at info level on stderr, hence "-v info" and the redirection; "-f
  // null -" throws the pictures away.
  const auto result =
      test::run_command("ffmpeg -nostdin -v info -i " + q(a) + " -i " + q(b) + " -lavfi '[0:v]" + scale +
                        "[a];[1:v]" + scale + "[b];[a][b]psnr' -f null - 2>&1");
  const size_t at = result.output.find("PSNR y:");
  // With no summary, as after a failed ffmpeg run, the result is 0 dB, which is below the floor of
  // every caller.
  if (at == std::string::npos) return 0.0;
  const std::string value = result.output.substr(at + 7, 3);
  // Identical pictures give "inf", returned as a finite 99 dB. Otherwise atof stops at the space
  // after the figure, so "PSNR y:45.12 u:..." gives 45.12.
  return value == "inf" ? 99.0 : std::atof(result.output.c_str() + at + 7);
}

// The summary `korvan-dv info` prints.
struct InfoSummary {
  unsigned long long frames = 0, frame_bytes = 0;
  unsigned width = 0, height = 0;
  // Kept in ffprobe's own spelling, such as "30000/1001" and "16:9", so that they compare as plain
  // strings; audio is the whole text after the label.
  std::string rate, aspect, scan, audio;
};

// Finds the three parts of the summary by their fixed labels, then scans the figures from there.
// Returns false when a label or a figure is missing; `info` may then be partly filled, so callers
// must check the result first.
bool parse_info(const std::string& text, InfoSummary* info) {
  const size_t input = text.find("', DV, ");
  const size_t video = text.find("\n  Video: ");
  const size_t audio = text.find("\n  Audio: ");
  if (input == std::string::npos || video == std::string::npos || audio == std::string::npos) return false;
  // Scanning starts at the quote that closes the file name, so digits in the path cannot be taken
  // for the frame count.
  if (std::sscanf(text.c_str() + input, "', DV, %llu frames of %llu bytes", &info->frames,
                  &info->frame_bytes) != 2)
    return false;
  const size_t picture = text.find(", ", video);  // after the kind
  unsigned rate_numerator = 0, rate_denominator = 0, aspect_numerator = 0, aspect_denominator = 0;
  char scan[32] = {};
  // Seven conversions are stored: width, height, two for the rate, two for the aspect and the scan
  // word. %*f skips the decimal rate and is not counted. %31s leaves room for the terminating zero
  // in scan[32].
  if (std::sscanf(text.c_str() + picture, ", %ux%u, %*f fps (%u/%u), DAR %u:%u, %31s", &info->width,
                  &info->height, &rate_numerator, &rate_denominator, &aspect_numerator, &aspect_denominator,
                  scan) != 7)
    return false;
  info->rate = std::to_string(rate_numerator) + "/" + std::to_string(rate_denominator);
  info->aspect = std::to_string(aspect_numerator) + ":" + std::to_string(aspect_denominator);
  info->scan = scan;
  // "\n  Audio: " is 10 characters long, so the text starts at audio + 10 and runs to the end of
  // that line.
  info->audio = text.substr(audio + 10, text.find('\n', audio + 10) - (audio + 10));
  return true;
}

// The arguments go to a shell as they are, so callers quote paths with q(). stderr is merged into
// the output, which lets tests look for error texts and check that warnings come before the
// closing line.
test::CommandResult korvan(const std::string& arguments) {
  return test::run_command(kTool + " " + arguments + " 2>&1");
}

// ---- info ----

class KorvanDvInfoTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KorvanDvInfoTest, AgreesWithFfprobe) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string file = test::corpus_path(std::string("dv/") + GetParam() + ".dv");
  const auto result = korvan("info " + q(file));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  InfoSummary info;
  ASSERT_TRUE(parse_info(result.output, &info)) << result.output;
  auto [video, audio] = probe(file);
  EXPECT_EQ(std::to_string(info.frames), video["nb_read_frames"]);
  // Frames times bytes a frame must give the file's exact size, so a wrong frame length shows even
  // when the count is right.
  EXPECT_EQ(info.frames * info.frame_bytes, std::filesystem::file_size(file));
  // ffprobe gives DVCPRO HD's coded width (960, 1280, 1440); korvan-dv the picture's.
  const bool hd = info.height == 720 || info.height == 1080;
  if (!hd) {
    EXPECT_EQ(std::to_string(info.width), video["width"]);
  }
  EXPECT_EQ(std::to_string(info.height), video["height"]);
  EXPECT_EQ(info.rate, video["r_frame_rate"]);
  EXPECT_EQ(info.aspect, video["display_aspect_ratio"]);
  // Of the corpus clips listed below, only the 720-line ones are progressive.
  EXPECT_EQ(info.scan, info.height == 720 ? "progressive" : "interlaced");
  // Builds the line expected from ffprobe's figures, in the form "48000 Hz, 2 channels, 16 bits";
  // a clip with no audio stream must print "none".
  EXPECT_EQ(info.audio, audio.empty()
                            ? "none"
                            : audio["sample_rate"] + " Hz, " + audio["channels"] + " channels, 16 bits");
}

INSTANTIATE_TEST_SUITE_P(Corpus, KorvanDvInfoTest,
                         ::testing::Values("dv25_pal_420_4x3", "dv25_pal_411_16x9", "dv25_ntsc_411_4x3",
                                           "dv50_pal_16x9", "dv50_ntsc_4x3", "dvhd_720p50", "dvhd_720p5994",
                                           "dvhd_1080i50", "dvhd_1080i5994"));

TEST(KorvanDvInfo, PerFrameLinesAndRefusals) {
  const std::string file = test::corpus_path("dv/dv50_pal_4x3.dv");
  const auto frames = korvan("info --frames " + q(file));
  ASSERT_EQ(frames.exit_code, 0);
  // rfind with position 0 matches only at the start of the output, so this is a prefix test. It
  // stops at "audio: " and leaves the audio text unchecked.
  EXPECT_EQ(
      frames.output.rfind("frame 1: DV50 4:2:2, 720x576, 25 fps (25/1), DAR 4:3, interlaced | audio: ", 0),
      0u)
      << frames.output;
  // The clip has four frames: the last line must be number 4, and a fifth must not appear.
  EXPECT_NE(frames.output.find("\nframe 4: "), std::string::npos);
  EXPECT_EQ(frames.output.find("\nframe 5: "), std::string::npos) << "counted from 1";

  const std::string dir = test::scratch_dir();
  // 200,000 bytes is more than a whole 144,000-byte PAL DV25 frame, so the file is not simply too
  // short to hold one.
  test::write_file(dir + "/junk.dv", std::vector<uint8_t>(200000, 0x55));
  const auto junk = korvan("info " + q(dir + "/junk.dv"));
  EXPECT_EQ(junk.exit_code, 1);
  EXPECT_NE(junk.output.find("not a DV file"), std::string::npos) << junk.output;
  // A missing file argument and an unknown FOURCC must both end with exit code 1.
  EXPECT_EQ(korvan("info").exit_code, 1);
  EXPECT_EQ(korvan("decode " + q(file) + " out.raw --fourcc NOPE").exit_code, 1);
}

// ---- decode ----

struct DecodeCase {
  // Name in the corpus's dv directory, without the extension.
  const char* file;
  // Extra command-line options; an empty string means the defaults and also selects the stricter
  // PSNR floor.
  const char* size_option;
  const char* size;  // of the decoded picture
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in its messages,
// so it must stay in the same namespace as DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.file << (*c.size_option != '\0' ? " " : "") << c.size_option;
}

class KorvanDvDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KorvanDvDecodeTest, FfmpegReadsTheY4mAndItMatchesFfmpegsDecoding) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const DecodeCase& c = GetParam();
  const std::string file = test::corpus_path(std::string("dv/") + c.file + ".dv");
  const std::string out = test::scratch_dir() + "/out.y4m";
  const auto result = korvan("decode " + q(file) + " " + q(out) + " " + c.size_option);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find(" fps\n"), std::string::npos) << "closing figure: " << result.output;
  auto decoded = probe(out).video;
  EXPECT_EQ(decoded["width"] + "x" + decoded["height"], c.size);
  EXPECT_EQ(decoded["pix_fmt"], "yuv422p");
  EXPECT_EQ(decoded["nb_read_frames"], probe(file).video["nb_read_frames"]);
  // Both sides are brought to the size korvan-dv decoded to, so with "--size half" ffmpeg's full
  // picture is scaled down to 360x240 before the comparison.
  const double psnr = luma_psnr(out, file, c.size);
  std::printf("%s %s: luma PSNR against ffmpeg %.2f dB\n", c.file, c.size_option, psnr);
  // With "--size half" or "wide" two different scalers are compared, which costs PSNR. The 30 dB
  // floor goes by the presence of options, so it covers the YUY2 case as well.
  EXPECT_GE(psnr, std::string(c.size_option).empty() ? 45.0 : 30.0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, KorvanDvDecodeTest,
                         ::testing::Values(DecodeCase{"dv25_pal_420_4x3", "", "720x576"},
                                           DecodeCase{"dv25_ntsc_411_16x9", "", "720x480"},
                                           DecodeCase{"dv50_pal_4x3", "--fourcc YUY2 --threads 1", "720x576"},
                                           DecodeCase{"dv50_ntsc_4x3", "--size half", "360x240"},
                                           DecodeCase{"dvhd_720p50", "--size wide --threads 2", "1280x720"},
                                           DecodeCase{"dvhd_1080i5994", "--size wide", "1920x1080"}));

TEST(KorvanDvDecode, RawFramesHaveTheFormatsSizeAndY4mNeedsPlanarCompatibleYuv) {
  const std::string file = test::corpus_path("dv/dv25_pal_420_4x3.dv");
  const std::string dir = test::scratch_dir();
  struct {
    const char* options;
    // Bytes of one decoded picture: width times height times the bytes a pixel of the FOURCC.
    uintmax_t frame_bytes;
  } cases[] = {{"--fourcc BGR3", 720 * 576 * 3},
               {"--fourcc BGRA --size half", 360 * 288 * 4},
               {"--fourcc R565", 720 * 576 * 2},
               {"--fourcc VUYA", 720 * 576 * 4}};
  for (const auto& c : cases) {
    // Each case writes the same out.raw, so -y is needed to replace the one before.
    const auto result = korvan("decode -q -y " + q(file) + " " + q(dir + "/out.raw") + " " + c.options);
    ASSERT_EQ(result.exit_code, 0) << c.options << result.output;
    // The clip has four frames and raw output has no headers: BGR3 gives 4 * 720 * 576 * 3 =
    // 4,976,640 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir + "/out.raw"), 4 * c.frame_bytes) << c.options;
  }
  const auto refused = korvan("decode " + q(file) + " " + q(dir + "/out.y4m") + " --fourcc BGRA");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("Y4M output needs a 4:2:2 YUV FOURCC"), std::string::npos) << refused.output;
  // out.raw exists by now; -y rules that out as the reason for the refusal.
  EXPECT_EQ(korvan("decode " + q(file) + " " + q(dir + "/out.raw") + " --size wide -y").exit_code, 1);

  // A cut last frame is reported, not silently dropped.
  auto bytes = test::read_file(file);
  // One whole PAL DV25 frame of 144,000 bytes and half of a second: one frame must be decoded and
  // 72,000 bytes reported as left over.
  bytes.resize(144000 + 72000);
  test::write_file(dir + "/cut.dv", bytes);
  const auto cut = korvan("decode -q " + q(dir + "/cut.dv") + " " + q(dir + "/cut.raw"));
  EXPECT_EQ(cut.exit_code, 0);
  const size_t warning = cut.output.find("warning: 72000 bytes after the last whole frame were left out");
  EXPECT_NE(warning, std::string::npos) << cut.output;
  EXPECT_LT(warning, cut.output.find("korvan-dv: decoded 1 frame in ")) << "warnings before the closing line";
  // Only the whole frame is written, in the default raw format of two bytes a pixel: 829,440
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(dir + "/cut.raw"), 720u * 576 * 2);
}

// ---- encode ----

struct EncodeCase {
  // Must begin with "size=WxH:", because the test cuts the picture size out by position.
  const char* source;  // ffmpeg lavfi source
  const char* pix_fmt;
  const char* options;
  // What ffprobe reports of the result.
  const char* size;
  // Follows from the DV type and system, not from the source's pix_fmt: the first case feeds 4:2:2
  // and expects 4:2:0.
  const char* coded_pix_fmt;
  const char* aspect;
};

void PrintTo(const EncodeCase& c, std::ostream* out) {
  *out << c.source << " " << c.pix_fmt << (*c.options != '\0' ? " " : "") << c.options;
}

class KorvanDvEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(KorvanDvEncodeTest, FfmpegDecodesWhatItEncodesFromY4m) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const EncodeCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string source = dir + "/in.y4m", out = dir + "/out.dv";
  ASSERT_EQ(test::run_command(std::string("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=") + c.source +
                              " -frames:v 3 -pix_fmt " + c.pix_fmt + " -fflags +bitexact " + q(source))
                .exit_code,
            0);
  const auto result = korvan("encode " + q(source) + " " + q(out) + " " + c.options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("korvan-dv: encoded 3 frames in "), std::string::npos) << result.output;
  auto encoded = probe(out).video;
  // This is the coded size, which for DVCPRO HD is narrower than the picture: a 1280x720 source is
  // stored as 960x720.
  EXPECT_EQ(encoded["width"] + "x" + encoded["height"], c.size);
  EXPECT_EQ(encoded["pix_fmt"], c.coded_pix_fmt);
  EXPECT_EQ(encoded["display_aspect_ratio"], c.aspect);
  EXPECT_EQ(encoded["nb_read_frames"], "3");
  const std::string lavfi = c.source;
  // For "size=720x576:rate=25" the colon is at 12, so 12 - 5 = 7 characters from position 5 give
  // "720x576".
  const std::string source_size = lavfi.substr(5, lavfi.find(':') - 5);  // "size=WxH:..."
  // Scaling to the source's size stretches the narrower DVCPRO HD pictures back before they are
  // compared.
  const double psnr = luma_psnr(out, source, source_size);
  std::printf("%s %s: luma PSNR %.2f dB\n", c.source, c.options, psnr);
  EXPECT_GE(psnr, 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, KorvanDvEncodeTest,
    ::testing::Values(
        EncodeCase{"size=720x576:rate=25", "yuv422p", "", "720x576", "yuv420p", "4:3"},
        EncodeCase{"size=720x576:rate=25", "yuv420p", "--type dvcpro --wide", "720x576", "yuv411p", "16:9"},
        EncodeCase{"size=720x480:rate=30000/1001", "yuv420p", "--threads 1", "720x480", "yuv411p", "4:3"},
        EncodeCase{"size=720x576:rate=25", "yuv422p", "--type dv50 --single-pass", "720x576", "yuv422p",
                   "4:3"},
        EncodeCase{"size=1280x720:rate=50", "yuv422p", "--type dvhd", "960x720", "yuv422p", "16:9"},
        EncodeCase{"size=1920x1080:rate=30000/1001", "yuv422p", "--type dvhd", "1280x1080", "yuv422p",
                   "16:9"}));

// Per-frame luma PSNR of ffmpeg's decoding of `a` against `b`, both scaled
// to `size` ("WxH"): one figure a frame.
std::vector<double> luma_psnr_by_frame(const std::string& a, const std::string& b, std::string size,
                                       const std::string& dir) {
  size[size.find('x')] = ':';
  const std::string scale = "scale=" + size + ",format=yuv422p";
  const std::string stats = dir + "/psnr.txt";
  // The exit code is not looked at here; callers assert the number of figures returned before they
  // index them.
  test::run_command("ffmpeg -nostdin -v error -i " + q(a) + " -i " + q(b) + " -lavfi '[0:v]" + scale +
                    "[a];[1:v]" + scale + "[b];[a][b]psnr=stats_file=" + stats + "' -f null -");
  std::vector<double> frames;
  const std::vector<uint8_t> bytes = test::read_file(stats);
  const std::string text(bytes.begin(), bytes.end());
  // Each frame's line in the stats file has one "psnr_y:" field, 7 characters long, with its
  // figure straight after; "inf" becomes 99 as in luma_psnr().
  for (size_t at = text.find("psnr_y:"); at != std::string::npos; at = text.find("psnr_y:", at + 1))
    frames.push_back(text.compare(at + 7, 3, "inf") == 0 ? 99.0 : std::atof(text.c_str() + at + 7));
  return frames;
}

// 720-line DVCPRO HD is coded in pairs of frames: the first of each pair in
// DIF channels 0 and 1 (ID byte 1 bit 2 set), the second in channels 2 and 3
// (bit 2 clear), every DIF block ID as ffmpeg's own pairs have it; ffmpeg
// and the library decode every frame of an odd count back to its picture.
TEST(KorvanDvEncode, Frames720LineAlternateBetweenTheChannelPairs) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const struct {
    const char* source;
    const char* threads;
    // A DIF block is 80 bytes, so 12 * 150 * 80 = 144,000 at 50 frames a second and 10 * 150 * 80
    // = 120,000 at 60000/1001.
    size_t channel_bytes;  // 12 or 10 DIF sequences of 150 blocks
  } cases[] = {
      {"size=1280x720:rate=50", "", 144000},
      {"size=960x720:rate=60000/1001", "--threads 1", 120000},
  };
  // Odd on purpose: the fifth frame opens a pair that has no second frame, and must still be
  // written and decoded.
  constexpr size_t kFrames = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string dir = test::scratch_dir();
    const std::string source = dir + "/in.y4m", out = dir + "/out.dv", theirs = dir + "/ffmpeg.dv";
    const std::string lavfi = std::string("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=") + c.source +
                              " -frames:v " + std::to_string(kFrames) +
                              " -pix_fmt yuv422p -fflags +bitexact ";
    ASSERT_EQ(test::run_command(lavfi + q(source)).exit_code, 0);
    // ffmpeg writes pairs only from one thread.
    ASSERT_EQ(test::run_command(lavfi + "-threads 1 -c:v dvvideo -s 960x720 -f dv " + q(theirs)).exit_code,
              0);
    const auto result = korvan("encode -q " + q(source) + " " + q(out) + " --type dvhd " + c.threads);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::vector<uint8_t> ours = test::read_file(out), reference = test::read_file(theirs);
    // Every frame takes two channels, the unpaired last one too: 5 * 2 * 144,000 = 1,440,000 bytes
    // in the first case.
    ASSERT_EQ(ours.size(), kFrames * 2 * c.channel_bytes);
    ASSERT_EQ(reference.size(), ours.size());
    size_t blocks_checked = 0;
    // Steps through the file one 80-byte DIF block at a time; the first three bytes of each are
    // its ID.
    for (size_t at = 0; at < ours.size(); at += 80) {
      const uint8_t* id = ours.data() + at;
      // The empty segments of 720-line frames are left unwritten.
      if (id[0] == 0 && id[1] == 0 && id[2] == 0) continue;
      // `channel` is 0 or 1 within the frame. At byte 432,000 of the first case, frame is 432,000
      // / 288,000 = 1 and channel is 3 % 2 = 1: the second frame's second channel.
      const size_t frame = at / (2 * c.channel_bytes), channel = at / c.channel_bytes % 2;
      const bool first_of_pair = frame % 2 == 0;
      // Bit 3 is the channel within the frame, bit 2 marks the first frame of a pair, and the two
      // low bits are set. First frames thus give 0x07 and 0x0F, second frames 0x03 and 0x0B.
      ASSERT_EQ(id[1] & 0x0F, (channel << 3) | (first_of_pair ? 0x04 : 0) | 0x03)
          << "frame " << frame + 1 << ", block at byte " << at;
      // Only the top three bits, the section type, are compared; the rest of this byte may differ
      // from ffmpeg's.
      ASSERT_EQ(id[0] >> 5, reference[at] >> 5) << "byte " << at;
      ASSERT_EQ(id[1], reference[at + 1]) << "byte " << at;
      ASSERT_EQ(id[2], reference[at + 2]) << "byte " << at;
      ++blocks_checked;
    }
    // Guards against a loop that skipped nearly everything: of the first case's 18,000 blocks,
    // more than 14,400 must have been compared.
    EXPECT_GT(blocks_checked, ours.size() / 80 * 8 / 10);

    EXPECT_EQ(probe(out).video["nb_read_frames"], std::to_string(kFrames));
    const std::vector<double> by_ffmpeg = luma_psnr_by_frame(out, source, "1280x720", dir);
    // An assertion, not an expectation, since the loop below indexes one figure for every frame.
    ASSERT_EQ(by_ffmpeg.size(), kFrames);
    // "--size wide" decodes to 1280x720, the size at which ffmpeg's decoding was measured too.
    const auto decoded = korvan("decode -q " + q(out) + " " + q(dir + "/back.y4m") + " --size wide");
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
    const std::vector<double> by_library = luma_psnr_by_frame(dir + "/back.y4m", source, "1280x720", dir);
    ASSERT_EQ(by_library.size(), kFrames);
    for (size_t frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame + 1));
      EXPECT_GE(by_ffmpeg[frame], 35.0);
      EXPECT_GE(by_library[frame], 35.0);
    }

    // The multiplexer takes both frames of every pair as they are.
    const auto muxed = test::run_command(std::string(TEST_BINARY_DIR) + "/tools/selvit-mux -y -p p2 -o " +
                                         q(dir + "/v.mxf") + " " + q(out) + " 2>&1");
    EXPECT_EQ(muxed.exit_code, 0) << muxed.output;
    EXPECT_EQ(muxed.output.find("warning"), std::string::npos) << muxed.output;
    EXPECT_NE(muxed.output.find("holds " + std::to_string(kFrames) + " frames"), std::string::npos)
        << muxed.output;
    // The file's video is checked against out.dv; there is no WAV, and -1 stands where an audio
    // check gives its channel.
    test::expect_file_bytes_true(dir + "/v.mxf", {out, "", -1});
  }
}

TEST(KorvanDvEncode, RawFramesRoundTripThroughAnRgbFourcc) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string file = test::corpus_path("dv/dv50_pal_4x3.dv");
  const std::string dir = test::scratch_dir();
  ASSERT_EQ(korvan("decode -q " + q(file) + " " + q(dir + "/frames.bgra") + " --fourcc BGRA").exit_code, 0);
  // Raw pictures carry no header, so the FOURCC, the size and the DV type all have to be given.
  const auto result = korvan("encode -q " + q(dir + "/frames.bgra") + " " + q(dir + "/again.dv") +
                             " --fourcc BGRA --size 720x576 --type dv50");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The same DV type and the same number of frames must give a file of the same length.
  EXPECT_EQ(std::filesystem::file_size(dir + "/again.dv"), std::filesystem::file_size(file));
  EXPECT_GE(luma_psnr(dir + "/again.dv", file, "720x576"), 35.0);

  // A picture cut short at the end is left out, said before the closing line.
  std::vector<uint8_t> pictures = test::read_file(dir + "/frames.bgra");
  // Four pictures of 1,658,880 bytes less 1,000 leave three whole ones and 1,657,880 bytes over,
  // the figure the warning must name.
  pictures.resize(pictures.size() - 1000);
  test::write_file(dir + "/cut.bgra", pictures);
  // again.dv is left from the first encoding, hence -y. A cut input still counts as success, with
  // exit code 0.
  const auto cut = korvan("encode -q -y " + q(dir + "/cut.bgra") + " " + q(dir + "/again.dv") +
                          " --fourcc BGRA --size 720x576 --type dv50");
  EXPECT_EQ(cut.exit_code, 0) << cut.output;
  const size_t warning = cut.output.find("warning: " + std::to_string(720 * 576 * 4 - 1000) +
                                         " bytes after the last whole picture were left out");
  EXPECT_NE(warning, std::string::npos) << cut.output;
  EXPECT_LT(warning, cut.output.find("korvan-dv: encoded 3 frames in ")) << cut.output;

  // Decode-only formats are refused; an empty input has no picture.
  EXPECT_EQ(
      korvan("encode " + q(dir + "/frames.bgra") + " " + q(dir + "/bad.dv") + " --fourcc R565 --size 720x576")
          .exit_code,
      1);
  test::write_file(dir + "/empty.uyvy", {});
  const auto empty =
      korvan("encode -q " + q(dir + "/empty.uyvy") + " " + q(dir + "/bad.dv") + " --size 720x576");
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.output.find("no whole picture"), std::string::npos) << empty.output;
  // The refused R565 run named the same output, so this covers both failures.
  EXPECT_FALSE(std::filesystem::exists(dir + "/bad.dv")) << "a failed run leaves no file";
}

}  // namespace
