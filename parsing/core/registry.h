// Process-wide record of stream-graph objects that are being created on the
// heap. The graph's allocation function records each allocation's address
// range; the graph node's constructor claims the range that holds it, which
// tells the node that it owns itself and must delete itself when released.
// Matching by range, not by address, keeps this right whatever base-class
// offset the node has inside its complete object.
#pragma once

#include <cstddef>

namespace SPL {

// Allocates size bytes and records their range. Throws std::bad_alloc.
void* HeapRegistryAllocate(std::size_t size);

// True when object lies inside a recorded allocation; that record is then
// removed, so each allocation is claimed by its first-constructed node only.
bool HeapRegistryClaim(const void* object);

// Drops the record of an allocation that no node claimed (its construction
// failed) and frees the memory.
void HeapRegistryFree(void* address);

// Number of allocations recorded and not yet claimed.
std::size_t HeapRegistryPendingCount();

}  // namespace SPL
