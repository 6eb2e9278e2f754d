// DVCPRO HD input converters: the path configure picks by source width, the
// line preparation into the planar work buffer, the fetch out of it and the
// direct fetch at the coded width, for every source variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dv/input/input_kernels.h"

namespace {

// Lets a converter go out of scope through its destroy member, also when an ASSERT leaves the test
// early.
struct Destroy {
  void operator()(DVInputConverter* c) const { c->destroy(c); }
};
using ConverterPtr = std::unique_ptr<DVInputConverter, Destroy>;

// A picture of random bytes, top-down or bottom-up.
struct Picture {
  uint32_t width, height;
  int bytes_per_pixel;
  bool bottom_up = false;
  std::vector<uint8_t> bytes;

  // The same seed gives the same bytes, so a mismatch can be reproduced. size_t{w} makes the whole
  // size product run in size_t.
  Picture(uint32_t w, uint32_t h, int bpp, uint32_t seed, bool flipped = false)
      : width(w), height(h), bytes_per_pixel(bpp), bottom_up(flipped), bytes(size_t{w} * h * bpp) {
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  }
  // Distance between stored lines, positive in both orientations; row_bytes below carries the
  // direction.
  int32_t stride() const { return static_cast<int32_t>(width) * bytes_per_pixel; }
  int32_t row_bytes() const { return bottom_up ? -stride() : stride(); }
  // For a flipped picture the first visible line is the last one stored, height - 1 strides into
  // the buffer.
  uint8_t* top() { return bytes.data() + (bottom_up ? size_t{height - 1} * stride() : 0); }
  uint8_t* pixel(uint32_t c, uint32_t r) {
    // The row is made signed before the multiplication. With a uint32_t row, a negative row_bytes
    // would be converted to unsigned, and row 1 of a flipped picture would end up far outside the
    // buffer.
    return top() + static_cast<ptrdiff_t>(r) * row_bytes() + ptrdiff_t{c} * bytes_per_pixel;
  }
  // The result points into bytes and is valid only as long as this picture is.
  DVSourcePicture source() { return {top(), row_bytes()}; }
};

// The work fetch belongs to the stream type alone and not to the source format, because by then
// every variant has been converted to the same planes.
struct HdType {
  uint32_t stream_type;
  const DVHDInputGeometry* geometry;
  DVInputFetch work_fetch;
};

// Both 720-line rates share one geometry and one fetch, while the two 1080-line rates differ in
// coded width, 1280 at 60 and 1440 at 50, and so have their own.
const HdType kHdTypes[] = {
    {kDVStream720_50, &kDVHDInput720p, dv_fetch_macroblock_720p_work},
    {kDVStream720_60, &kDVHDInput720p, dv_fetch_macroblock_720p_work},
    {kDVStream1080_50, &kDVHDInput1080i50, dv_fetch_macroblock_1080i50_work},
    {kDVStream1080_60, &kDVHDInput1080i60, dv_fetch_macroblock_1080i60_work},
};

// Macroblocks at the corners and edges of each geometry.
std::vector<std::pair<uint32_t, uint32_t>> edge_positions(const DVHDInputGeometry& g) {
  // The two top corners and one position well inside the picture. The right one is a full
  // macroblock, 16 pixels, from the edge.
  std::vector<std::pair<uint32_t, uint32_t>> p = {{0, 0}, {g.coded_width - 16, 0}, {496, 336}};
  if (g.has_bottom_row) {
    // 1080 lines are 67 rows of 16 plus 8 left over. The row at 1056 is the last with full height;
    // at 1072 just 8 lines remain, so macroblocks there are 32 pixels wide and the last one starts
    // at coded_width - 32.
    p.insert(p.end(), {{0, 1056}, {g.coded_width - 16, 1056}, {0, 1072}, {g.coded_width - 32, 1072}});
  } else {
    p.push_back({g.coded_width - 16, g.height - 16});
  }
  return p;
}

// --- per-variant tests ------------------------------------------------------

template <class F>
struct Variant;
// Ties a source format to its factory. The primary template has no definition, so a format used
// without an entry here fails to compile instead of running against some default.
#define DV_VARIANT(Format, make)                                       \
  template <>                                                          \
  struct Variant<Format> {                                             \
    static DVInputConverter* create(uint32_t t) { return make(0, t); } \
  };
DV_VARIANT(DVSourceVuya, dv_create_input_converter_vuya)
DV_VARIANT(DVSourceVuyaOverBlack, dv_create_input_converter_vuya_over_black)
DV_VARIANT(DVSourceUyvy, dv_create_input_converter_uyvy)
DV_VARIANT(DVSourceUyvyUnclamped, dv_create_input_converter_uyvy_unclamped)
DV_VARIANT(DVSourceYuy2, dv_create_input_converter_yuy2)
DV_VARIANT(DVSourceYuy2Unclamped, dv_create_input_converter_yuy2_unclamped)
DV_VARIANT(DVSourceBgr3, dv_create_input_converter_bgr3)
DV_VARIANT(DVSourceBgr3Studio, dv_create_input_converter_bgr3_studio)
DV_VARIANT(DVSourceBgr4, dv_create_input_converter_bgr4)
DV_VARIANT(DVSourceBgraOverBlack, dv_create_input_converter_bgra_over_black)
DV_VARIANT(DVSourceBgr4Studio, dv_create_input_converter_bgr4_studio)
DV_VARIANT(DVSourceBgr4StudioOverBlack, dv_create_input_converter_bgr4_studio_over_black)
#undef DV_VARIANT

template <class F>
class InputHdVariant : public testing::Test {
 protected:
  // Test bodies call this through this->, since the fixture is a dependent base class in a typed
  // test and its members are not found by plain name.
  static ConverterPtr make(uint32_t stream_type) { return ConverterPtr(Variant<F>::create(stream_type)); }
};

using Variants =
    testing::Types<DVSourceVuya, DVSourceVuyaOverBlack, DVSourceUyvy, DVSourceUyvyUnclamped, DVSourceYuy2,
                   DVSourceYuy2Unclamped, DVSourceBgr3, DVSourceBgr3Studio, DVSourceBgr4,
                   DVSourceBgraOverBlack, DVSourceBgr4Studio, DVSourceBgr4StudioOverBlack>;
// Runs each typed test once for every format in the list, with the format as TypeParam.
TYPED_TEST_SUITE(InputHdVariant, Variants);

// The variant's own kernels of a geometry.
template <class F>
struct Kernels {
  // The members have the same types for every F; the parameter only ties a set of kernels to its
  // format.
  DVInputFetch direct;
  DVInputPrepareLines lines;
  DVInputPrepareFrame frame;
};
// The kernels take the geometry as a template argument, so a geometry known at run time has to be
// matched to one of the three instances. The match is by address: the caller must pass the named
// object itself, because a copy would fall through to the 1080i50 kernels.
template <class F>
Kernels<F> kernels_of(const DVHDInputGeometry& g) {
  if (&g == &kDVHDInput720p) {
    return {dv_fetch_macroblock_hd_direct<F, kDVHDInput720p>, dv_prepare_lines_hd<F, kDVHDInput720p>,
            dv_prepare_frame_hd<F, kDVHDInput720p>};
  }
  if (&g == &kDVHDInput1080i60) {
    return {dv_fetch_macroblock_hd_direct<F, kDVHDInput1080i60>, dv_prepare_lines_hd<F, kDVHDInput1080i60>,
            dv_prepare_frame_hd<F, kDVHDInput1080i60>};
  }
  return {dv_fetch_macroblock_hd_direct<F, kDVHDInput1080i50>, dv_prepare_lines_hd<F, kDVHDInput1080i50>,
          dv_prepare_frame_hd<F, kDVHDInput1080i50>};
}

// At the full width the lines must first be narrowed into the work buffer; at the coded width
// macroblocks can be read straight from the source, with no preparation and no buffer.
TYPED_TEST(InputHdVariant, ConfigurePicksDirectOrWorkBufferPathByWidth) {
  for (const HdType& t : kHdTypes) {
    const DVHDInputGeometry& g = *t.geometry;
    const Kernels<TypeParam> k = kernels_of<TypeParam>(g);
    Picture full(g.full_width, g.height, TypeParam::kBytesPerPixel, 1);

    ConverterPtr work = this->make(t.stream_type);
    ASSERT_TRUE(work);
    // The factory installs the work-buffer path before any width is known, and configure replaces
    // it only for a source at the coded width.
    EXPECT_EQ(work->fetch_macroblock, t.work_fetch);
    EXPECT_EQ(work->prepare_lines, k.lines);
    EXPECT_EQ(work->prepare_frame, k.frame);
    ASSERT_EQ(work->configure(work.get(), full.top(), full.row_bytes(), g.full_width, g.height),
              kDVInputConfigured);
    EXPECT_EQ(work->fetch_macroblock, t.work_fetch);
    EXPECT_EQ(work->prepare_lines, k.lines);
    ASSERT_NE(work->raw_work_buffer, nullptr);
    // The aligned pointer is the raw one moved up by 0 to 15 bytes to a multiple of 16. Both are
    // kept, as the raw one is the address that was allocated.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(work->aligned_work_buffer) % 16, 0u);
    EXPECT_LT(work->aligned_work_buffer - work->raw_work_buffer, 16);

    ConverterPtr direct = this->make(t.stream_type);
    // The same rows are offered as a narrower picture. Row bytes beyond the width are accepted, as
    // they are for any source with padding after its pixels.
    ASSERT_EQ(direct->configure(direct.get(), full.top(), full.row_bytes(), g.coded_width, g.height),
              kDVInputConfigured);
    EXPECT_EQ(direct->fetch_macroblock, k.direct);
    EXPECT_EQ(direct->prepare_lines, nullptr);
    EXPECT_EQ(direct->prepare_frame, dv_prepare_frame_none);
    EXPECT_EQ(direct->raw_work_buffer, nullptr);
  }
}

// Each 16 x 8 half converts as a 50 Mb/s macroblock of the same variant at
// the same place would, and the vector kernels equal the scalar reference.
TYPED_TEST(InputHdVariant, DirectFetchIsTwo50MbpsHalvesAndMatchesTheScalarReference) {
  using Scalar = DVRowsScalar<TypeParam>;
  for (const bool bottom_up : {false, true}) {
    // 1440x1080 covers the largest coded size, so one picture serves all geometries; the narrower
    // ones use its left part.
    Picture pic(1440, 1080, TypeParam::kBytesPerPixel, 7, bottom_up);
    for (const HdType& t : kHdTypes) {
      const DVHDInputGeometry& g = *t.geometry;
      ConverterPtr conv = this->make(t.stream_type);
      ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), g.coded_width, g.height),
                kDVInputConfigured);
      for (const auto& [x, y] : edge_positions(g)) {
        DVMacroblock mb, reference, half;
        // A sample that the fetch fails to write keeps 0xA5 and shows up in the comparisons below.
        std::memset(&mb, 0xA5, sizeof mb);
        conv->fetch_macroblock(conv.get(), x, y, &mb);
        // The two 1080-line geometries fetch alike.
        if (&g == &kDVHDInput720p) {
          dv_fetch_hd_direct<Scalar, kDVHDInput720p>(pic.source(), x, y, reference);
        } else {
          dv_fetch_hd_direct<Scalar, kDVHDInput1080i60>(pic.source(), x, y, reference);
        }
        ASSERT_EQ(std::memcmp(&mb, &reference, sizeof mb), 0) << x << "," << y;
        // At y = 1072 only 8 lines are left, so the second half cannot lie below the first and
        // sits to its right.
        const bool side_by_side = g.has_bottom_row && y == 1072;
        // For the macroblock at (1248, 1072) of a 1280-wide picture the second half starts at
        // (1264, 1072). For one at (0, 1056) it starts at (0, 1064).
        const uint32_t second[2] = {side_by_side ? x + 16 : x, side_by_side ? y : y + 8};
        const uint32_t origin[2][2] = {{x, y}, {second[0], second[1]}};
        for (int h = 0; h < 2; ++h) {
          dv_fetch_sd_dv50<Scalar>(pic.source(), origin[h][0], origin[h][1], half);
          EXPECT_EQ(std::memcmp(mb.block[kDVBlockY0 + 2 * h], half.block[kDVBlockY0], 64), 0);
          // The two layouts number their blocks differently: a 50 Mb/s macroblock keeps its right
          // luma block in Y2, while an HD one keeps it in Y1 for the first half and two blocks
          // further on for the second.
          EXPECT_EQ(std::memcmp(mb.block[kDVBlockY1 + 2 * h], half.block[kDVBlockY2], 64), 0);
          EXPECT_EQ(std::memcmp(mb.block[kDVBlockCr0 + h], half.block[kDVBlockCr], 64), 0);
          EXPECT_EQ(std::memcmp(mb.block[kDVBlockCb0 + h], half.block[kDVBlockCb], 64), 0);
        }
      }
    }
  }
}

// Rows prepared by several calls equal the scalar reference over the whole
// picture; only the first full-width pixels of a row are read.
TYPED_TEST(InputHdVariant, LinePreparationMatchesTheScalarReference) {
  for (const DVHDInputGeometry* g : {&kDVHDInput720p, &kDVHDInput1080i60, &kDVHDInput1080i50}) {
    // Rows one pixel longer than the full width; the extra pixel is never read.
    Picture pic(g->full_width + 1, g->height, TypeParam::kBytesPerPixel, 3, g->has_bottom_row);
    const uint32_t type = g == &kDVHDInput720p      ? kDVStream720_60
                          : g == &kDVHDInput1080i60 ? kDVStream1080_60
                                                    : kDVStream1080_50;
    ConverterPtr conv = this->make(type);
    ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), g->full_width, g->height),
              kDVInputConfigured);
    // The arguments are a first row and a row count, not an end row. Splitting at the odd row 37
    // shows that a row's result does not depend on which call prepares it.
    conv->prepare_lines(conv.get(), 0, 37);
    conv->prepare_lines(conv.get(), 37, g->height - 37);
    // The reference has the size of the work buffer but needs no alignment for the scalar reader.
    std::vector<uint8_t> reference(g->allocation());
    if (g == &kDVHDInput720p) {
      dv_prepare_hd_lines<DVRowsScalar<TypeParam>, kDVHDInput720p>(pic.source(), reference.data(), 0,
                                                                   g->height);
    } else if (g == &kDVHDInput1080i60) {
      dv_prepare_hd_lines<DVRowsScalar<TypeParam>, kDVHDInput1080i60>(pic.source(), reference.data(), 0,
                                                                      g->height);
    } else {
      dv_prepare_hd_lines<DVRowsScalar<TypeParam>, kDVHDInput1080i50>(pic.source(), reference.data(), 0,
                                                                      g->height);
    }
    // Cr and Cb each have half the luma width at full height, so together they are as large as the
    // luma plane and all three take twice its size. Bytes after that are not part of the result
    // and are left out.
    const size_t planes = g->cr_plane() * 2;
    ASSERT_EQ(std::memcmp(conv->aligned_work_buffer, reference.data(), planes), 0) << g->coded_width;
  }
}

// --- geometry and values ------------------------------------------------------

TEST(InputHd, WorkBufferLayout) {
  struct Case {
    const DVHDInputGeometry* g;
    size_t cr, cb, allocation;
  };
  for (const Case& c :
       {Case{&kDVHDInput720p, 691200, 1036800, 1382416}, Case{&kDVHDInput1080i60, 1382400, 2073600, 2764816},
        Case{&kDVHDInput1080i50, 1555200, 2332800, 3133456}}) {
    EXPECT_EQ(c.g->cr_plane(), c.cr);
    EXPECT_EQ(c.g->cb_plane(), c.cb);
    EXPECT_EQ(c.g->allocation(), c.allocation);
  }
  // The named instances are the variant kernels.
  EXPECT_EQ(dv_prepare_lines_1080i60_uyvy, (dv_prepare_lines_hd<DVSourceUyvy, kDVHDInput1080i60>));
  EXPECT_EQ(dv_fetch_macroblock_720p_direct_bgr3_studio,
            (dv_fetch_macroblock_hd_direct<DVSourceBgr3Studio, kDVHDInput720p>));
}

// Two kinds of refusal are told apart. A width that is neither the coded nor the full one for the
// type is unsupported; a known width with too few rows, too few bytes a line or a null pointer is
// a bad source.
TEST(InputHd, ConfigureRefusesWhatTheKernelsCannotRead) {
  Picture pic(1920, 1080, 2, 1);
  struct Case {
    const char* what;
    uint32_t type, width, height;
    int32_t row_bytes;
    bool null_source;
    uint32_t result;
  };
  // Full width with two bytes a pixel needs 3840 bytes, so 3838 is one pixel short, and the coded
  // width 1440 needs 2880, so -2878 is as well. Extra height is accepted: 1088 lines pass where
  // 1080 are coded. The buffer holds 1080 lines, so this row must not go on to prepare or fetch.
  const Case cases[] = {
      {"width between coded and full", kDVStream1080_60, 1600, 1080, 3840, false, kDVInputUnsupported},
      {"the other 1080-line coded width", kDVStream1080_60, 1440, 1080, 3840, false, kDVInputUnsupported},
      {"half-size width", kDVStream720_60, 360, 720, 3840, false, kDVInputUnsupported},
      {"1080-line full width on 720 lines", kDVStream720_50, 1920, 720, 3840, false, kDVInputUnsupported},
      {"one row short, full width", kDVStream1080_50, 1920, 1079, 3840, false, kDVInputBadSource},
      {"one row short, coded width", kDVStream720_60, 960, 719, 3840, false, kDVInputBadSource},
      {"rows shorter than the full width", kDVStream1080_60, 1920, 1080, 3838, false, kDVInputBadSource},
      {"bottom-up rows shorter than the coded width", kDVStream1080_50, 1440, 1080, -2878, false,
       kDVInputBadSource},
      {"null source", kDVStream720_50, 1280, 720, 3840, true, kDVInputBadSource},
      {"taller than the coded picture", kDVStream1080_60, 1920, 1088, 3840, false, kDVInputConfigured},
  };
  for (const Case& c : cases) {
    ConverterPtr conv(dv_create_input_converter_uyvy(0, c.type));
    const uint32_t result =
        conv->configure(conv.get(), c.null_source ? nullptr : pic.top(), c.row_bytes, c.width, c.height);
    EXPECT_EQ(result, c.result) << c.what;
    // A refusal must leave no work buffer behind. The accepted row is skipped because the full
    // width does allocate one.
    if (result != kDVInputConfigured) {
      EXPECT_EQ(conv->raw_work_buffer, nullptr) << c.what;
    }
  }
}

// A uniform packed 4:2:2 picture and uniform RGB pictures give uniform planes.
TEST(InputHd, UniformPicturesGiveUniformPlanes) {
  // The expected values follow the order of the planes in the work buffer, Y, Cr, Cb, and not the
  // byte order of the source.
  struct Case {
    DVInputConverterFactory factory;
    int bpp;
    std::vector<uint8_t> pixel;  // two pixels
    uint8_t y, cr, cb;
  };
  // A flat picture must come through narrowing unchanged, including at the line ends, so any
  // filter whose weights do not add up to one is caught. Studio black of 0 stays 0, while
  // full-range black becomes 16.
  const Case cases[] = {
      {dv_create_input_converter_uyvy, 2, {110, 100, 120, 100}, 100, 120, 110},
      {dv_create_input_converter_bgr3, 3, {255, 255, 255, 255, 255, 255}, 235, 128, 128},
      {dv_create_input_converter_bgr4, 4, {0, 0, 0, 9, 0, 0, 0, 9}, 16, 128, 128},
      {dv_create_input_converter_bgr4_studio, 4, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 128, 128},
  };
  for (const HdType& t : kHdTypes) {
    const DVHDInputGeometry& g = *t.geometry;
    for (const Case& c : cases) {
      Picture pic(g.full_width, g.height, c.bpp, 0);
      for (size_t i = 0; i < pic.bytes.size(); ++i) pic.bytes[i] = c.pixel[i % c.pixel.size()];
      ConverterPtr conv(c.factory(0, t.stream_type));
      ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), g.full_width, g.height), 0u);
      // Prepares the whole picture in one call, where prepare_lines would take a range of rows.
      conv->prepare_frame(conv.get());
      const uint8_t* w = conv->aligned_work_buffer;
      // The planes follow one another without gaps: luma up to cr_plane, Cr up to cb_plane, Cb up
      // to twice cr_plane.
      EXPECT_TRUE(std::all_of(w, w + g.cr_plane(), [&](uint8_t v) { return v == c.y; }));
      EXPECT_TRUE(std::all_of(w + g.cr_plane(), w + g.cb_plane(), [&](uint8_t v) { return v == c.cr; }));
      EXPECT_TRUE(std::all_of(w + g.cb_plane(), w + g.cr_plane() * 2, [&](uint8_t v) { return v == c.cb; }));
    }
  }
}

// A call touches only the rows of its range below the coded height.
TEST(InputHd, PreparationWritesOnlyItsRows) {
  const DVHDInputGeometry& g = kDVHDInput1080i50;
  // The source has 1088 real lines, so rows 1080 to 1087 exist and are skipped because they lie
  // past the coded height.
  Picture pic(1920, 1088, 2, 5);
  ConverterPtr conv(dv_create_input_converter_yuy2(0, kDVStream1080_50));
  ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), 1920, 1088), 0u);
  uint8_t* w = conv->aligned_work_buffer;
  // The aligned pointer may stand up to 15 bytes into the allocation, so filling 16 bytes less
  // than its size cannot run past the end.
  std::memset(w, 0xEE, g.allocation() - 16);
  // An empty range is a valid call and writes nothing.
  conv->prepare_lines(conv.get(), 100, 0);
  conv->prepare_lines(conv.get(), 1080, 8);  // past the coded rows: nothing
  EXPECT_TRUE(std::all_of(w, w + g.allocation() - 16, [](uint8_t v) { return v == 0xEE; }));
  conv->prepare_lines(conv.get(), 360, 180);
  // A row counts as touched as soon as one byte differs from the 0xEE fill. This works because
  // converted random pixels do not give a whole row of that one value.
  auto row_touched = [&](size_t plane, size_t pitch, uint32_t r) {
    const uint8_t* row = w + plane + r * pitch;
    return !std::all_of(row, row + pitch, [](uint8_t v) { return v == 0xEE; });
  };
  for (uint32_t r = 0; r < g.height; ++r) {
    // Start 360 and count 180 cover rows 360 to 539, in all three planes alike, as chroma keeps
    // the full height.
    const bool inside = r >= 360 && r < 540;
    EXPECT_EQ(row_touched(0, g.luma_pitch(), r), inside) << r;
    EXPECT_EQ(row_touched(g.cr_plane(), g.chroma_pitch(), r), inside) << r;
    EXPECT_EQ(row_touched(g.cb_plane(), g.chroma_pitch(), r), inside) << r;
  }
  // The spare rows of the allocation past the planes stay untouched.
  EXPECT_TRUE(
      std::all_of(w + g.cr_plane() * 2, w + g.allocation() - 16, [](uint8_t v) { return v == 0xEE; }));
}

// A bright column lands where it was: the narrowed line keeps the source's
// pixel centres (no shift of a source pixel, which drawing each line from a
// repeated first sample would bring).
TEST(InputHd, NarrowingKeepsThePictureInPlace) {
  struct Case {
    uint32_t type;
    const DVHDInputGeometry* g;
    uint32_t column, expected;
  };
  // Columns whose narrowed position is whole: 4:3 output j sits at source
  // column (4 j + 1) / 3, 3:2 output j at 1.5 j + 0.25 (a shifted line would
  // put the peak one output further right).
  for (const Case& c : {Case{kDVStream720_60, &kDVHDInput720p, 643, 482},
                        Case{kDVStream1080_60, &kDVHDInput1080i60, 962, 641},
                        Case{kDVStream1080_50, &kDVHDInput1080i50, 1283, 962}}) {
    Picture pic(c.g->full_width, c.g->height, 2, 0);
    // The background is black with neutral chroma, so the lit column is the only thing that can
    // form a peak.
    for (size_t i = 0; i < pic.bytes.size(); i += 2) {
      pic.bytes[i] = 128;     // Cb or Cr
      pic.bytes[i + 1] = 16;  // luma
    }
    // In this byte order the second byte of every pixel is its luma, for even and odd columns
    // alike.
    for (uint32_t r = 0; r < c.g->height; ++r) pic.pixel(c.column, r)[1] = 235;
    ConverterPtr conv(dv_create_input_converter_uyvy(0, c.type));
    ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), c.g->full_width, c.g->height), 0u);
    conv->prepare_frame(conv.get());
    for (uint32_t r : {0u, c.g->height - 1}) {
      const uint8_t* line = conv->aligned_work_buffer + r * c.g->luma_pitch();
      // max_element returns the first of equal maxima, so a peak spread over two outputs would
      // report the left one.
      EXPECT_EQ(std::max_element(line, line + c.g->coded_width) - line, c.expected) << c.g->coded_width;
    }
  }
}

// Samples of the planes coded by position, so that each fetched sample
// names the plane row and column it came from.
uint8_t code(size_t plane, uint32_t r, uint32_t c) {
  return static_cast<uint8_t>(plane * 101 + r * 7 + c * 3);
}

// Writes the planes by hand and skips line preparation, so a failure here points to the fetch and
// not to the narrowing.
TEST(InputHd, WorkFetchCopiesEachMacroblockFromItsPlaneRows) {
  for (const HdType& t : kHdTypes) {
    const DVHDInputGeometry& g = *t.geometry;
    // This picture only lets configure accept the full width and allocate the buffer; its contents
    // play no part in the result.
    Picture pic(g.full_width, g.height, 2, 0);
    ConverterPtr conv(dv_create_input_converter_uyvy_unclamped(0, t.stream_type));
    ASSERT_EQ(conv->configure(conv.get(), pic.top(), pic.row_bytes(), g.full_width, g.height), 0u);
    uint8_t* w = conv->aligned_work_buffer;
    for (uint32_t r = 0; r < g.height; ++r) {
      // Rows are stepped by the plane's pitch and filled up to the coded width, so the test
      // follows the geometry if the two ever differ.
      for (uint32_t c = 0; c < g.coded_width; ++c) w[r * g.luma_pitch() + c] = code(0, r, c);
      for (uint32_t c = 0; c < g.coded_width / 2; ++c) {
        w[g.cr_plane() + r * g.chroma_pitch() + c] = code(1, r, c);
        w[g.cb_plane() + r * g.chroma_pitch() + c] = code(2, r, c);
      }
    }
    for (const auto& [x, y] : edge_positions(g)) {
      DVMacroblock mb;
      conv->fetch_macroblock(conv.get(), x, y, &mb);
      const bool side_by_side = g.has_bottom_row && y == 1072;
      for (int h = 0; h < 2; ++h) {
        // The halves lie one below the other, 8 lines apart, except in the bottom row, where they
        // are 16 pixels apart side by side.
        const uint32_t hx = side_by_side ? x + 16 * h : x, hy = side_by_side ? y : y + 8 * h;
        for (uint32_t k = 0; k < 8; ++k) {
          for (uint32_t i = 0; i < 8; ++i) {
            ASSERT_EQ(mb.block[kDVBlockY0 + 2 * h][8 * k + i], code(0, hy + k, hx + i)) << x << "," << y;
            ASSERT_EQ(mb.block[kDVBlockY1 + 2 * h][8 * k + i], code(0, hy + k, hx + 8 + i)) << x << "," << y;
            // Chroma has half the columns but all the lines, so only hx is halved. For the second
            // half of the macroblock at (1248, 1072), hx is 1264 and the chroma columns are 632 to
            // 639, the last of a 1280-wide picture.
            ASSERT_EQ(mb.block[kDVBlockCr0 + h][8 * k + i], code(1, hy + k, hx / 2 + i)) << x << "," << y;
            ASSERT_EQ(mb.block[kDVBlockCb0 + h][8 * k + i], code(2, hy + k, hx / 2 + i)) << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
