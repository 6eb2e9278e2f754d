/*
 * Drives an output converter with known samples and computes the packed row it should produce. A
 * random planar picture is made first, then cut into macroblocks and stored, which also blackens
 * the skipped ones in the picture itself. Expected rows must therefore be taken after storing, or
 * they would still show the random samples of skipped macroblocks. The picture is held at full or
 * half coded size, but macroblock positions are in full-size coordinates throughout.
 */
#include "tests/dv/support/hd_coded_picture.h"

#include <algorithm>
#include <random>

namespace dvtest {

namespace {

// Copies a size x size patch of a plane into a block (row r at 8 r).
void cut_block(uint8_t* block, const std::vector<uint8_t>& plane, uint32_t pitch, uint32_t x, uint32_t y,
               uint32_t size) {
  // Block rows are 8 bytes apart even when size is 4, so a half-size block fills only the top left
  // quarter and the rest keeps its zeros.
  for (uint32_t r = 0; r < size; ++r) {
    std::copy_n(plane.begin() + (size_t{y} + r) * pitch + x, size, block + 8 * r);
  }
}

void paint_black(std::vector<uint8_t>& plane, uint32_t pitch, uint32_t x, uint32_t y, uint32_t width,
                 uint32_t rows, uint8_t value) {
  for (uint32_t r = 0; r < rows; ++r) {
    std::fill_n(plane.begin() + (size_t{y} + r) * pitch + x, width, value);
  }
}

}  // namespace

CodedPicture random_coded_picture(const DVHdWidening& geometry, bool half_size, uint32_t seed) {
  CodedPicture picture;
  picture.width = geometry.coded_width >> half_size;
  picture.rows = geometry.coded_rows >> half_size;
  std::mt19937 random(seed);
  const size_t luma = size_t{picture.width} * picture.rows;
  for (auto* plane : {&picture.y, &picture.cb, &picture.cr}) {
    // Chroma has half the luma width but all of its rows, hence half the samples.
    plane->resize(plane == &picture.y ? luma : luma / 2);
    for (auto& v : *plane) v = static_cast<uint8_t>(random());
  }
  return picture;
}

void store_coded_picture(DVOutputConverter* converter, const DVHdWidening& geometry, bool half_size,
                         CodedPicture& picture, const std::set<MacroblockPosition>& skipped) {
  const uint32_t shift = half_size ? 1 : 0;
  const uint32_t size = 8 >> shift;
  const uint32_t luma_pitch = picture.width;
  const uint32_t chroma_pitch = picture.width / 2;
  auto store = [&](uint32_t x, uint32_t y, bool strip) {
    // Positions shrink with the picture, and chroma halves x once more but not y. At half size,
    // (48, 16) becomes luma (24, 8) and chroma (12, 8).
    const uint32_t lx = x >> shift, ly = y >> shift, cx = x >> (shift + 1);
    // A 16 x 16 macroblock, or the 32 x 8 strip of the 1080-line bottom row.
    const uint32_t luma_width = (strip ? 32 : 16) >> shift;
    const uint32_t rows = (strip ? 8 : 16) >> shift;
    // The set is matched on full-size positions, also for a half-size picture. The converter is
    // not called for these macroblocks.
    if (skipped.count({x, y})) {
      paint_black(picture.y, luma_pitch, lx, ly, luma_width, rows, 16);
      paint_black(picture.cb, chroma_pitch, cx, ly, luma_width / 2, rows, 128);
      paint_black(picture.cr, chroma_pitch, cx, ly, luma_width / 2, rows, 128);
      return;
    }
    DVMacroblock mb{};
    if (strip) {
      // The strip lays its four luma blocks side by side, and its two blocks of each chroma plane
      // likewise, since it is only one block high.
      for (uint32_t b = 0; b < 4; ++b)
        cut_block(mb.block[kDVBlockY0 + b], picture.y, luma_pitch, lx + b * size, ly, size);
      for (uint32_t b = 0; b < 2; ++b) {
        cut_block(mb.block[kDVBlockCr0 + b], picture.cr, chroma_pitch, cx + b * size, ly, size);
        cut_block(mb.block[kDVBlockCb0 + b], picture.cb, chroma_pitch, cx + b * size, ly, size);
      }
    } else {
      cut_block(mb.block[kDVBlockY0], picture.y, luma_pitch, lx, ly, size);
      cut_block(mb.block[kDVBlockY1], picture.y, luma_pitch, lx + size, ly, size);
      cut_block(mb.block[kDVBlockY2], picture.y, luma_pitch, lx, ly + size, size);
      cut_block(mb.block[kDVBlockY3], picture.y, luma_pitch, lx + size, ly + size, size);
      // A macroblock covers one block width of chroma but two block heights, so the two chroma
      // blocks stack vertically.
      cut_block(mb.block[kDVBlockCr0], picture.cr, chroma_pitch, cx, ly, size);
      cut_block(mb.block[kDVBlockCr1], picture.cr, chroma_pitch, cx, ly + size, size);
      cut_block(mb.block[kDVBlockCb0], picture.cb, chroma_pitch, cx, ly, size);
      cut_block(mb.block[kDVBlockCb1], picture.cb, chroma_pitch, cx, ly + size, size);
    }
    converter->store_macroblock(converter, x, y, &mb);
  };
  uint32_t y = 0;
  for (; y + 16 <= geometry.coded_rows; y += 16) {
    for (uint32_t x = 0; x < geometry.coded_width; x += 16) store(x, y, false);
  }
  // 1080 = 67 * 16 + 8, so the loop above stops at 1072 with 8 rows left. A height divisible by
  // 16, such as 720, skips this.
  if (y < geometry.coded_rows) {  // 1080 lines: the bottom strip at 1072
    for (uint32_t x = 0; x < geometry.coded_width; x += 32) store(x, y, true);
  }
}

std::vector<uint8_t> expected_uyvy_row(const DVHdWidening& geometry, const CodedPicture& picture,
                                       uint32_t row) {
  // Scales the output width to the picture's size: where 1280 widens to 1920, a half-size row of
  // 640 gives 960.
  const uint32_t out = geometry.output_width * picture.width / geometry.coded_width;
  auto widen = [&](const std::vector<uint8_t>& plane, uint32_t samples) {
    // Guard bytes on both sides give the resampler room around the samples; it is handed the
    // address of the first sample, not of the buffer. The guards are zero.
    std::vector<uint8_t> line(samples + 2 * kDVResampleGuardBytes);
    std::copy_n(plane.begin() + size_t{row} * samples, samples, line.begin() + kDVResampleGuardBytes);
    // Chroma widens by the same ratio, so 320 samples become 480, one for each output pair.
    std::vector<uint8_t> wide(samples * out / picture.width);
    geometry.resample(line.data() + kDVResampleGuardBytes, geometry.coeffs, samples, wide.data());
    return wide;
  };
  const std::vector<uint8_t> y = widen(picture.y, picture.width);
  const std::vector<uint8_t> cb = widen(picture.cb, picture.width / 2);
  const std::vector<uint8_t> cr = widen(picture.cr, picture.width / 2);
  std::vector<uint8_t> packed;
  for (uint32_t k = 0; k < out / 2; ++k) {
    // Clamping follows the widening, as interpolation and the random input can both give values
    // outside video levels. Chroma may reach 240, luma only 235.
    packed.push_back(std::clamp<uint8_t>(cb[k], 16, 240));
    packed.push_back(std::clamp<uint8_t>(y[2 * k], 16, 235));
    packed.push_back(std::clamp<uint8_t>(cr[k], 16, 240));
    packed.push_back(std::clamp<uint8_t>(y[2 * k + 1], 16, 235));
  }
  return packed;
}

}  // namespace dvtest
