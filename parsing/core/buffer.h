// Linear byte buffers. BufferSequential has a read and a write pointer over
// one fixed storage block and is compacted by moving the unread bytes to its
// start; BufferBlocked also remembers where each appended piece came from in
// the input stream, so a buffer offset can be turned back into a stream
// position.
#pragma once

#include <cstdint>
#include <deque>

namespace SPL {

class BaseBuffer {
 public:
  virtual uint32_t GetCapacity() const = 0;
  virtual uint8_t* GetReadPtr() const = 0;
  virtual uint32_t GetDataSize() const = 0;
  virtual void Consume(uint32_t n) = 0;
  virtual uint8_t* GetWritePtr() const = 0;
  virtual uint32_t GetFreeSpace() const = 0;
  virtual void Commit(uint32_t n) = 0;
  virtual void Compact() = 0;
  virtual void Reset() = 0;

 protected:
  ~BaseBuffer() = default;
};

class BufferSequential : public BaseBuffer {
 public:
  // Capacity 0 allocates nothing. Throws std::bad_alloc.
  explicit BufferSequential(uint32_t capacity);
  ~BufferSequential();
  BufferSequential(const BufferSequential&) = delete;
  BufferSequential& operator=(const BufferSequential&) = delete;

  uint32_t GetCapacity() const override { return capacity_; }
  uint8_t* GetReadPtr() const override { return read_; }
  uint32_t GetDataSize() const override { return static_cast<uint32_t>(write_ - read_); }
  void Consume(uint32_t n) override;
  uint8_t* GetWritePtr() const override { return write_; }
  uint32_t GetFreeSpace() const override {
    return capacity_ - static_cast<uint32_t>(write_ - storage_);
  }
  // The caller has copied the bytes to GetWritePtr() first; n is clamped.
  void Commit(uint32_t n) override;
  void Compact() override;
  void Reset() override { read_ = write_ = storage_; }

  void Free();
  // A new, empty storage of that capacity unless it already has it (then
  // the data stays). False, with the buffer left empty, when allocation fails.
  bool Allocate(uint32_t capacity);
  // Moves the unread bytes into new storage of that capacity (at least the
  // data size). False, with the old storage kept, when allocation fails.
  bool Resize(uint32_t capacity);
  // Takes n bytes at 'at' out of the unread data.
  bool RemoveRange(uint8_t* at, uint32_t n);

 private:
  uint8_t* storage_ = nullptr;
  uint8_t* read_ = nullptr;
  uint8_t* write_ = nullptr;
  uint32_t capacity_ = 0;
};

class BufferBlocked : public BufferSequential {
 public:
  struct Block {
    uint64_t position;
    uint32_t length;
  };

  explicit BufferBlocked(uint32_t capacity) : BufferSequential(capacity) {}
  virtual ~BufferBlocked() = default;

  // Stores the piece, compacting first when needed. False, with nothing
  // changed but the compaction, when it does not fit.
  bool Append(uint64_t position, const uint8_t* data, uint32_t size);
  // Stream position of the byte at read + offset; 0 beyond the data.
  uint64_t GetPositionAt(uint32_t offset) const;
  // Consumes n bytes and trims the block records to match.
  void Discard(uint32_t n);
  void Clear();
  // Bytes an append can take after compaction.
  uint32_t GetRoom() const { return GetCapacity() - GetDataSize(); }
  const std::deque<Block>& GetBlocks() const { return blocks_; }

 private:
  std::deque<Block> blocks_;
};

}  // namespace SPL
