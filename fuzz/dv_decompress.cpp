// DecompressBuffer_DV on arbitrary bytes: the first bytes choose the output
// size, pixel format and flags, the rest is the frame. Destinations are
// allocated at exactly the size the call is told, so any write past what the
// decoder may touch shows as a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvan/korvan.h"

namespace {

struct Size {
  uint32_t width, height;
};

constexpr Size kSizes[] = {{720, 576}, {720, 480},   {360, 288},   {360, 240}, {720, 486}, {960, 720},
                           {480, 360}, {1280, 1080}, {1440, 1080}, {960, 540}, {700, 576}, {1920, 1080},
                           {720, 540}, {360, 486},   {16, 16},     {1280, 720}};
constexpr uint32_t kFourccs[] = {0x59565955, 0x79567955, 0x32595559, 0x76597559,
                                 0x56595559, 0x41595556, 0x12345678, 0x33524742};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Size s = kSizes[data[0] & 15];
  const uint32_t fourcc = kFourccs[data[1] & 7];
  // Bit 0x10000 (one worker) keeps the fuzzer fast; the other flag bits come from the input.
  const uint32_t flags = (data[2] & 0x7) | 0x10000;
  const bool narrow_rows = (data[0] & 0x10) != 0;
  const bool bottom_up = (data[0] & 0x20) != 0;
  const uint32_t row_bytes = 2 * s.width - (narrow_rows ? 2 : 0);
  std::vector<uint8_t> picture(size_t{row_bytes} * s.height);
  const uint8_t* frame = data + 3;
  const auto length = static_cast<uint32_t>(size - 3);
  uint8_t* start = bottom_up ? picture.data() + picture.size() - row_bytes : picture.data();
  const int32_t step = bottom_up ? -static_cast<int32_t>(row_bytes) : static_cast<int32_t>(row_bytes);
  DecompressBuffer_DV(frame, length, start, step, s.width, s.height, flags, fourcc, 0, 0);
  return 0;
}
