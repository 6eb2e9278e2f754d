// The widening line pass on 1 to 8 threads at once, each on its own band of
// rows as the decoder splits them: the same bytes as one pass over the
// frame, with no shared writes (this test also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "dv/core/threads.h"
#include "dv/output/hd_widen.h"
#include "dv/output/output_kernels.h"
#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"
#include "tests/dv/support/hd_coded_picture.h"

namespace {

// A stream type with the widening table that goes with it. The table is only pointed to; half
// selects output at half the width and half the rows.
struct Geometry {
  uint32_t stream_type;
  const DVHdWidening* widening;
  bool half;
};

// Widens a stored random picture with `workers` threads; returns the destination.
std::vector<uint8_t> widen_in_bands(const Geometry& g, uint32_t workers) {
  // The bool shifts by 0 or 1, so a width of 1280 becomes 640 when half is set.
  const uint32_t pixels = g.widening->output_width >> g.half;
  const uint32_t rows = g.widening->coded_rows >> g.half;
  const int32_t row_bytes = static_cast<int32_t>(2 * pixels);
  // Starts at zero, so a row that no band reaches stays zero and stands out against the one-worker
  // picture.
  std::vector<uint8_t> destination(size_t(row_bytes) * rows, 0);
  DVOutputConverter* c = dv_create_output_converter_yuy2(0, g.stream_type, g.half ? 1 : 0, 0);
  EXPECT_EQ(c->configure(c, destination.data(), row_bytes, pixels, rows), kDVOutputConfigured);
  // The fixed seed stores the same coded picture on every call; without it, results for different
  // worker counts could not be compared.
  dvtest::CodedPicture picture = dvtest::random_coded_picture(*g.widening, g.half, 77);
  dvtest::store_coded_picture(c, *g.widening, g.half, picture);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < workers; ++i) {
    // Bands follow one another and differ by at most one row: 1080 rows over 7 workers give 154,
    // 155, 155, then four times 154.
    const DVRange band = dv_split_evenly(rows, workers, i);
    // The band is captured by value because it goes out of scope when this pass of the loop ends,
    // perhaps before the thread reads it.
    threads.emplace_back([c, band] { c->convert_lines(c, band.first, band.count()); });
  }
  // All threads must finish before the converter is destroyed and the destination is returned.
  for (auto& t : threads) t.join();
  c->destroy(c);
  return destination;
}

TEST(HdWidenBands, AnySplitOverOneToEightWorkersGivesTheSameBytes) {
  const Geometry geometries[] = {{kDVStream720_50, &kDVHdWidening720p, false},
                                 {kDVStream720_60, &kDVHdWidening720p, true},
                                 {kDVStream1080_60, &kDVHdWidening1080i60, false},
                                 {kDVStream1080_50, &kDVHdWidening1080i50, false}};
  for (const Geometry& g : geometries) {
    // The reference also runs on a started thread, with one band that holds every row.
    const std::vector<uint8_t> whole = widen_in_bands(g, 1);
    for (uint32_t workers = 2; workers <= 8; ++workers) {
      ASSERT_EQ(widen_in_bands(g, workers), whole) << g.stream_type << " on " << workers;
    }
  }
}

// Through the decoder: its own worker pool against a single-threaded decode.
TEST(HdWidenBands, DecoderWorkersMatchASingleThread) {
  const dvtest::FrameLayout specs[] = {{.is_50hz = true, .channels = 4, .stype = 20},
                                       {.is_50hz = false, .channels = 2, .stype = 24}};
  for (const dvtest::FrameLayout& layout : specs) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(layout, 11);
    const uint32_t width = layout.channels == 4 ? 1920 : 1280;
    const uint32_t height = layout.channels == 4 ? 1080 : 720;
    std::vector<uint8_t> single(size_t{2} * width * height), pooled(single.size());
    // A failed ASSERT returns from the test at once; the owner still passes the handle to DVDone.
    const std::unique_ptr<DVHandle, void (*)(DVHandle*)> owner(DVNew(), DVDone);
    DVHandle* handle = owner.get();
    ASSERT_NE(handle, nullptr);
    // Single-threaded and pooled decodes alternate on one handle, so the second round starts from
    // the state both modes left behind.
    for (int repeat = 0; repeat < 2; ++repeat) {
      ASSERT_EQ(
          DVDecompressBuffer(handle, frame.data(), static_cast<uint32_t>(frame.size()), single.data(),
                             int32_t(2 * width), width, height, kDVFlagSingleThread, kDVFourCC_UYVY, 0, 0),
          1);
      ASSERT_EQ(DVDecompressBuffer(handle, frame.data(), static_cast<uint32_t>(frame.size()), pooled.data(),
                                   int32_t(2 * width), width, height, 0, kDVFourCC_UYVY, 0, 0),
                1);
      EXPECT_EQ(single, pooled) << width;
    }
  }
}

}  // namespace
