// A two-hour file's index: edit units without essence at 29.97 frames per
// second, so what stays in memory is the index the footer must repeat.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>

#include "mxf/file/block_pool.h"
#include "mxf/file/mxf_file.h"
#include "tests/mxf/support/klv_walker.h"
#include "tests/mxf/support/request_host.h"
#include "tests/mxf/support/writer_builders.h"

#if defined(__SANITIZE_ADDRESS__)
#define MXF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MXF_TEST_ASAN 1
#endif
#endif
#ifdef MXF_TEST_ASAN
// The sanitizer's own count: its allocator bypasses the C library's.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

uint64_t LiveHeapBytes() {
#ifdef MXF_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(MXFFileLongIndex, TwoHoursOfIndexStayWithinAFewMegabytes) {
  constexpr uint32_t kEditUnits = 2 * 3600 * 30000 / 1001;
  constexpr uint32_t kGop = 15;
  mxftest::RequestHost host(false);
  const uint64_t before = LiveHeapBytes();
  {
    mxftest::Writer writer(host, 0);
    ASSERT_EQ(writer.open_result, 0);
    MXFStreamDescription video;
    video.horizontal_size = 1920;
    video.vertical_size = 1080;
    mxftest::AddOP1aTracks(writer, host, 30000, 1001, 0, video, video);
    ASSERT_EQ(writer.file.WriteHeader(), 0);
    for (uint32_t n = 0; n < kEditUnits; ++n) {
      CEditUnit edit_unit(nullptr);
      const bool key = n % kGop == 0;
      const MXFIndexEntry entry{0, static_cast<int8_t>(-static_cast<int>(n % kGop)),
                                static_cast<uint8_t>(key ? 0xC0 : 0x22), 0, 0};
      ASSERT_EQ(mxftest::WriteFrame(writer.file, edit_unit, entry, key, n), 0) << n;
    }
    const uint64_t held = LiveHeapBytes() - before;
    std::printf("live heap after %u edit units: %.2f MB\n", kEditUnits, held / 1048576.0);
    // 15 bytes an entry (3.1 MB), plus the partitions that carry them.
    EXPECT_LT(held, 5u << 20);
    ASSERT_EQ(writer.file.Close(), 0);
    EXPECT_EQ(writer.file.GetFileEditUnits(), kEditUnits);
  }
  FreeCachedBlocks();
  EXPECT_LT(LiveHeapBytes() - before, 64u << 10);
}

}  // namespace
