// Luma of real frames decoded block by block (DIF parsing, variable-length
// decoding, dequantisation, inverse transform) against FFmpeg's DV decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dv/decode/dequant.h"
#include "dv/core/dif_block.h"
#include "dv/core/placement.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"
#include "tests/common/test_support.h"

namespace {

// One clip of the comparison. The type picks the placement table and the block layout, and width
// and height must fit that table because decode_luma writes at its positions with no bounds check.
struct Case {
  const char* file;  // in the corpus; or made by `generate` when that is set
  uint32_t type;
  // Each sequence holds 27 groups of five macroblocks in 12000 bytes: 12 sequences give 1620
  // macroblocks, which is 720 x 576 in squares of 16.
  int width, height, sequences;
  const char* generate = nullptr;  // ffmpeg arguments that write a DV file
};

// Top-left corner of luma block i of a macroblock at (x, y).
std::pair<int, int> luma_block_origin(uint32_t type, uint32_t x, uint32_t y, int i) {
  // 720 is 22 times 32 plus 16, so the 4:1:1 column at x 704 has room for just 16 pixels and
  // stacks its blocks two by two: block 3 goes to (712, y + 8).
  const bool square = type == 0 || ((type == 2 || type == 3) && x == 704);
  if (square) return {int(x) + 8 * (i & 1), int(y) + 8 * (i >> 1)};
  if (type == 4 || type == 5) return {int(x) + 8 * (i >> 1), int(y)};  // blocks 0 and 2
  return {int(x) + 8 * i, int(y)};                                       // 4:1:1, 32 x 8
}

bool is_hd(uint32_t type) { return type >= 20; }

// Writes the luma blocks of one decoded DVCPRO HD macroblock: 16 x 16 with
// Y0 Y1 above Y2 Y3, lines of Y0/Y1 and Y2/Y3 interleaved in a field
// macroblock; the 1080-line bottom row holds 32 x 8 macroblocks.
void store_hd_luma(std::vector<uint8_t>& picture, int width, const DVMacroblockWork& w,
                   const uint8_t (&blocks)[4][64]) {
  // 1080 is 67 times 16 plus 8, so the row at y 1072 has eight lines left and its four blocks lie
  // side by side, whatever the DCT mode.
  const bool wide = w.y == 1072;
  // Block 0's mode decides the line order for all four blocks.
  const bool field = w.blocks[0].dct_mode == 1;
  for (int i = 0; i < 4; ++i) {
    for (int r = 0; r < 8; ++r) {
      int x = int(w.x) + 8 * (i & 1), y = int(w.y) + r;
      if (wide) {
        x = int(w.x) + 8 * i;
      } else if (field) {
        y = int(w.y) + 2 * r + (i >> 1);
      } else {
        y += 8 * (i >> 1);
      }
      for (int col = 0; col < 8; ++col) picture[size_t(y) * width + x + col] = blocks[i][8 * r + col];
    }
  }
}

// Decodes the first frame's luma into a width x height plane. The frame must hold sequences *
// 12000 bytes, which the test asserts before calling.
std::vector<uint8_t> decode_luma(const std::vector<uint8_t>& frame, const Case& c) {
  std::vector<uint8_t> picture(static_cast<size_t>(c.width) * c.height, 0);
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[c.type];
  const int blocks = is_hd(c.type) ? kDVBlocksHD : kDVBlocksSD;
  // Read in the HD branch alone; for SD types the choice has no effect.
  const DVHDWeightTable& hd = c.type < 36 ? dv_decoder_tables().hd720 : dv_decoder_tables().hd1080;
  DVMacroblockWork work[5];
  for (auto& w : work) dv_init_macroblock_work(w, blocks);
  for (int g = 0; g < c.sequences * 27; ++g) {
    // HD frames can have more room than picture: 48 sequences hold 6480 macroblocks, while 1440 x
    // 1080 needs 6075. The first position speaks for its whole group of five.
    if (placement[5 * g].x == kDVNoPicture) continue;
    // All five are parsed before any coefficients are decoded, since a DV block's codes may run on
    // into spare space elsewhere in its group.
    for (int k = 0; k < 5; ++k) {
      const DVMacroblockPosition p = placement[5 * g + k];
      dv_parse_video_block(work[k], frame.data() + kDVVideoBlockOffsets150[5 * g + k], p.x, p.y);
    }
    is_hd(c.type) ? dv_vlc_decode_hd(work) : dv_vlc_decode_sd(work);
    for (DVMacroblockWork& w : work) {
      uint8_t luma[4][64];
      for (int i = 0; i < 4; ++i) {
        if (is_hd(c.type)) {
          dv_hd_block_full(w.coefficients[i], w.blocks[i].klass, w.qno, luma[i], true, hd);
          continue;
        }
        // In types 4 and 5 luma sits in blocks 0 and 2. Block 1 would get the same origin as block
        // 0 and overwrite it.
        if ((c.type == 4 || c.type == 5) && (i & 1)) continue;
        dv_sd_block_full(w.coefficients[i], w.blocks[i].klass, w.qno, w.blocks[i].dct_mode, luma[i]);
        const auto [bx, by] = luma_block_origin(c.type, w.x, w.y, i);
        for (int r = 0; r < 8; ++r)
          for (int col = 0; col < 8; ++col) picture[(by + r) * c.width + bx + col] = luma[i][8 * r + col];
      }
      // Waits until all four blocks are decoded, as store_hd_luma places them together.
      if (is_hd(c.type)) store_hd_luma(picture, c.width, w, luma);
    }
  }
  return picture;
}

class BlockDecodeInterop : public ::testing::TestWithParam<Case> {};

TEST_P(BlockDecodeInterop, LumaMatchesFFmpeg) {
  const Case& c = GetParam();
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  std::string input = test::corpus_path(std::string("dv/") + c.file);
  if (c.generate) {
    input = dir + "/" + c.file;
    ASSERT_EQ(test::run_command(std::string("ffmpeg -v error -y ") + c.generate + " " + test::shell_quote(input)).exit_code, 0);
  }
  const std::string out = dir + "/frame.yuv";
  // With no -pix_fmt, ffmpeg keeps the decoder's planar format, so the file starts with the luma
  // plane and the comparison can stop before chroma.
  const auto r = test::run_command("ffmpeg -v error -y -i " + test::shell_quote(input) +
                                   " -frames:v 1 -f rawvideo " + test::shell_quote(out));
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<uint8_t> reference = test::read_file(out);
  const std::vector<uint8_t> frame = test::read_file(input);
  ASSERT_GE(reference.size(), static_cast<size_t>(c.width) * c.height);
  ASSERT_GE(frame.size(), static_cast<size_t>(c.sequences) * 12000);

  const std::vector<uint8_t> ours = decode_luma(frame, c);
  double squared = 0;
  int peak = 0;
  long off = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const int d = ours[i] - reference[i];
    squared += d * d;
    peak = std::max(peak, std::abs(d));
    off += d != 0;
  }
  const double mse = squared / ours.size();
  // Identical pictures would divide by zero, so they count as 99 dB.
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  std::printf("%s: luma PSNR %.2f dB, max difference %d, %.3f%% of samples differ\n", c.file, psnr,
              peak, 100.0 * off / ours.size());
  EXPECT_LE(peak, 2);
  // Tighter than the peak limit: 50 dB allows a mean squared error of about 0.65, so a picture off
  // by one everywhere (48.1 dB) fails.
  EXPECT_GE(psnr, 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BlockDecodeInterop,
    ::testing::Values(Case{"dv25_pal_420_4x3.dv", 0, 720, 576, 12}, Case{"dv25_pal_420_il.dv", 0, 720, 576, 12},
                      Case{"dv25_pal_411_4x3.dv", 2, 720, 576, 12}, Case{"dv25_ntsc_411_il.dv", 3, 720, 480, 10},
                      Case{"dv50_pal_il.dv", 4, 720, 576, 24}, Case{"dv50_ntsc_4x3.dv", 5, 720, 480, 20},
                      Case{"dvhd_1080i50.dv", 36, 1440, 1080, 48}, Case{"dvhd_1080i5994.dv", 37, 1280, 1080, 40},
                      Case{"dvhd_720p50.dv", 20, 960, 720, 24},
                      // Interlaced content coded with many 2-4-8 blocks.
                      Case{"ildct_pal_420.dv", 0, 720, 576, 12,
                           "-f lavfi -i testsrc2=size=720x576:rate=25,tinterlace=interleave_top "
                           "-frames:v 1 -flags +ildct -pix_fmt yuv420p -fflags +bitexact -f dv"}),
    [](const auto& info) {
      // Test names may not contain a dot, so the extension is cut: "dv50_pal_il.dv" becomes
      // "dv50_pal_il".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
