// The byte store of a stream parser. Chunks of any size are appended with
// the times that came with them; the buffer remembers where each chunk began,
// so a unit cut out of the bytes can be given the times of the chunks that
// started inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "parsing/core/buffer.h"

class CShiftedBuffer {
 public:
  struct TimeEntry {
    const uint8_t* position;  // first byte of the chunk, in the unread data
    int64_t start;
    int64_t end;
  };

  // More unread bytes than any unit of the streams parsed here (an MPEG-2
  // picture fits its decoder's buffer of a few MiB): a stream that never
  // completes a unit is refused at this bound rather than held whole.
  static constexpr uint32_t kLargestUnreadBytes = 256u << 20;

  // Starts with 256 KiB of storage. Throws std::bad_alloc.
  explicit CShiftedBuffer(uint32_t largest_unread = kLargestUnreadBytes);
  virtual ~CShiftedBuffer();
  CShiftedBuffer(const CShiftedBuffer&) = delete;
  CShiftedBuffer& operator=(const CShiftedBuffer&) = delete;

  // Appends a chunk; the storage grows when it does not fit, by half its size
  // at least, so a unit arriving in small chunks is copied a few times, not
  // once per chunk. 0, -29 when the storage cannot grow, -125 when the unread
  // bytes would pass the bound (nothing taken either way), -30 for a null
  // chunk with bytes.
  int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end);

  uint8_t* GetReadPtr() const { return storage_.GetReadPtr(); }
  uint32_t GetDataSize() const { return storage_.GetDataSize(); }
  uint32_t GetCapacity() const { return storage_.GetCapacity(); }
  size_t GetEntryCount() const { return entries_.size(); }

  // Marks n bytes as read (clamped) and forgets the chunks that began in
  // them: no later unit can contain their start again.
  void Consume(uint32_t n);

  // The entries of the chunks that begin in [from, to), in order.
  void CollectTimes(const uint8_t* from, const uint8_t* to, std::vector<TimeEntry>& out) const;
  // The latest start and the latest end among the chunks that begin in
  // [from, to); each unknown when no such chunk has one.
  void LatestTimes(const uint8_t* from, const uint8_t* to, int64_t* start, int64_t* end) const;

  // Cuts n unread bytes at `at` out of the data. The times of chunks that
  // began in the cut go to the chunk after it (where that has none of its
  // own), or to a new entry at the cut. Nothing changes when the range does
  // not lie inside the unread bytes.
  void RemoveRange(uint8_t* at, uint32_t n);

  void Reset();

 private:
  // Chunk positions are counted in bytes from the last Reset, with the
  // removed ranges taken out, so moving the bytes in storage moves nothing.
  struct Entry {
    uint64_t offset;
    int64_t start;
    int64_t end;
  };

  uint64_t OffsetOf(const uint8_t* p) const {
    return consumed_ + static_cast<uint64_t>(p - GetReadPtr());
  }
  // Index of the first entry at or after that offset.
  size_t LowerBound(uint64_t offset) const;

  std::deque<Entry> entries_;
  SPL::BufferSequential storage_;
  uint32_t largest_unread_;
  uint64_t consumed_ = 0;  // offset of the read position
};
