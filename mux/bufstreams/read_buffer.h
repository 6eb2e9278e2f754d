// The buffered half of a reading bufstream: hands out pointers into its own
// block and refills it from a producer when a request runs past the data.
// A producer is called as produce(destination, room) and returns the bytes it
// wrote there, 0 at the end of its input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

class ReadBuffer {
 public:
  bool allocate(uint32_t capacity) {
    data_.reset(new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity]);
    capacity_ = data_ ? capacity : 0;
    read_ = fill_ = 0;
    return data_ != nullptr;
  }

  uint32_t capacity() const { return capacity_; }

  // Makes room for capacity bytes, keeping the unread ones; false (nothing
  // changed) when the memory cannot be had.
  bool grow(uint32_t capacity) {
    if (capacity <= capacity_) return true;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
    if (!data) return false;
    if (available() != 0) std::memcpy(data.get(), data_.get() + read_, available());
    fill_ -= read_;
    read_ = 0;
    data_ = std::move(data);
    capacity_ = capacity;
    return true;
  }
  uint32_t available() const { return fill_ - read_; }

  // Puts bytes behind the unread ones (the WAV reader's stream header).
  bool append(const uint8_t* bytes, uint32_t n) {
    if (n > capacity_ - fill_) return false;
    std::memcpy(data_.get() + fill_, bytes, n);
    fill_ += n;
    return true;
  }

  // n contiguous unread bytes, or nullptr when the producer cannot supply them.
  template <typename Produce>
  uint8_t* request(uint32_t n, Produce&& produce) {
    if (n <= available()) return data_.get() + read_;
    if (n > capacity_) return nullptr;
    if (read_ == fill_) read_ = fill_ = 0;
    if (n > capacity_ - read_) {
      std::memmove(data_.get(), data_.get() + read_, available());
      fill_ -= read_;
      read_ = 0;
    }
    while (available() < n && fill_ < capacity_) {
      uint32_t got = produce(data_.get() + fill_, capacity_ - fill_);
      if (got == 0) break;
      fill_ += got;
    }
    return available() < n ? nullptr : data_.get() + read_;
  }

  // Consumes up to n unread bytes; returns the count consumed.
  uint32_t consume(uint32_t n) {
    if (n > available()) n = available();
    read_ += n;
    return n;
  }

  // Copies n bytes out: buffered ones first, the rest straight from the producer.
  template <typename Produce>
  uint32_t copy_out(uint8_t* destination, uint32_t n, Produce&& produce) {
    uint32_t given = available() < n ? available() : n;
    if (given != 0) std::memcpy(destination, data_.get() + read_, given);
    read_ += given;
    while (given < n) {
      uint32_t got = produce(destination + given, n - given);
      if (got == 0) break;
      given += got;
    }
    return given;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_ = 0;
  uint32_t read_ = 0;
  uint32_t fill_ = 0;
};
