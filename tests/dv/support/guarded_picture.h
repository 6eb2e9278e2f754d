// A source picture whose last byte is followed by an inaccessible page, so
// that a read past it faults in any build, not only under the sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvtest {

class GuardedPicture {
 public:
  // width x height pixels of bytes_per_pixel, rows exactly width x
  // bytes_per_pixel apart, every byte `fill`.
  GuardedPicture(uint32_t width, uint32_t height, int bytes_per_pixel, uint8_t fill = 0x80);
  ~GuardedPicture();
  GuardedPicture(const GuardedPicture&) = delete;
  GuardedPicture& operator=(const GuardedPicture&) = delete;

  int32_t stride() const { return stride_; }
  uint32_t height() const { return height_; }
  uint8_t* bytes() { return data_; }
  size_t size() const { return size_; }
  // Row 0 of the picture stored top-down, or bottom-up (then the top row is
  // the last in memory and its row bytes are -stride()).
  uint8_t* top(bool bottom_up) { return bottom_up ? data_ + size_ - stride_ : data_; }
  int32_t row_bytes(bool bottom_up) const { return bottom_up ? -stride_ : stride_; }
  uint8_t* pixel(uint32_t column, uint32_t row, bool bottom_up = false) {
    return top(bottom_up) + static_cast<ptrdiff_t>(row) * row_bytes(bottom_up) +
           static_cast<ptrdiff_t>(column) * (stride_ / static_cast<int32_t>(width_));
  }

 private:
  uint32_t width_, height_;
  int32_t stride_;
  size_t size_;
  size_t mapped_;
  uint8_t* mapping_;
  uint8_t* data_;
};

}  // namespace dvtest
