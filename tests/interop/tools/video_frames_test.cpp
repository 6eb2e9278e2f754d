// The frames a video file's tally counts, against ffprobe's count of the
// frames it decodes, for each kind of DV and MPEG-2 video the hosts take.
#include "tools/video_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

namespace {

TEST(VideoFileTallyCorpus, CountsTheFramesFfprobeDecodes) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  const char* files[] = {
      "dv/dv25_pal_420_4x3.dv",    "dv/dv25_ntsc_411_il.dv",     "dv/dv50_pal_4x3.dv",
      "dv/dv50_ntsc_16x9.dv",      "dv/dvhd_1080i50.dv",         "dv/dvhd_1080i5994.dv",
      "dv/dvhd_720p50.dv",         "dv/dvhd_720p5994.dv",        "mpeg2/422p_hl_1080i25.m2v",
      "mpeg2/mp_hl_1080i2997.m2v", "mpeg2/422p_hl_720p5994.m2v", "mpeg2/mp_hl_720p50.m2v",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = test::corpus_path(file);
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
  }
}

}  // namespace
