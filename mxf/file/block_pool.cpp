#include "mxf/file/block_pool.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Each block starts with its capacity, kept in front of the bytes handed out.
constexpr size_t kHeader = alignof(std::max_align_t);
// Smaller blocks are cheap for the allocator and not worth keeping.
constexpr size_t kSmallestKept = 16 * 1024;
// Capacities are rounded up so pictures of nearby sizes share blocks.
constexpr size_t kGranule = 16 * 1024;
// A few blocks per stage of the path are enough; more would only hold memory.
constexpr size_t kCacheSlots = 12;

class BlockCache {
 public:
  // A kept block of at least size bytes and at most twice that, or null.
  uint8_t* Take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t*& slot : slots_) {
      if (slot == nullptr) continue;
      const size_t capacity = CapacityOf(slot);
      if (capacity < size || capacity / 2 > size) continue;
      uint8_t* block = slot;
      slot = nullptr;
      return block;
    }
    return nullptr;
  }

  // False when every slot is taken.
  bool Keep(uint8_t* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t*& slot : slots_) {
      if (slot != nullptr) continue;
      slot = block;
      return true;
    }
    return false;
  }

  void FreeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t*& slot : slots_) {
      ::operator delete[](slot, std::nothrow);
      slot = nullptr;
    }
  }

  static size_t CapacityOf(const uint8_t* block) {
    size_t capacity = 0;
    std::memcpy(&capacity, block, sizeof(capacity));
    return capacity;
  }

 private:
  std::mutex mutex_;
  std::array<uint8_t*, kCacheSlots> slots_{};
};

// Never destroyed: blocks may come back from other objects' destructors at exit.
BlockCache& Cache() {
  static BlockCache* const cache = new BlockCache;
  return *cache;
}

}  // namespace

uint8_t* AcquireBlock(size_t size) {
  if (size >= kSmallestKept) {
    if (uint8_t* kept = Cache().Take(size)) return kept + kHeader;
    if (size <= SIZE_MAX - kGranule) size = (size + kGranule - 1) / kGranule * kGranule;
  }
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* block = static_cast<uint8_t*>(::operator new[](size + kHeader, std::nothrow));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  return block + kHeader;
}

void ReleaseBlock(uint8_t* block) {
  if (block == nullptr) return;
  uint8_t* start = block - kHeader;
  if (BlockCache::CapacityOf(start) >= kSmallestKept && Cache().Keep(start)) return;
  ::operator delete[](start, std::nothrow);
}

void FreeCachedBlocks() { Cache().FreeAll(); }

BlockPtr CopyToBlock(const uint8_t* data, size_t size) {
  BlockPtr block(AcquireBlock(size));
  if (block && size != 0) std::memcpy(block.get(), data, size);
  return block;
}
