// Blocks for essence and output requests. A job moves every picture through
// a sample, an edit unit and an output request, each in a block of about the
// same size; handing a freed block back to the allocator makes it return the
// pages to the system and fault them in again for the next picture, which
// costs more than the copies themselves. Freed blocks are kept in a small
// cache shared by every job of the process and given out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A block of at least size bytes (contents undefined); null when memory runs
// out. Free it only with ReleaseBlock.
uint8_t* AcquireBlock(size_t size);
// Returns a block from AcquireBlock to the cache, or to the allocator when
// the cache is full; null is ignored.
void ReleaseBlock(uint8_t* block);

// Gives every cached block back to the allocator (a host may call it between
// jobs; memory checks call it to see what the jobs themselves still hold).
void FreeCachedBlocks();

struct BlockDeleter {
  void operator()(uint8_t* block) const { ReleaseBlock(block); }
};
using BlockPtr = std::unique_ptr<uint8_t[], BlockDeleter>;

// A block holding a copy of size bytes; null when memory runs out.
BlockPtr CopyToBlock(const uint8_t* data, size_t size);
