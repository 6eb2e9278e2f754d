/*
 * Keeps unread bytes between read_ and write_ in one heap block, with free space only behind
 * write_ until Compact moves the data to the front. BufferBlocked adds a queue of block records
 * whose lengths add up to the unread size. That holds only while data enters through Append and
 * leaves through Discard or Clear, not through the inherited calls.
 */
#include "parsing/core/buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace SPL {

BufferSequential::BufferSequential(uint32_t capacity) {
  if (capacity != 0) {
    storage_ = new uint8_t[capacity];
    read_ = write_ = storage_;
    capacity_ = capacity;
  }
}

BufferSequential::~BufferSequential() { Free(); }

void BufferSequential::Consume(uint32_t n) { read_ += std::min(n, GetDataSize()); }

void BufferSequential::Commit(uint32_t n) { write_ += std::min(n, GetFreeSpace()); }

void BufferSequential::Compact() {
  const uint32_t size = GetDataSize();
  if (read_ != storage_ && size != 0) {
    // Source and destination may overlap, which memcpy does not allow.
    std::memmove(storage_, read_, size);
  }
  read_ = storage_;
  write_ = storage_ + size;
}

void BufferSequential::Free() {
  delete[] storage_;
  storage_ = read_ = write_ = nullptr;
  capacity_ = 0;
}

bool BufferSequential::Allocate(uint32_t capacity) {
  if (capacity == capacity_) {
    return true;
  }
  Free();
  if (capacity == 0) {
    return true;
  }
  storage_ = new (std::nothrow) uint8_t[capacity];
  if (!storage_) {
    return false;
  }
  read_ = write_ = storage_;
  capacity_ = capacity;
  return true;
}

bool BufferSequential::Resize(uint32_t capacity) {
  const uint32_t size = GetDataSize();
  if (capacity < size) {
    return false;
  }
  uint8_t* fresh = nullptr;
  if (capacity != 0) {
    fresh = new (std::nothrow) uint8_t[capacity];
    if (!fresh) {
      return false;
    }
    if (size != 0) {
      std::memcpy(fresh, read_, size);
    }
  }
  // The old storage goes only after the copy, so a failed allocation above loses nothing. Pointers
  // obtained earlier are invalid from here on.
  delete[] storage_;
  storage_ = read_ = fresh;
  write_ = fresh ? fresh + size : nullptr;
  capacity_ = capacity;
  return true;
}

bool BufferSequential::RemoveRange(uint8_t* at, uint32_t n) {
  if (!at || at < read_ || at > write_ || n > static_cast<uint32_t>(write_ - at)) {
    return false;
  }
  std::memmove(at, at + n, static_cast<size_t>(write_ - (at + n)));
  write_ -= n;
  return true;
}

bool BufferBlocked::Append(uint64_t position, const uint8_t* data, uint32_t size) {
  // Only the space behind write_ counts here. With capacity 100, read at 60 and write at 90, it is
  // 10; compaction raises it to 70.
  if (GetFreeSpace() < size) {
    Compact();
    if (GetFreeSpace() < size) {
      return false;
    }
  }
  if (size != 0) {
    std::memcpy(GetWritePtr(), data, size);
    Commit(size);
  }
  blocks_.push_back({position, size});
  return true;
}

uint64_t BufferBlocked::GetPositionAt(uint32_t offset) const {
  for (const Block& block : blocks_) {
    // With blocks of 10 bytes from 1000 and 20 bytes from 5000, offset 12 becomes 2 in the second
    // block, giving 5002.
    if (offset < block.length) {
      return block.position + offset;
    }
    offset -= block.length;
  }
  return 0;
}

void BufferBlocked::Discard(uint32_t n) {
  Consume(n);
  while (!blocks_.empty()) {
    Block& first = blocks_.front();
    // Discarding 12 bytes from blocks of 10 and 20 drops the first and leaves 18 bytes of the
    // second, its position moved on by 2.
    if (first.length > n) {
      first.position += n;
      first.length -= n;
      return;
    }
    n -= first.length;
    blocks_.pop_front();
    if (n == 0) {
      return;
    }
  }
}

void BufferBlocked::Clear() {
  Reset();
  blocks_.clear();
}

}  // namespace SPL
