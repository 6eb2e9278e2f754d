// The frames a video file's tally counts, against ffprobe's count of the
// frames it decodes, for each kind of DV and MPEG-2 video the hosts take.
#include "tools/video_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

namespace {

// The frames of a stream passed in pieces of an odd size, as a relay passes
// them.
uint64_t frames_passed(const std::string& path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  tools::VideoFrameCounter counter;
  constexpr size_t kPiece = 4099;
  for (size_t at = 0; at < bytes.size(); at += kPiece)
    counter.add(bytes.data() + at, std::min(kPiece, bytes.size() - at));
  counter.end();
  return counter.frames();
}

// Every kind of DV and MPEG-2 video the hosts take, and 720-line DVCPRO HD
// in pairs (every second frame in DIF channels 2 and 3, as ffmpeg writes it
// from one thread), whose channel 2 a 1080-line frame holds within it.
TEST(VideoFileTallyCorpus, CountsTheFramesFfprobeDecodes) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  const std::string dir = test::scratch_dir();
  for (const char* rate : {"50", "60000/1001"})
    ASSERT_EQ(
        test::run_command(std::string("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=960x720:rate=") +
                          rate + " -frames:v 7 -pix_fmt yuv422p -threads 1 -c:v dvvideo -f dv " +
                          tools_test::q(dir + (rate[0] == '5' ? "/pairs50.dv" : "/pairs5994.dv")))
            .exit_code,
        0);
  const std::string files[] = {
      test::corpus_path("dv/dv25_pal_420_4x3.dv"),
      test::corpus_path("dv/dv25_ntsc_411_il.dv"),
      test::corpus_path("dv/dv50_pal_4x3.dv"),
      test::corpus_path("dv/dv50_ntsc_16x9.dv"),
      test::corpus_path("dv/dvhd_1080i50.dv"),
      test::corpus_path("dv/dvhd_1080i5994.dv"),
      test::corpus_path("dv/dvhd_720p50.dv"),
      test::corpus_path("dv/dvhd_720p5994.dv"),
      dir + "/pairs50.dv",
      dir + "/pairs5994.dv",
      test::corpus_path("mpeg2/422p_hl_1080i25.m2v"),
      test::corpus_path("mpeg2/mp_hl_1080i2997.m2v"),
      test::corpus_path("mpeg2/422p_hl_720p5994.m2v"),
      test::corpus_path("mpeg2/mp_hl_720p50.m2v"),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const tools_test::ProbedVideo probed = tools_test::probe_video(path);
    const uint64_t frames = std::strtoull(probed.frames.c_str(), nullptr, 10);
    ASSERT_GT(frames, 0u);
    std::optional<tools::VideoFileTally> tally = tools::VideoFileTally::open(path);
    ASSERT_TRUE(tally);
    tally->count_to(UINT64_MAX, UINT64_MAX);
    const tools::VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_EQ(estimate.read, frames);
    EXPECT_EQ(estimate.total, frames);
    EXPECT_FALSE(estimate.total_approximate);
    EXPECT_NEAR(tally->frame_rate(), tools_test::frames_a_second(probed.rate), 1e-6) << probed.rate;
    EXPECT_EQ(frames_passed(path), frames);
  }
}

}  // namespace
