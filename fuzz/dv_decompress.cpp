// DecompressBuffer_DV on arbitrary bytes: the first bytes choose the output
// size, pixel format and flags, the rest is the frame. Destinations are
// allocated at exactly the size the call is told, so any write past what the
// decoder may touch shows as a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz/dv_fuzz_picture.h"
#include "korvan/korvan.h"

namespace {

constexpr DVFuzzSize kSizes[] = {{720, 576},  {720, 480},   {360, 288},   {360, 240},   {720, 486},
                           {960, 720},  {480, 360},   {1280, 1080}, {1440, 1080}, {960, 540},
                           {700, 576},  {1920, 1080}, {720, 540},   {360, 486},   {16, 16},
                           {1280, 720}, {640, 360},   {1920, 1088}, {640, 540},   {1280, 1088}};
// Every decoding FOURCC, and one the decoder does not know.
constexpr DVFuzzFormat kFormats[] = {
    {kDVFourCC_UYVY, 2}, {kDVFourCC_UyVy, 2}, {kDVFourCC_YUY2, 2}, {kDVFourCC_YuYv, 2}, {kDVFourCC_YUYV, 2},
    {kDVFourCC_VUYA, 4}, {kDVFourCC_BGR3, 3}, {kDVFourCC_R24C, 3}, {kDVFourCC_BGR4, 4}, {kDVFourCC_BGRA, 4},
    {kDVFourCC_R32C, 4}, {kDVFourCC_R555, 2}, {kDVFourCC_R565, 2}, {0x12345678, 2}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const DVFuzzSize s = kSizes[data[0] % std::size(kSizes)];
  const DVFuzzFormat format = kFormats[(data[1] & 0xF) % std::size(kFormats)];
  const bool narrow_rows = (data[1] & 0x10) != 0;
  const bool bottom_up = (data[1] & 0x20) != 0;
  // Bit 0x10000 (one worker) keeps the fuzzer fast; the other flag bits come from the input.
  const uint32_t flags = (data[2] & 0x7) | 0x10000;
  DVFuzzPicture picture(s, format, narrow_rows, bottom_up);
  const uint8_t* frame = data + 3;
  const auto length = static_cast<uint32_t>(size - 3);
  DecompressBuffer_DV(frame, length, picture.first_row, picture.row_bytes, s.width, s.height, flags, format.fourcc,
                      0, 0);
  return 0;
}
