// CompressBuffer_DV on arbitrary pictures and arguments: the first bytes
// choose the picture size, pixel format, row layout and flags, the rest fill
// the picture (repeated). The source is allocated at exactly the size the call
// is told, so a read past it shows as a sanitizer report; the output buffer
// holds the largest frame, and every byte past the count the call returns
// must still hold the filler it had before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "fuzz/dv_fuzz_picture.h"
#include "korvan/korvan.h"

namespace {

constexpr DVFuzzSize kSizes[] = {{720, 576},   {720, 480},   {960, 720},   {1280, 1080}, {1440, 1080}, {1920, 1080},
                           {1280, 720},  {720, 486},   {16, 16},     {704, 576},   {720, 1},     {1, 576},
                           {1440, 1088}, {960, 721},   {0, 576},     {722, 576}};
// Every encoding FOURCC, and one the encoder does not know.
constexpr DVFuzzFormat kFormats[] = {{kDVFourCC_UYVY, 2}, {kDVFourCC_UyVy, 2}, {kDVFourCC_YUY2, 2}, {kDVFourCC_YuYv, 2},
                               {kDVFourCC_YUYV, 2}, {kDVFourCC_VUYA, 4}, {kDVFourCC_BGR3, 3}, {kDVFourCC_R24C, 3},
                               {kDVFourCC_BGR4, 4}, {kDVFourCC_BGRA, 4}, {kDVFourCC_R32C, 4}, {0x12345678, 2}};
// The flags the encoder reads; one worker keeps the fuzzer fast.
constexpr uint32_t kFlagBits[] = {kDVFlagSwapFieldLines,   kDVFlagSinglePass,      kDVFlagWide,
                                  kDVFlagEncode411,        kDVFlagEncodeNoHeader,  kDVFlagEncodeVideoOnly,
                                  kDVFlagEncodeHD50Hz,     kDVFlagEncode50Mbps,    kDVFlagEncodeHD,
                                  kDVFlagEncodeSecondFrame, kDVFlagAlphaOverBlack};
constexpr size_t kLargestFrame = 576000;
constexpr uint8_t kFiller = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const DVFuzzSize s = kSizes[data[0] % std::size(kSizes)];
  const DVFuzzFormat format = kFormats[(data[1] & 0xF) % std::size(kFormats)];
  const bool narrow_rows = (data[1] & 0x10) != 0;
  const bool bottom_up = (data[1] & 0x20) != 0;
  const uint32_t chosen = data[2] | uint32_t{data[3]} << 8;
  uint32_t flags = kDVFlagSingleThread;
  for (size_t i = 0; i < std::size(kFlagBits); ++i) {
    if (chosen & (1u << i)) flags |= kFlagBits[i];
  }
  const uint8_t* fill = data + 4;
  const size_t fill_size = size - 4;

  DVFuzzPicture picture(s, format, narrow_rows, bottom_up);
  for (size_t i = 0; i < picture.bytes.size(); ++i) picture.bytes[i] = fill[i % fill_size];

  std::vector<uint8_t> output(kLargestFrame, kFiller);
  const int32_t written = CompressBuffer_DV(picture.first_row, picture.row_bytes, output.data(), 0, s.width, s.height,
                                            0, flags, format.fourcc);
  if (written < 0 || size_t(written) > output.size()) std::abort();
  for (size_t i = size_t(written); i < output.size(); ++i) {
    if (output[i] != kFiller) std::abort();
  }
  return 0;
}
