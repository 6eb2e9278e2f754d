// The threaded decode: identical bytes for 1 to 8 workers, with and without
// a handle, on reused handle threads, and from several callers at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameLayout;

// The bytes 55 59 56 59 in memory on a little-endian machine, which spell U, Y, V, Y.
constexpr uint32_t kUYVY = 0x59565955;

struct DecodeKind {
  FrameLayout layout;
  uint32_t width, height;
};

const DecodeKind kDecodeKinds[] = {
    {{.is_50hz = true, .stype = 0}, 720, 576},                  // 4:2:0
    {{.is_50hz = false, .stype = 0}, 720, 480},                 // 4:1:1 strip pass
    {{.is_50hz = false, .stype = 0}, 360, 240},                 // 4:1:1 half size
    {{.is_50hz = true, .stype = 0, .disp = 2}, 360, 288},       // letterbox rows
    {{.is_50hz = true, .channels = 2, .stype = 4}, 720, 576},   // 50 Mb/s
    {{.is_50hz = true, .channels = 2, .stype = 24}, 960, 720},  // 720-line
    {{.is_50hz = false, .channels = 4, .stype = 21}, 1280, 1080},
};

// Takes the handle path when handle is set and the per-call path when it is null; all else is the
// same, so the two results can be compared. Rows are packed at two bytes a pixel. The fixed 0x55
// fill makes a byte that one run writes and another skips show up as a difference, unless the
// written value is itself 0x55.
std::vector<uint8_t> decode(DVHandle* handle, const std::vector<uint8_t>& frame, const DecodeKind& kind,
                            uint32_t flags) {
  std::vector<uint8_t> picture(size_t{2} * kind.width * kind.height, 0x55);
  const auto length = static_cast<uint32_t>(frame.size());
  const auto row_bytes = static_cast<int32_t>(2 * kind.width);
  const int32_t result = handle ? DVDecompressBuffer(handle, frame.data(), length, picture.data(), row_bytes,
                                                     kind.width, kind.height, flags, kUYVY, 0, 0)
                                : DecompressBuffer_DV(frame.data(), length, picture.data(), row_bytes,
                                                      kind.width, kind.height, flags, kUYVY, 0, 0);
  EXPECT_EQ(result, 1);
  return picture;
}

TEST(DecodeThreads, SameBytesForOneToEightWorkersWithAndWithoutAHandle) {
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  for (const DecodeKind& kind : kDecodeKinds) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(kind.layout, 11);
    const std::vector<uint8_t> reference = decode(nullptr, frame, kind, kDVFlagSingleThread);
    for (int workers = 1; workers <= 8; ++workers) {
      // Scoped to one pass of the loop, so the limit is lifted before the next count is set.
      dvtest::CpuLimit limit(workers);
      EXPECT_EQ(decode(nullptr, frame, kind, 0), reference) << kind.width << " workers " << workers;
      // The one handle serves every kind and worker count, so its threads meet changing frame
      // shapes and changing shares.
      EXPECT_EQ(decode(handle, frame, kind, 0), reference) << kind.width << " workers " << workers;
    }
  }
  DVDone(handle);
}

TEST(DecodeThreads, CallersOnSeparateAndSharedHandlesRunAtOnce) {
  // Entry 5 is the 960x720 one; reordering the table changes what this test decodes.
  const DecodeKind& kind = kDecodeKinds[5];
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame(kind.layout, 12);
  const std::vector<uint8_t> reference = decode(nullptr, frame, kind, kDVFlagSingleThread);
  DVHandle* shared = DVNew();
  std::vector<std::thread> callers;
  // Each caller adds to its own int. A vector of bool would pack neighbours into one word and make
  // these writes race.
  std::vector<int> matches(6, 0);
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&, i] {
      // Callers 0 and 3 own a handle, 1 and 4 use the shared one, 2 and 5 pass none.
      DVHandle* own = i % 3 == 0 ? DVNew() : nullptr;
      DVHandle* handle = i % 3 == 0 ? own : i % 3 == 1 ? shared : nullptr;
      for (int n = 0; n < 3; ++n) matches[i] += decode(handle, frame, kind, 0) == reference;
      DVDone(own);
    });
  }
  for (auto& caller : callers) caller.join();
  // Only after every join, since callers 1 and 4 use this handle until they end.
  DVDone(shared);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(matches[i], 3) << i;
}

}  // namespace
