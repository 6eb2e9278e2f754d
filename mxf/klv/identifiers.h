// Fixed-size byte identifiers: universal labels, instance identifiers,
// UMIDs and fixed-width UTF-16 strings. All are plain value types.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

class CBaseStream;

template <uint32_t N>
class Identifier {
 public:
  constexpr Identifier() = default;
  constexpr explicit Identifier(const std::array<uint8_t, N>& bytes) {
    for (uint32_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }

  explicit Identifier(const void* src) { Assign(src); }

  // Copies N bytes from src; null clears them.
  void Assign(const void* src) {
    if (src != nullptr) {
      std::memcpy(bytes_, src, N);
    } else {
      std::memset(bytes_, 0, N);
    }
  }
  void SetByte(uint32_t index, uint8_t value) {
    if (index < N) bytes_[index] = value;
  }
  uint8_t* Data() { return bytes_; }
  const uint8_t* Data() const { return bytes_; }
  uint32_t Size() const { return N; }

  friend bool operator==(const Identifier&, const Identifier&) = default;

 private:
  uint8_t bytes_[N] = {};
};

// Key of a KLV item.
class UL : public Identifier<16u> {
 public:
  constexpr UL() = default;
  explicit UL(const void* bytes) { Assign(bytes); }
  constexpr explicit UL(const std::array<uint8_t, 16>& bytes) : Identifier<16u>(bytes) {}
};

// Unique 16-byte identifier; a default-constructed one is a fresh value from
// the process-wide generator.
class MXF_UUID : public Identifier<16u> {
 public:
  MXF_UUID();
  // Wraps existing bytes (null: all zero) without drawing a new value.
  explicit MXF_UUID(const void* bytes) { Assign(bytes); }
};

// SMPTE 330M basic UMID: label, length 13h, instance number, material number.
class UMID : public Identifier<32u> {};

// Up to 16 characters of big-endian UTF-16. Size() is the stored byte length,
// the width the string is written with; write a UTFString through its own type.
class UTFString : public Identifier<32u> {
 public:
  // Each 8-bit character c becomes 00 c; characters past the 16th are
  // dropped. byte_length is capped at the 32 bytes held.
  void SetAscii(const char* text, uint32_t byte_length);
  uint32_t Size() const { return length_; }

  friend bool operator==(const UTFString&, const UTFString&) = default;

 private:
  uint32_t length_ = 0;
};

// A batch of 16-byte references in a local set: u32 count, u32 item size,
// then the items.
struct MXFBatch {
  std::vector<Identifier<16u>> items;

  uint64_t ByteSize() const { return 8 + 16 * static_cast<uint64_t>(items.size()); }
  int32_t Write(CBaseStream* stream) const;
};
