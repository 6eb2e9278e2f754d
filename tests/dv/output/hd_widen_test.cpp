// DVCPRO HD widening output: configure's choice of path and its checks,
// the work-buffer stores and line pass against widened coded rows for every
// geometry at full and half size, unstored areas, and the decoder's use of
// it through the C API (destination sizes the path must refuse or clip).
#include "dv/output/hd_widen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dv/output/output_kernels.h"
#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"
#include "tests/dv/support/hd_coded_picture.h"

namespace {

using dvtest::CodedPicture;

// Fill value for destinations; a byte that still holds it is taken as not written.
constexpr uint8_t kWidenCanary = 0xAB;

struct Geometry {
  const char* name;
  uint32_t stream_type;
  const DVHdWidening* widening;
  // Also used as a shift count: false leaves a size as it is, true halves it.
  bool half;
};

// Tests pick entries by index (0, 1, 3 and 4), so new geometries belong at the end. Both 720p
// stream types share one widening table.
const Geometry kGeometries[] = {
    {"720p", kDVStream720_60, &kDVHdWidening720p, false},
    {"720p half", kDVStream720_50, &kDVHdWidening720p, true},
    {"1080i60", kDVStream1080_60, &kDVHdWidening1080i60, false},
    {"1080i60 half", kDVStream1080_60, &kDVHdWidening1080i60, true},
    {"1080i50", kDVStream1080_50, &kDVHdWidening1080i50, false},
    {"1080i50 half", kDVStream1080_50, &kDVHdWidening1080i50, true},
};

// A destination with spare pixels right of the picture and spare rows below.
struct WidenDestination {
  // Spare room on the right adds 2 * 16 = 32 bytes to each row, which expect_widened checks for
  // overruns.
  static constexpr uint32_t kSparePixels = 16;
  static constexpr uint32_t kSpareRows = 8;
  uint32_t pixels, rows;
  int32_t row_bytes;
  // Must stay declared after row_bytes, which its initialiser reads.
  std::vector<uint8_t> bytes;
  WidenDestination(uint32_t picture_pixels, uint32_t picture_rows)
      : pixels(picture_pixels),
        rows(picture_rows),
        row_bytes(static_cast<int32_t>(2 * (picture_pixels + kSparePixels))),
        bytes(size_t(row_bytes) * (picture_rows + kSpareRows), kWidenCanary) {}
  // Taller than the picture by the spare rows. Passing it as the caller's height tests that output
  // stops at the coded rows.
  uint32_t height() const { return rows + kSpareRows; }
  const uint8_t* row(uint32_t r) const { return bytes.data() + size_t(r) * row_bytes; }
};

// Owns the converter and destroys it at the end of the scope. It must not be copied, as both
// copies would destroy the same one.
struct WidenConverter {
  DVOutputConverter* c;
  WidenConverter(uint32_t type, bool half) : c(dv_create_output_converter_uyvy(0, type, half ? 1 : 0, 0)) {}
  ~WidenConverter() { c->destroy(c); }
};

uint32_t output_pixels(const Geometry& g) {
  // For 720p this gives 1280 at full size and 1280 >> 1 = 640 at half size.
  return g.widening->output_width >> g.half;
}
uint32_t output_rows(const Geometry& g) {
  return g.widening->coded_rows >> g.half;
}

// The picture rows hold the widened coded rows; the spare pixels and rows stay.
void expect_widened(const Geometry& g, const CodedPicture& picture, const WidenDestination& d) {
  for (uint32_t r = 0; r < d.rows; ++r) {
    // The expected row is as long as the picture is wide, so its size also marks where the spare
    // bytes begin.
    const std::vector<uint8_t> expected = dvtest::expected_uyvy_row(*g.widening, picture, r);
    ASSERT_EQ(0, std::memcmp(d.row(r), expected.data(), expected.size())) << g.name << " row " << r;
    ASSERT_TRUE(std::all_of(d.row(r) + expected.size(), d.row(r) + d.row_bytes,
                            [](uint8_t b) { return b == kWidenCanary; }))
        << g.name << " right of row " << r;
  }
  for (uint32_t r = d.rows; r < d.height(); ++r) {
    ASSERT_TRUE(std::all_of(d.row(r), d.row(r) + d.row_bytes, [](uint8_t b) { return b == kWidenCanary; }))
        << g.name << " row " << r << " below the picture";
  }
}

// The order matters: configure sets up the work buffer, storing fills it, and convert_lines then
// writes the destination. Each geometry gets its own seed and so its own picture.
TEST(HdWiden, EveryGeometryWidensTheStoredRows) {
  uint32_t seed = 1;
  for (const Geometry& g : kGeometries) {
    WidenConverter conv(g.stream_type, g.half);
    WidenDestination d(output_pixels(g), output_rows(g));
    // A caller height above the coded rows: the rows below are left alone.
    ASSERT_EQ(conv.c->configure(conv.c, d.bytes.data(), d.row_bytes, d.pixels + 16, d.height()),
              kDVOutputConfigured)
        << g.name;
    // A set convert_lines is how a converter shows that configure chose the widening path.
    ASSERT_NE(conv.c->convert_lines, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(conv.c->aligned_work_buffer) % 16, 0u);
    CodedPicture picture = dvtest::random_coded_picture(*g.widening, g.half, seed++);
    dvtest::store_coded_picture(conv.c, *g.widening, g.half, picture);
    conv.c->convert_lines(conv.c, 5, 0);
    // Checked after both the stores and an empty line range: neither may touch the destination,
    // since the stores go to the work buffer.
    EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t b) { return b == kWidenCanary; }));
    // Asks for eight rows more than the picture has; expect_widened then checks that these stayed
    // untouched.
    conv.c->convert_lines(conv.c, 0, d.height());
    expect_widened(g, picture, d);
  }
}

TEST(HdWiden, FinishFrameConvertsTheWholeFrame) {
  const Geometry& g = kGeometries[1];  // 720p at half size: 360 rows of 640
  WidenConverter conv(g.stream_type, g.half);
  WidenDestination d(output_pixels(g), output_rows(g));
  ASSERT_EQ(conv.c->configure(conv.c, d.bytes.data(), d.row_bytes, 640, 360), kDVOutputConfigured);
  CodedPicture picture = dvtest::random_coded_picture(*g.widening, g.half, 9);
  dvtest::store_coded_picture(conv.c, *g.widening, g.half, picture);
  // No convert_lines call comes before this, so finish_frame has to convert all 360 rows by
  // itself.
  conv.c->finish_frame(conv.c);
  expect_widened(g, picture, d);
}

// Areas no macroblock reached (damaged ones) come out black, whatever the
// work buffer held; their neighbours are widened across that black.
TEST(HdWiden, UnstoredMacroblocksComeOutBlack) {
  for (const Geometry& g : {kGeometries[0], kGeometries[3], kGeometries[4]}) {
    WidenConverter conv(g.stream_type, g.half);
    WidenDestination d(output_pixels(g), output_rows(g));
    ASSERT_EQ(conv.c->configure(conv.c, d.bytes.data(), d.row_bytes, d.pixels, d.rows), kDVOutputConfigured);
    // Has to come after configure, which provides the buffer, and before the stores, which would
    // be overwritten. Leftover 0xEE bytes in the output would reveal that an unstored area was not
    // treated as black.
    std::memset(conv.c->aligned_work_buffer, 0xEE, g.widening->planes_end());
    CodedPicture picture = dvtest::random_coded_picture(*g.widening, g.half, 4);
    // The skipped macroblocks lie at the top left corner, in the interior and at the right edge,
    // so black meets stored picture on different sides.
    std::set<dvtest::MacroblockPosition> skipped = {{0, 0}, {16, 32}, {g.widening->coded_width - 16, 48}};
    // 1080 is not a multiple of 16: the last macroblock row starts at 1072 and has just 8 picture
    // rows, a case 720 rows (45 * 16) do not have.
    if (g.widening->coded_rows == 1080) skipped.insert({32, 1072});
    dvtest::store_coded_picture(conv.c, *g.widening, g.half, picture, skipped);
    conv.c->convert_lines(conv.c, 0, d.rows);
    expect_widened(g, picture, d);
  }
}

TEST(HdWiden, ConfigureChoosesThePathAndChecksTheDestination) {
  struct Case {
    uint32_t type, half, width, height;
    int32_t row_bytes;  // 0: 2 x width
    uint32_t expect;
    // Whether the widening path is in use. Configured with false means the direct path, where the
    // destination has the coded size and no work buffer is needed.
    bool widening;
  } cases[] = {
      {kDVStream720_60, 0, 1280, 720, 0, kDVOutputConfigured, true},
      {kDVStream720_60, 0, 1280, 720, 2558, kDVOutputBadDestination, false},  // rows too narrow
      {kDVStream720_60, 0, 1280, 720, -2560, kDVOutputConfigured, true},      // bottom-up
      {kDVStream720_60, 0, 1000, 720, 0, kDVOutputBadDestination, false},
      {kDVStream720_50, 0, 1280, 719, 0, kDVOutputBadDestination, false},
      {kDVStream720_50, 0, 1920, 1080, 0, kDVOutputConfigured, true},
      {kDVStream720_50, 0, 960, 720, 0, kDVOutputConfigured, false},  // direct
      {kDVStream720_50, 1, 480, 360, 0, kDVOutputConfigured, false},  // direct, half size
      {kDVStream720_50, 1, 960, 540, 0, kDVOutputConfigured, true},   // never the full-size store
      {kDVStream720_50, 1, 640, 360, 0, kDVOutputConfigured, true},
      {kDVStream1080_60, 0, 1920, 1080, 0, kDVOutputConfigured, true},
      {kDVStream1080_60, 0, 1920, 1088, 0, kDVOutputConfigured, true},
      {kDVStream1080_60, 0, 1920, 1080, 3838, kDVOutputBadDestination, false},
      {kDVStream1080_50, 0, 1440, 1080, 0, kDVOutputConfigured, false},
      {kDVStream1080_50, 1, 960, 540, 0, kDVOutputConfigured, true},
      {kDVStream1080_60, 1, 720, 540, 0, kDVOutputBadDestination, false},
  };
  // Sized for the largest case, 1920 x 1088 at 2 bytes per pixel; all cases share it.
  std::vector<uint8_t> memory(size_t{2} * 1920 * 1088);
  for (const Case& k : cases) {
    WidenConverter conv(k.type, k.half != 0);
    const int32_t row_bytes = k.row_bytes ? k.row_bytes : static_cast<int32_t>(2 * k.width);
    // With a negative step the base is the row stored last: for 720 rows of 2560 bytes it lies
    // 2560 * 719 = 1840640 bytes in.
    uint8_t* base = row_bytes < 0 ? memory.data() + size_t(-row_bytes) * (k.height - 1) : memory.data();
    EXPECT_EQ(conv.c->configure(conv.c, base, row_bytes, k.width, k.height), k.expect)
        << k.type << " " << k.width << "x" << k.height << " " << row_bytes;
    EXPECT_EQ(conv.c->convert_lines != nullptr, k.widening) << k.type << " " << k.width;
    // The work buffer goes with the widening path: a refused or direct configuration must leave
    // both pointers null.
    EXPECT_EQ(conv.c->raw_work_buffer != nullptr, k.widening) << k.type << " " << k.width;
  }
}

// ---- through the decoder ------------------------------------------------------------

const dvtest::FrameLayout k1080i50{.is_50hz = true, .channels = 4, .stype = 20};
const dvtest::FrameLayout k1080i60{.is_50hz = false, .channels = 4, .stype = 21};
const dvtest::FrameLayout k720p50{.is_50hz = true, .channels = 2, .stype = 24};

// Unlike WidenDestination it has no hidden spare room: the bytes are exactly row_bytes * height,
// and margins arise when the destination is larger than the picture. A row_bytes of 0 means 2 *
// width.
struct WidenPicture {
  uint32_t width, height;
  int32_t row_bytes;
  std::vector<uint8_t> bytes;
  WidenPicture(uint32_t w, uint32_t h, int32_t rb = 0)
      : width(w),
        height(h),
        row_bytes(rb ? rb : int32_t(2 * w)),
        bytes(size_t(row_bytes) * h, kWidenCanary) {}
  // The tests expect 1 for a decoded frame and 0 for a refused destination.
  int32_t decode(const std::vector<uint8_t>& frame, uint32_t flags = 0) {
    return DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), bytes.data(), row_bytes,
                               width, height, flags, kDVFourCC_UYVY, 0, 0);
  }
  // Whether the bytes of rows [first, end) from pixel `from` on are untouched.
  bool untouched(uint32_t first, uint32_t end, uint32_t from = 0) const {
    // An empty range counts as untouched. When picture and destination have the same height or
    // width, the checks below or to the right of the picture therefore pass with nothing to
    // compare.
    for (uint32_t r = first; r < end; ++r) {
      const uint8_t* row = bytes.data() + size_t(r) * row_bytes;
      if (!std::all_of(row + 2 * from, row + row_bytes, [](uint8_t b) { return b == kWidenCanary; }))
        return false;
    }
    return true;
  }
};

TEST(HdWidenDecode, PicturesLandAtTheDisplaySizeAndNoFurther) {
  struct Case {
    dvtest::FrameLayout layout;
    // The picture keeps its own size inside a larger destination: 720p into 1920 x 1080 fills the
    // top left 1280 x 720, and into 960 x 540 it is decoded at half size, 640 x 360.
    uint32_t width, height, picture_width, picture_height;
  } cases[] = {
      {k720p50, 1280, 720, 1280, 720}, {k720p50, 1920, 1080, 1280, 720},   {k720p50, 960, 540, 640, 360},
      {k720p50, 640, 360, 640, 360},   {k1080i50, 1920, 1080, 1920, 1080}, {k1080i60, 1920, 1088, 1920, 1080},
      {k1080i50, 960, 540, 960, 540},  {k1080i60, 960, 540, 960, 540},
  };
  for (const Case& k : cases) {
    WidenPicture picture(k.width, k.height);
    ASSERT_EQ(picture.decode(dvtest::make_decodable_frame(k.layout, 3)), 1) << k.width << "x" << k.height;
    // Looks from the last pixel of the last picture row to the end of that row. Together with the
    // next check, which finds everything right of the picture untouched, it proves that this
    // corner pixel was written.
    EXPECT_FALSE(picture.untouched(k.picture_height - 1, k.picture_height, k.picture_width - 1));
    EXPECT_TRUE(picture.untouched(0, k.picture_height, k.picture_width)) << k.width << "x" << k.height;
    EXPECT_TRUE(picture.untouched(k.picture_height, k.height)) << k.width << "x" << k.height;
  }
}

TEST(HdWidenDecode, DestinationsThatCannotHoldTheWidenedPictureFail) {
  struct Case {
    dvtest::FrameLayout layout;
    uint32_t width, height;
    // The first two cases fail on this value alone: 2558 bytes cannot hold 1280 pixels of 2 bytes,
    // nor 3836 bytes 1920. The others use 0, for tightly packed rows, and fail on width or height.
    int32_t row_bytes;
  } cases[] = {
      {k720p50, 1280, 720, 2 * 1280 - 2},
      {k1080i60, 1920, 1080, 2 * 1920 - 4},
      {k1080i50, 1600, 1080, 0},
      {k1080i50, 720, 540, 0},
      {k1080i60, 640, 540, 0},
      {k720p50, 1280, 700, 0},
  };
  for (const Case& k : cases) {
    WidenPicture picture(k.width, k.height, k.row_bytes);
    EXPECT_EQ(picture.decode(dvtest::make_decodable_frame(k.layout, 4)), 0) << k.width << "x" << k.height;
    // A refusal must come before the first write, so not even part of a picture may appear.
    EXPECT_TRUE(picture.untouched(0, k.height));
  }
}

}  // namespace
