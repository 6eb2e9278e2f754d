/*
 * Serialises values most significant byte and bit first into one owned buffer, and reads them back
 * from that buffer, a C FILE or a byte source. Allocate or an Attach call comes first; byte-wise
 * access then goes through Read and WriteBytes, which move the shared cursor and counters. Reads
 * look at an owned buffer before a file or source, and writes need one. Bit access keeps a
 * position inside the current byte. Call AlignWrite between bit writes and byte writes: an
 * unfinished byte stays under the cursor and would be overwritten.
 */
#include "mxf/klv/base_stream.h"

#include <sys/types.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "mxf/file/block_pool.h"
#include "mxf/klv/mxf_errors.h"

namespace {

// Truncates towards zero and keeps the low bits, without the undefined
// behaviour of converting an out-of-range float.
uint64_t TruncatedBits(float value) {
  if (!std::isfinite(value)) return 0;
  const double truncated = std::trunc(static_cast<double>(value));
  // Both bounds are 2^63 in magnitude, which a double holds exactly, so what passes fits int64_t.
  // Callers mask the result: 300.7 gives 300, whose low 8 bits are 44, and -1.5 gives -1, whose
  // low 8 bits are 255.
  if (truncated >= 9.2233720368547758e18 || truncated < -9.2233720368547758e18) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(truncated));
}

}  // namespace

CBaseStream::~CBaseStream() {
  ReleaseBlock(buffer_);
}

// Sequential reads count size_ down, so this is what is left to read that way; positional reads
// and writes leave it alone.
uint64_t CBaseStream::GetSize() {
  return size_;
}

// Learns the size by seeking to the end and back, so the file must be seekable. The stream does
// not own it: neither Reset nor the destructor closes it.
int32_t CBaseStream::AttachFile(FILE* file) {
  if (file == nullptr) return kMXFBadArgument;
  file_ = file;
  if (fseeko(file, 0, SEEK_END) != 0) return kMXFBadArgument;
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return kMXFBadArgument;
  size_ = static_cast<uint64_t>(end);
  // Bit reads load their first byte from the file.
  bit_position_ = 8;
  return 0;
}

int32_t CBaseStream::AttachSource(IByteSource* source) {
  if (source == nullptr) return kMXFBadArgument;
  source_ = source;
  size_ = source->GetTotalSize();
  bit_position_ = 8;
  return 0;
}

// Copies the data, which must not lie in this stream's own buffer: Allocate releases that before
// the copy is made.
int32_t CBaseStream::AttachMemory(const void* data, uint64_t size) {
  if (data == nullptr) return kMXFBadArgument;
  const int32_t result = Allocate(size);
  if (result < 0) return result;
  if (size != 0) std::memcpy(buffer_, data, size);
  return 0;
}

uint64_t CBaseStream::GetReadPosition() {
  return read_position_;
}

int32_t CBaseStream::ReadFromFile(void* dst, uint64_t count, uint64_t offset, bool sequential) {
  if (count >= (uint64_t{1} << 32)) return kMXFReadError;
  if (!sequential) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      return kMXFBadArgument;
    }
  }
  const size_t got = fread(dst, 1, count, file_);
  // The seek back runs even after a short read, because sequential reads rely on the FILE standing
  // at read_position_.
  if (!sequential && fseeko(file_, static_cast<off_t>(read_position_), SEEK_SET) != 0) return kMXFReadError;
  return got == count ? 0 : kMXFReadError;
}

int32_t CBaseStream::Read(void* dst, uint64_t count, uint64_t offset) {
  const bool sequential = offset == 0;
  if (sequential && count > size_) return kMXFReadError;
  if (buffer_ != nullptr) {
    // The positional test subtracts instead of adding offset and count, whose sum could wrap and
    // appear to fit.
    const bool fits =
        sequential ? count <= RoomAtCursor() : offset <= capacity_ && count <= capacity_ - offset;
    if (!fits) return kMXFReadError;
    if (dst != nullptr && count != 0) std::memcpy(dst, sequential ? cursor_ : buffer_ + offset, count);
  } else if (dst != nullptr) {
    if (file_ != nullptr) {
      const int32_t result = ReadFromFile(dst, count, offset, sequential);
      if (result < 0) return result;
    } else if (source_ != nullptr) {
      if (count > std::numeric_limits<uint32_t>::max()) return kMXFReadError;
      uint32_t out = 0;
      if (source_->ReadAt(dst, static_cast<uint32_t>(count), sequential ? read_position_ : offset, &out) !=
          0) {
        return kMXFReadError;
      }
    } else if (count != 0) {
      return kMXFReadError;
    }
  }
  if (!sequential) return 0;
  if (buffer_ != nullptr) {
    cursor_ += count;
  } else if (dst == nullptr) {
    current_byte_ = 0;
  } else if (count != 0) {
    // Bit reads go on from the last byte fetched, and a file or source has no buffer to take it
    // from again.
    current_byte_ = static_cast<const uint8_t*>(dst)[count - 1];
  }
  size_ -= count;
  read_position_ += count;
  return 0;
}

int32_t CBaseStream::StepToNextByte() {
  if (buffer_ != nullptr) {
    if (RoomAtCursor() == 0) return kMXFReadError;
    ++cursor_;
    // size_ can be 0 with room left, since Rewind does not restore it; the test keeps it from
    // wrapping.
    if (size_ != 0) --size_;
    ++read_position_;
  } else {
    uint8_t byte = 0;
    const int32_t result = ReadU8(&byte);
    if (result < 0) return result;
  }
  bit_position_ = 0;
  return 0;
}

int32_t CBaseStream::ReadBit(uint8_t* bit) {
  if (bit == nullptr) return kMXFBadArgument;
  // At position 8 the cursor still stands on the used-up byte, so a further bit needs room for
  // that byte and the next.
  if (buffer_ != nullptr && RoomAtCursor() < (bit_position_ >= 8 ? 2u : 1u)) return kMXFReadError;
  if (bit_position_ >= 8) {
    const int32_t result = StepToNextByte();
    if (result < 0) return result;
  }
  const uint8_t byte = buffer_ != nullptr ? *cursor_ : current_byte_;
  *bit = static_cast<uint8_t>((byte >> (7 - bit_position_)) & 1u);
  ++bit_position_;
  return 0;
}

// With an owned buffer, a request for too many bits fails before any is consumed; a file or source
// can fail midway with the earlier bits gone. Either way the value is 0. For n above 32 only the
// last 32 bits are kept.
int32_t CBaseStream::ReadBits(int32_t n, uint32_t* value) {
  if (value == nullptr) return kMXFBadArgument;
  *value = 0;
  if (n < 1) return 0;
  if (buffer_ != nullptr) {
    const uint64_t bits_in_buffer = RoomAtCursor() * 8;
    const uint64_t bits_used = bit_position_ >= 8 ? 8 : bit_position_;
    if (bits_in_buffer < bits_used || static_cast<uint64_t>(n) > bits_in_buffer - bits_used)
      return kMXFReadError;
  }
  if (bit_position_ + static_cast<uint64_t>(n) <= 8) {
    const uint8_t byte = buffer_ != nullptr ? *cursor_ : current_byte_;
    // With byte 0xB4 at position 2, reading 3 bits moves the position to 5; 0xB4 >> 3 is 0x16, and
    // the mask 7 leaves 6.
    bit_position_ += static_cast<uint64_t>(n);
    *value = (static_cast<uint32_t>(byte) >> (8 - bit_position_)) & ((1u << n) - 1u);
    // An owned buffer moves on at once; file and source streams load the
    // next byte only when a further bit is wanted.
    if (bit_position_ == 8 && buffer_ != nullptr) return StepToNextByte();
    return 0;
  }
  uint32_t result_value = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t bit = 0;
    const int32_t result = ReadBit(&bit);
    if (result < 0) return result;
    result_value = (result_value << 1) | bit;
  }
  *value = result_value;
  return 0;
}

int32_t CBaseStream::ReadU8(uint8_t* value) {
  return Read(value, 1, 0);
}

// Byte by byte, so file and source streams keep their current byte; the
// first failure is returned and the value left alone.
int32_t CBaseStream::ReadBigEndian(uint64_t* value, uint32_t bytes) {
  uint64_t assembled = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t byte = 0;
    const int32_t result = ReadU8(&byte);
    if (result < 0) return result;
    assembled = (assembled << 8) | byte;
  }
  *value = assembled;
  return 0;
}

// Reads into a local first, so a null value still consumes the bytes and a failed read leaves the
// caller's variable unchanged.
template <class T>
int32_t CBaseStream::ReadInteger(T* value, uint32_t bytes) {
  uint64_t read = 0;
  const int32_t result = ReadBigEndian(&read, bytes);
  if (result == 0 && value != nullptr) *value = static_cast<T>(read);
  return result;
}

int32_t CBaseStream::ReadU16(uint16_t* value) {
  return ReadInteger(value, 2);
}
int32_t CBaseStream::ReadU24(uint32_t* value) {
  return ReadInteger(value, 3);
}
int32_t CBaseStream::ReadU32(uint32_t* value) {
  return ReadInteger(value, 4);
}
int32_t CBaseStream::ReadU64(uint64_t* value) {
  return ReadInteger(value, 8);
}

// The high byte is the whole part and the low byte counts 256ths: 0x0180 is 1 + 128/256 = 1.5.
int32_t CBaseStream::ReadFixed8_8(float* value) {
  uint16_t read = 0;
  const int32_t result = ReadInteger(&read, 2);
  if (result == 0 && value != nullptr)
    *value = static_cast<float>(read >> 8) + static_cast<float>(read & 0xFF) / 256.0f;
  return result;
}

// Same split at 16 bits: 0x00028000 is 2.5. A float has 24 significant bits, so large values lose
// their lowest fraction bits.
int32_t CBaseStream::ReadFixed16_16(float* value) {
  uint32_t read = 0;
  const int32_t result = ReadInteger(&read, 4);
  if (result == 0 && value != nullptr) {
    *value = static_cast<float>(read >> 16) + static_cast<float>(read & 0xFFFF) / 65536.0f;
  }
  return result;
}

int32_t CBaseStream::Allocate(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) return kMXFNoObject;
  // Not zeroed: every writer fills what it allocates, and the output
  // requests that carry whole pictures would pay for a second pass.
  uint8_t* fresh = AcquireBlock(size);
  if (fresh == nullptr) return kMXFNoObject;
  // The old buffer goes only once the new block is in hand, so a failed call leaves the stream as
  // it was.
  ReleaseBlock(buffer_);
  buffer_ = fresh;
  cursor_ = fresh;
  size_ = size;
  capacity_ = size;
  read_position_ = 0;
  bit_position_ = 0;
  bytes_written_ = 0;
  bits_written_ = 0;
  return 0;
}

uint8_t* CBaseStream::GetBuffer() {
  return buffer_;
}

// An unfinished byte is not counted until its eighth bit, or AlignWrite, completes it.
uint32_t CBaseStream::GetBytesWritten() {
  return static_cast<uint32_t>(bytes_written_);
}

int32_t CBaseStream::WriteBytes(const void* data, uint64_t count) {
  if (buffer_ == nullptr || count > RoomAtCursor()) return kMXFWriteError;
  if (count == 0) return 0;
  if (data != nullptr) {
    std::memcpy(cursor_, data, count);
  } else {
    std::memset(cursor_, 0, count);
  }
  cursor_ += count;
  bytes_written_ += count;
  bits_written_ += 8 * count;
  return 0;
}

int32_t CBaseStream::WriteBit(uint8_t bit) {
  // Bits enter at the low end and push older ones up, so after eight of them nothing is left of
  // what the unzeroed byte held before.
  if (buffer_ == nullptr || RoomAtCursor() == 0) return kMXFWriteError;
  *cursor_ = static_cast<uint8_t>((*cursor_ << 1) | (bit & 1u));
  ++bits_written_;
  if (bits_written_ % 8 == 0) {
    ++cursor_;
    ++bytes_written_;
  }
  return 0;
}

int32_t CBaseStream::WriteBits(uint32_t n, uint32_t value) {
  for (uint32_t i = n; i > 0; --i) {
    // Shifting a 32-bit value by 32 or more is undefined, so positions above 32 are written as
    // zero bits.
    const uint8_t bit = i <= 32 ? static_cast<uint8_t>((value >> (i - 1)) & 1u) : 0;
    const int32_t result = WriteBit(bit);
    if (result < 0) return result;
  }
  return 0;
}

int32_t CBaseStream::WriteBigEndian(uint64_t value, uint32_t bytes) {
  uint8_t out[8];
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  return WriteBytes(out, bytes);
}

int32_t CBaseStream::WriteU8(uint8_t value) {
  return WriteBytes(&value, 1);
}
int32_t CBaseStream::WriteU16(uint16_t value) {
  return WriteBigEndian(value, 2);
}
int32_t CBaseStream::WriteU24(uint32_t value) {
  return WriteBigEndian(value & 0xFFFFFFu, 3);
}
int32_t CBaseStream::WriteU32(uint32_t value) {
  return WriteBigEndian(value, 4);
}
int32_t CBaseStream::WriteU64(uint64_t value) {
  return WriteBigEndian(value, 8);
}

int32_t CBaseStream::WriteFixed8_8(float value) {
  return WriteBigEndian((TruncatedBits(value) & 0xFFu) << 8, 2);
}

int32_t CBaseStream::WriteFixed16_16(float value) {
  return WriteBigEndian((TruncatedBits(value) & 0xFFFFu) << 16, 4);
}

void CBaseStream::Reset(bool free_buffer) {
  if (free_buffer) ReleaseBlock(buffer_);
  file_ = nullptr;
  source_ = nullptr;
  buffer_ = nullptr;
  cursor_ = nullptr;
  current_byte_ = 0;
  size_ = 0;
  capacity_ = 0;
  read_position_ = 0;
  bit_position_ = 0;
  bytes_written_ = 0;
  bits_written_ = 0;
}

BlockPtr CBaseStream::ReleaseBuffer() {
  BlockPtr taken(buffer_);
  Reset(false);
  return taken;
}

// size_ is not touched. Writes do not lower it, so a buffer just filled can be read back in full.
void CBaseStream::Rewind() {
  cursor_ = buffer_;
  read_position_ = 0;
  bit_position_ = 0;
  bytes_written_ = 0;
  bits_written_ = 0;
}

// After 13 bits, 5 are pending and 3 zero bits follow, which also moves the pending ones to the
// top of their byte.
int32_t CBaseStream::AlignWrite() {
  const uint64_t pending = bits_written_ % 8;
  if (pending == 0) return 0;
  return WriteBits(static_cast<uint32_t>(8 - pending), 0);
}
