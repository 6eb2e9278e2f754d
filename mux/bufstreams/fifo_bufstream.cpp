/*
 * Joins a writing and a reading bufstream over one in-memory ring, so bytes put in at one end come
 * out at the other in order. Both ends share one Fifo as their state, and their data calls go
 * straight to Ring methods. A request hands out a contiguous span and the matching confirm moves
 * the position past it, while copy_bytes does both in one step. The ring takes no lock, so calls
 * on the two ends must not overlap.
 */
#include "mux/bufstreams/fifo_bufstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "mux/bufstreams/bufstream.h"

namespace {

// Data lives in [staging, end); [0, staging) makes wrapped data contiguous for
// a reader. The data runs from read_ to write_, wrapping from end to staging.
// Only a read request moves read_ below staging, and the data from there up
// to write_ is then contiguous.
class Ring {
 public:
  static std::unique_ptr<Ring> create(uint32_t capacity, uint32_t largest_request) {
    // A request of n bytes that wraps has at least one byte past the wrap, so at most n - 1 need
    // staging. create(8, 4) gives staging 3 and end 11.
    uint32_t staging = largest_request == 0 ? 0 : largest_request - 1;
    if (capacity < largest_request || capacity < 2 || capacity > UINT32_MAX - staging) return nullptr;
    std::unique_ptr<Ring> ring(new (std::nothrow) Ring);
    if (!ring) return nullptr;
    ring->buffer_.reset(new (std::nothrow) uint8_t[staging + capacity]);
    if (!ring->buffer_) return nullptr;
    ring->staging_ = staging;
    ring->end_ = staging + capacity;
    ring->read_ = ring->write_ = ring->reserved_ = staging;
    return ring;
  }

  uint32_t stored() const { return stored_; }
  uint32_t staging() const { return staging_; }

  // Room for writing, keeping one byte free.
  uint32_t room() const {
    // Bytes moved below staging no longer take ring space: with staging 3, end 11, read_ 1 and 4
    // bytes stored, 2 are in the ring and 5 are free.
    uint32_t in_staging = read_ < staging_ ? staging_ - read_ : 0;
    uint32_t in_ring = stored_ - in_staging;
    return end_ - staging_ - in_ring - 1;
  }

  uint8_t* read_request(uint32_t n) {
    if (n > stored_) return nullptr;
    if (read_ >= staging_ && write_ <= read_ && stored_ != 0) {
      uint32_t tail = end_ - read_;
      if (n <= tail) return at(read_);
      if (tail > staging_) return nullptr;
      // With staging 3, end 11, read_ 9 and write_ 5, a request for 4 copies bytes 9 and 10 to 1
      // and 2, which makes 1 to 4 contiguous.
      std::memmove(at(staging_ - tail), at(read_), tail);
      read_ = staging_ - tail;
    }
    return at(read_);
  }

  uint32_t consume(uint32_t n) {
    n = std::min(n, stored_);
    read_ += n;
    if (read_ >= end_) read_ = staging_ + (read_ - end_);
    stored_ -= n;
    return n;
  }

  uint8_t* write_request(uint32_t n) {
    // Cleared first, so a confirm after a refused request commits nothing.
    reserved_size_ = 0;
    if (n > room()) return nullptr;
    uint32_t to_end = end_ - write_;
    if (write_ < read_ || n <= to_end) {
      reserved_ = write_;
    } else if (to_end <= staging_) {
      reserved_ = staging_ - to_end;  // written across the staging area into the ring's start
    } else {
      return nullptr;
    }
    reserved_size_ = n;
    return at(reserved_);
  }

  uint32_t commit(uint32_t n) {
    n = std::min(n, reserved_size_);
    reserved_size_ = 0;
    // write_ never lies below staging and a staged reservation always does, so equality tells the
    // two apart.
    if (reserved_ == write_) {
      advance_write(n);
    } else {
      uint32_t to_end = end_ - write_;
      uint32_t moved = std::min(n, to_end);
      // With staging 3, end 11 and write_ 9, a request for 4 was given index 1. Bytes 1 and 2 move
      // up to 9 and 10, bytes 3 and 4 already lie at the ring's start, and write_ becomes 1 + 4 =
      // 5.
      std::memmove(at(write_), at(reserved_), moved);
      if (n <= to_end) {
        advance_write(n);
      } else {
        write_ = reserved_ + n;
      }
    }
    stored_ += n;
    return n;
  }

  uint32_t copy_in(const uint8_t* data, uint32_t n) {
    n = std::min(n, room());
    if (n == 0) return 0;  // memcpy must not see a null source, even for no bytes
    uint32_t first = std::min(n, end_ - write_);
    std::memcpy(at(write_), data, first);
    std::memcpy(at(staging_), data + first, n - first);
    advance_write(n);
    stored_ += n;
    return n;
  }

  uint32_t copy_out(uint8_t* data, uint32_t n) {
    n = std::min(n, stored_);
    if (n == 0) return 0;
    // Data is in one piece when it starts in staging or write_ is ahead of read_; otherwise the
    // first part stops at the end and the rest starts at staging.
    uint32_t first = std::min(n, (read_ < staging_ || write_ > read_) ? n : end_ - read_);
    std::memcpy(data, at(read_), first);
    std::memcpy(data + first, at(staging_), n - first);
    return consume(n);
  }

 private:
  uint8_t* at(uint32_t index) { return buffer_.get() + index; }

  void advance_write(uint32_t n) {
    write_ += n;
    if (write_ >= end_) write_ = staging_ + (write_ - end_);
  }

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t staging_ = 0;
  uint32_t end_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t stored_ = 0;
  uint32_t reserved_ = 0;       // where the last write request pointed
  uint32_t reserved_size_ = 0;  // how much it offered
};

struct Fifo {
  bufstream writing;
  bufstream reading;
  std::unique_ptr<Ring> ring;
};

Ring& ring_of(bufstream* bs) {
  return *bufstream_state<Fifo>(bs)->ring;
}

uint32_t writer_available(bufstream* bs) {
  return ring_of(bs).room();
}
uint8_t* writer_request(bufstream* bs, uint32_t n) {
  return ring_of(bs).write_request(n);
}
uint32_t writer_confirm(bufstream* bs, uint32_t n) {
  return ring_of(bs).commit(n);
}
uint32_t writer_copy_bytes(bufstream* bs, uint8_t* data, uint32_t n) {
  return ring_of(bs).copy_in(data, n);
}
// Looks up the reading end's aux at call time, so a handler put there also receives the writer's
// control calls.
uint32_t writer_aux(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size) {
  bufstream* reading = &bufstream_state<Fifo>(bs)->reading;
  return reading->aux(reading, arg, code, data, size);
}

uint32_t reader_available(bufstream* bs) {
  return ring_of(bs).stored();
}
uint8_t* reader_request(bufstream* bs, uint32_t n) {
  return ring_of(bs).read_request(n);
}
uint32_t reader_confirm(bufstream* bs, uint32_t n) {
  return ring_of(bs).consume(n);
}
uint32_t reader_copy_bytes(bufstream* bs, uint8_t* data, uint32_t n) {
  return ring_of(bs).copy_out(data, n);
}
uint32_t reader_aux(bufstream*, uint32_t, uint32_t, void*, uint32_t) {
  return kAuxOk;
}

uint32_t chunk_size(bufstream* bs) {
  return ring_of(bs).staging();
}
// With this as done and free left null, bufstream_close on either end only clears the caller's
// pointer; the memory goes with fifo_bufstream_free.
void done_nothing(bufstream*, int) {}

}  // namespace

bufstream* fifo_bufstream_create(uint32_t capacity, uint32_t largest_request) {
  std::unique_ptr<Fifo> fifo(new (std::nothrow) Fifo{});
  if (!fifo) return nullptr;
  fifo->ring = Ring::create(capacity, largest_request);
  if (!fifo->ring) return nullptr;

  bufstream& w = fifo->writing;
  w.available = writer_available;
  w.request = writer_request;
  w.confirm = writer_confirm;
  w.copy_bytes = writer_copy_bytes;
  w.chunk_size = chunk_size;
  w.aux = writer_aux;
  w.done = done_nothing;
  w.flags = 1;
  w.state = fifo.get();

  bufstream& r = fifo->reading;
  r.available = reader_available;
  r.request = reader_request;
  r.confirm = reader_confirm;
  r.copy_bytes = reader_copy_bytes;
  r.chunk_size = chunk_size;
  r.aux = reader_aux;
  r.done = done_nothing;
  r.state = fifo.get();
  return &fifo.release()->writing;
}

bufstream* fifo_bufstream_reader(bufstream* fifo) {
  return fifo != nullptr ? &bufstream_state<Fifo>(fifo)->reading : nullptr;
}

// Both states point to the one Fifo, so either end may be passed, and both ends and the ring go at
// once.
void fifo_bufstream_free(bufstream* fifo) {
  if (fifo != nullptr) delete bufstream_state<Fifo>(fifo);
}
