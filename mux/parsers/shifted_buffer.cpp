/*
 * Keeps unread bytes in one sequential store and, beside it, a queue of entries saying at which
 * running offset each chunk began and with which times. AddData appends to both, Consume advances
 * the running offset and drops entries that fall behind it, and the time queries turn pointers
 * into offsets to search the queue. Pointers passed in must therefore point into the current
 * unread data.
 */
#include "mux/parsers/shifted_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mux/engine/media_time.h"
#include "mux/engine/muxer_records.h"

namespace {
// The bytes cycle through the whole storage before they are compacted, so
// every page of it is touched: a small start keeps that cheap for the sound
// tracks; a video track grows it to its largest unit once.
constexpr uint32_t kInitialCapacity = 0x40000;
}

CShiftedBuffer::CShiftedBuffer(uint32_t largest_unread)
    : storage_(std::min(kInitialCapacity, largest_unread)), largest_unread_(largest_unread) {}

CShiftedBuffer::~CShiftedBuffer() = default;

int32_t CShiftedBuffer::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) {
  if (data == nullptr && size != 0) return kMuxNullArgument;
  // Compacting only when the chunk does not fit keeps small chunks cheap:
  // the unread bytes move once per storage's worth of data, not per chunk.
  if (storage_.GetFreeSpace() < size) storage_.Compact();
  if (storage_.GetFreeSpace() < size) {
    const uint64_t capacity = storage_.GetCapacity();
    // With 256 KiB of capacity and a 100 KiB chunk this asks for 256 + max(200, 128) = 456 KiB.
    // The bound may reduce that, but the check on needed ensures that the chunk still fits.
    const uint64_t wanted = capacity + std::max(2 * uint64_t{size}, capacity / 2);
    const uint64_t needed = uint64_t{storage_.GetDataSize()} + size;
    if (needed > largest_unread_) return kMuxUnitTooLarge;
    if (!storage_.Resize(static_cast<uint32_t>(std::min<uint64_t>(wanted, largest_unread_)))) return kMuxNoMemory;
  }
  try {
    // The entry goes in before the bytes are committed, so a failed allocation leaves the unread
    // data as it was. A chunk without bytes also leaves an entry, at the offset where the next
    // chunk will begin.
    entries_.push_back({consumed_ + storage_.GetDataSize(), start, end});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  if (size != 0) {
    std::memcpy(storage_.GetWritePtr(), data, size);
    storage_.Commit(size);
  }
  return kMuxOk;
}

void CShiftedBuffer::Consume(uint32_t n) {
  n = std::min(n, storage_.GetDataSize());
  storage_.Consume(n);
  consumed_ += n;
  if (storage_.GetDataSize() == 0) {
    entries_.clear();
    return;
  }
  while (!entries_.empty() && entries_.front().offset < consumed_) entries_.pop_front();
}

// The binary search relies on ascending offsets: AddData appends at the end of the data, and
// RemoveRange lowers all entries behind the cut by the same amount.
size_t CShiftedBuffer::LowerBound(uint64_t offset) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), offset,
                             [](const Entry& e, uint64_t o) { return e.offset < o; });
  return static_cast<size_t>(it - entries_.begin());
}

void CShiftedBuffer::CollectTimes(const uint8_t* from, const uint8_t* to,
                                  std::vector<TimeEntry>& out) const {
  const uint64_t last = OffsetOf(to);
  for (size_t i = LowerBound(OffsetOf(from)); i < entries_.size() && entries_[i].offset < last; ++i) {
    const Entry& e = entries_[i];
    // The position is a pointer into the storage, so it must be used before a later AddData, which
    // may move the bytes.
    out.push_back({GetReadPtr() + (e.offset - consumed_), e.start, e.end});
  }
}

void CShiftedBuffer::LatestTimes(const uint8_t* from, const uint8_t* to, int64_t* start,
                                 int64_t* end) const {
  *start = *end = kTimeUnknown;
  const uint64_t last = OffsetOf(to);
  // Start and end are gathered separately and may come from different chunks.
  for (size_t i = LowerBound(OffsetOf(from)); i < entries_.size() && entries_[i].offset < last; ++i) {
    *start = LaterTime(*start, entries_[i].start);
    *end = LaterTime(*end, entries_[i].end);
  }
}

void CShiftedBuffer::RemoveRange(uint8_t* at, uint32_t n) {
  if (at < GetReadPtr() || !storage_.RemoveRange(at, n)) return;
  const uint64_t cut = OffsetOf(at);
  int64_t carried_start = kTimeUnknown;
  int64_t carried_end = kTimeUnknown;
  size_t i = LowerBound(cut);
  while (i < entries_.size() && entries_[i].offset < cut + n) {
    carried_start = LaterTime(carried_start, entries_[i].start);
    carried_end = LaterTime(carried_end, entries_[i].end);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (i == entries_.size()) {
    entries_.push_back({cut, carried_start, carried_end});
    return;
  }
  // Each carried time goes to the first later chunk that lacks one and is then used up; if none
  // lacks it, it is dropped. Cutting 50 bytes at 100 removes an entry at 120 with start 7, and an
  // entry at 200 without a start becomes 150 with start 7.
  for (; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (!IsKnownTime(e.start) && IsKnownTime(carried_start)) {
      e.start = carried_start;
      carried_start = kTimeUnknown;
    }
    if (!IsKnownTime(e.end) && IsKnownTime(carried_end)) {
      e.end = carried_end;
      carried_end = kTimeUnknown;
    }
    e.offset -= n;
  }
}

void CShiftedBuffer::Reset() {
  entries_.clear();
  storage_.Reset();
  // Offsets count from here, so the entries have to be cleared along with it.
  consumed_ = 0;
}
