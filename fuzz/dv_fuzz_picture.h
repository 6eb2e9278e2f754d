// The picture the DV fuzz targets hand the codec: a size and pixel format the
// input chooses, over a buffer of exactly the rows the call is told, each
// row the format's width or one byte short (enough to catch an overrun),
// top-down or bottom-up.
#pragma once

#include <cstdint>
#include <vector>

struct DVFuzzSize {
  uint32_t width, height;
};

struct DVFuzzFormat {
  uint32_t fourcc;
  uint32_t bytes_per_pixel;
};

struct DVFuzzPicture {
  std::vector<uint8_t> bytes;
  uint8_t* first_row = nullptr;  // where the call's picture starts
  int32_t row_bytes = 0;         // negative when bottom-up

  DVFuzzPicture(DVFuzzSize size, DVFuzzFormat format, bool narrow_rows, bool bottom_up) {
    const uint32_t full_row = format.bytes_per_pixel * size.width;
    const uint32_t row = full_row > 0 && narrow_rows ? full_row - 1 : full_row;
    bytes.resize(size_t{row} * size.height);
    first_row = bottom_up && !bytes.empty() ? bytes.data() + bytes.size() - row : bytes.data();
    row_bytes = bottom_up ? -static_cast<int32_t>(row) : static_cast<int32_t>(row);
  }
};
