/*
 * Maps whole pages for the picture plus one more that is made inaccessible, and places the pixels
 * so that they end exactly where that page starts. The object owns the mapping until its
 * destructor.
 */
#include "tests/dv/support/guarded_picture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace dvtest {

GuardedPicture::GuardedPicture(uint32_t width, uint32_t height, int bytes_per_pixel, uint8_t fill)
    : width_(width),
      height_(height),
      stride_(static_cast<int32_t>(width) * bytes_per_pixel),
      size_(static_cast<size_t>(stride_) * height) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data_pages = (size_ + page - 1) / page;
  mapped_ = (data_pages + 1) * page;
  void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<uint8_t*>(map);
  mprotect(mapping_ + data_pages * page, page, PROT_NONE);
  // Rounding slack goes in front: with 4096-byte pages, 691200 bytes take 169 pages and start 1024
  // bytes in.
  data_ = mapping_ + data_pages * page - size_;
  std::memset(data_, fill, size_);
}

GuardedPicture::~GuardedPicture() {
  munmap(mapping_, mapped_);
}

}  // namespace dvtest
