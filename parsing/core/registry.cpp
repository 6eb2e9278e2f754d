/*
 * Keeps a mutex-guarded list of address ranges that are allocated but not yet claimed. An
 * allocation adds its range, the first claim from inside that range removes it, and freeing
 * removes whatever record is left. The list therefore stays short, and a linear search is enough.
 */
#include "parsing/core/registry.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <new>

#include "parsing/core/mutex.h"

namespace SPL {
namespace {

struct HeapRange {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// Constructed on first use so that creating a graph object from another
// static initialiser is safe.
struct HeapRegistry {
  CMutex lock;
  std::list<HeapRange> pending;
};

HeapRegistry& Registry() {
  static HeapRegistry registry;
  return registry;
}

}  // namespace

void* HeapRegistryAllocate(std::size_t size) {
  void* address = ::operator new(size);
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  HeapRegistry& registry = Registry();
  try {
    CScopedLock guard(&registry.lock);
    // The range is half-open, so a size of 0 is recorded as one byte; otherwise no address could
    // match it.
    registry.pending.push_back({begin, begin + std::max<std::size_t>(size, 1)});
  } catch (...) {
    ::operator delete(address);
    throw;
  }
  return address;
}

bool HeapRegistryClaim(const void* object) {
  const auto at = reinterpret_cast<std::uintptr_t>(object);
  HeapRegistry& registry = Registry();
  CScopedLock guard(&registry.lock);
  for (auto entry = registry.pending.begin(); entry != registry.pending.end(); ++entry) {
    if (entry->begin <= at && at < entry->end) {
      registry.pending.erase(entry);
      return true;
    }
  }
  return false;
}

void HeapRegistryFree(void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  HeapRegistry& registry = Registry();
  {
    // The record goes before the memory. Once freed, the address could be handed to another thread
    // and recorded again, and this removal would then drop the new record.
    CScopedLock guard(&registry.lock);
    registry.pending.remove_if([at](const HeapRange& range) { return range.begin == at; });
  }
  ::operator delete(address);
}

std::size_t HeapRegistryPendingCount() {
  HeapRegistry& registry = Registry();
  CScopedLock guard(&registry.lock);
  return registry.pending.size();
}

}  // namespace SPL
