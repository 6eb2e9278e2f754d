// Fixed-capacity big-endian byte stream: the sink every MXF item serialises
// into, and a reader over its own buffer, a C FILE or a byte source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "mxf/file/block_pool.h"

// A random-access byte source a stream can read from.
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  virtual uint64_t GetTotalSize() = 0;
  // Reads count bytes at position into dst; 0 on success.
  virtual int32_t ReadAt(void* dst, uint32_t count, uint64_t position, uint32_t* out) = 0;
};

class CBaseStream {
 public:
  CBaseStream() = default;
  CBaseStream(const CBaseStream&) = delete;
  CBaseStream& operator=(const CBaseStream&) = delete;
  virtual ~CBaseStream();

  virtual uint64_t GetSize();
  virtual int32_t AttachFile(FILE* file);
  virtual int32_t AttachSource(IByteSource* source);
  virtual int32_t AttachMemory(const void* data, uint64_t size);
  virtual uint64_t GetReadPosition();

  // offset 0 reads sequentially at the cursor; any other offset is a
  // positional read that moves nothing.
  virtual int32_t Read(void* dst, uint64_t count, uint64_t offset);
  virtual int32_t ReadBit(uint8_t* bit);
  virtual int32_t ReadU8(uint8_t* value);
  virtual int32_t ReadU16(uint16_t* value);
  virtual int32_t ReadFixed8_8(float* value);
  virtual int32_t ReadU24(uint32_t* value);
  virtual int32_t ReadU32(uint32_t* value);
  virtual int32_t ReadFixed16_16(float* value);
  virtual int32_t ReadU64(uint64_t* value);
  virtual int32_t ReadBits(int32_t n, uint32_t* value);

  virtual int32_t Allocate(uint64_t size);
  virtual uint8_t* GetBuffer();
  virtual uint32_t GetBytesWritten();
  // Null data writes count zero bytes.
  virtual int32_t WriteBytes(const void* data, uint64_t count);
  virtual int32_t WriteBit(uint8_t bit);
  virtual int32_t WriteU8(uint8_t value);
  virtual int32_t WriteU16(uint16_t value);
  virtual int32_t WriteFixed8_8(float value);
  virtual int32_t WriteU24(uint32_t value);
  virtual int32_t WriteU32(uint32_t value);
  virtual int32_t WriteFixed16_16(float value);
  virtual int32_t WriteU64(uint64_t value);
  virtual int32_t WriteBits(uint32_t n, uint32_t value);

  // free_buffer clear: the buffer is forgotten, not freed, because its new
  // owner took it with GetBuffer (and frees it with delete[]).
  void Reset(bool free_buffer);
  // Hands the owned buffer to the caller and forgets it (like Reset(false)).
  BlockPtr ReleaseBuffer();
  void Rewind();
  int32_t AlignWrite();

  uint64_t GetCapacity() const { return capacity_; }

 private:
  int32_t WriteBigEndian(uint64_t value, uint32_t bytes);
  int32_t ReadBigEndian(uint64_t* value, uint32_t bytes);
  template <class T>
  int32_t ReadInteger(T* value, uint32_t bytes);
  int32_t ReadFromFile(void* dst, uint64_t count, uint64_t offset, bool sequential);
  int32_t StepToNextByte();
  uint64_t CursorOffset() const { return static_cast<uint64_t>(cursor_ - buffer_); }
  uint64_t RoomAtCursor() const { return capacity_ - CursorOffset(); }

  FILE* file_ = nullptr;
  IByteSource* source_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t current_byte_ = 0;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  uint64_t read_position_ = 0;
  uint64_t bit_position_ = 0;
  uint64_t bytes_written_ = 0;
  uint64_t bits_written_ = 0;
};
