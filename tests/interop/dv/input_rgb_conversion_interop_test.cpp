// Our RGB conversion against FFmpeg's BT.601 scaler on a test pattern: the
// 50 Mb/s fetch keeps full 4:2:2 rows, so luma and the pair-averaged chroma
// compare sample for sample with FFmpeg's yuv422p.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dv/input/input_converters.h"
#include "tests/common/test_support.h"

namespace {

// FFmpeg renders one pattern frame to packed BGR and then converts that same file to planar YUV,
// so both conversions start from identical bytes. The converter under test is asked for the
// picture in 16x8 areas, and each fetched sample is compared with the reference plane sample at
// the same position. Maxima and integer sums build up in one pass; means are derived from them
// before the limits are checked.
constexpr uint32_t kRgbWidth = 720, kHeight = 576;

struct Difference {
  int max = 0;
  double mean = 0;
};

TEST(InputRgbConversion, FiftyMbpsFetchMatchesFfmpegBt601) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  const std::string rgb = dir + "/testsrc2.bgr", yuv = dir + "/testsrc2.yuv";
  ASSERT_EQ(test::run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 "
                              "-frames:v 1 -fflags +bitexact -pix_fmt bgr24 -f rawvideo " +
                              test::shell_quote(rgb))
                .exit_code,
            0);
  ASSERT_EQ(test::run_command("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 720x576 -i " +
                              test::shell_quote(rgb) +
                              " -vf scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+bitexact"
                              " -pix_fmt yuv422p -f rawvideo " +
                              test::shell_quote(yuv))
                .exit_code,
            0);
  const std::vector<uint8_t> source = test::read_file(rgb);
  const std::vector<uint8_t> reference = test::read_file(yuv);
  ASSERT_EQ(source.size(), kRgbWidth * kHeight * 3);
  // A full luma plane and two half-width chroma planes: 414720 + 2 * 207360 = 829440 bytes. The
  // plane pointers below depend on this exact size.
  ASSERT_EQ(reference.size(), kRgbWidth * kHeight * 2);
  const uint8_t* ref_y = reference.data();
  const uint8_t* ref_cb = ref_y + kRgbWidth * kHeight;
  const uint8_t* ref_cr = ref_cb + kRgbWidth * kHeight / 2;

  DVInputConverter* conv = dv_create_input_converter_bgr3(0, 4);
  ASSERT_NE(conv, nullptr);
  ASSERT_EQ(conv->configure(conv, source.data(), kRgbWidth * 3, kRgbWidth, kHeight), 0u);
  Difference luma, chroma;
  long luma_sum = 0, chroma_sum = 0;
  DVMacroblock mb;
  // 720 / 16 = 45 and 576 / 8 = 72, so the steps cover the picture exactly, with no partial areas
  // at the edges.
  for (uint32_t y = 0; y < kHeight; y += 8) {
    for (uint32_t x = 0; x < kRgbWidth; x += 16) {
      conv->fetch_macroblock(conv, x, y, &mb);
      for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 16; ++c) {
          // Two 8x8 blocks lie side by side: column 11 of row 2 is sample 19 of kDVBlockY2.
          const int ours = mb.block[c < 8 ? kDVBlockY0 : kDVBlockY2][8 * r + c % 8];
          const int d = std::abs(ours - ref_y[(y + r) * kRgbWidth + x + c]);
          luma.max = std::max(luma.max, d);
          luma_sum += d;
        }
        for (uint32_t j = 0; j < 8; ++j) {
          // One chroma sample spans two pixels, so x = 16, j = 3 lands in chroma column 11.
          const size_t at = (y + r) * (kRgbWidth / 2) + x / 2 + j;
          for (const auto& [ours, ref] : {std::pair{mb.block[kDVBlockCb][8 * r + j], ref_cb[at]},
                                          std::pair{mb.block[kDVBlockCr][8 * r + j], ref_cr[at]}}) {
            const int d = std::abs(ours - ref);
            chroma.max = std::max(chroma.max, d);
            chroma_sum += d;
          }
        }
      }
    }
  }
  conv->destroy(conv);
  luma.mean = static_cast<double>(luma_sum) / (kRgbWidth * kHeight);
  // Cb and Cr each hold half as many samples as luma, so together they share its divisor.
  chroma.mean = static_cast<double>(chroma_sum) / (kRgbWidth * kHeight);
  RecordProperty("luma_max", luma.max);
  RecordProperty("chroma_max", chroma.max);
  std::printf("luma: max %d, mean %.4f; chroma: max %d, mean %.4f\n", luma.max, luma.mean, chroma.max,
              chroma.mean);
  EXPECT_LE(luma.max, 1);
  EXPECT_LE(chroma.max, 1);
  // With no difference above 1, the mean is the share of samples that differ: fewer than a quarter
  // may.
  EXPECT_LT(luma.mean, 0.25);
  EXPECT_LT(chroma.mean, 0.25);
}

}  // namespace
