/*
 * Decodes the fixed front of a RIFF/WAVE block and works out where the data chunk's size field
 * stands. Parse checks the identifiers from the start, reads the format fields, then tries the
 * possible places of the data identifier. Validity is set as the last step, so a refused block may
 * leave some fields filled without being marked valid.
 */
#include "parsing/core/wave.h"

#include <cstring>

namespace SPL_Wave {
namespace {

// Offsets in the file of the canonical layout.
constexpr uint32_t kFormatFieldsEnd = 36;  // past bits per sample
constexpr uint32_t kExtensionStart = 38;   // past the extension size
constexpr uint32_t kFactChunkSize = 12;
constexpr uint32_t kChunkIdSize = 4;

uint32_t ReadLE16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t ReadLE32(const uint8_t* p) { return ReadLE16(p) | ReadLE16(p + 2) << 16; }

// True when the four characters of id stand at offset inside the block.
bool ChunkIdAt(const uint8_t* data, uint32_t size, uint32_t offset, const char* id) {
  // Testing offset first keeps the subtraction from wrapping below zero.
  return offset <= size && size - offset >= kChunkIdSize && std::memcmp(data + offset, id, kChunkIdSize) == 0;
}

}  // namespace

bool WaveHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || !ChunkIdAt(data, size, 0, "RIFF") || size < 12) {
    return false;
  }
  const uint32_t declared = ReadLE32(data + 4);
  riffSize = declared >= 8 ? declared - 8 : 0;
  // Offsets up to 35 are read below, so the 36-byte check must come first.
  if (!ChunkIdAt(data, size, 8, "WAVE") || !ChunkIdAt(data, size, 12, "fmt ") || size < kFormatFieldsEnd) {
    return false;
  }
  formatTag = ReadLE16(data + 20);
  channels = ReadLE16(data + 22);
  sampleRate = ReadLE32(data + 24);
  byteRate = ReadLE32(data + 28);
  bitsPerSample = ReadLE16(data + 34);
  // Integer division rounds up: 20 bits give 27 / 8 = 3 bytes, so 24.
  containerBits = (bitsPerSample + 7) / 8 * 8;

  uint32_t dataId;
  if (ChunkIdAt(data, size, kFormatFieldsEnd, "data")) {
    dataId = kFormatFieldsEnd;
  } else if (formatTag != 0 && size >= kExtensionStart) {
    extensionSize = ReadLE16(data + kFormatFieldsEnd);
    const uint32_t afterExtension = kExtensionStart + extensionSize;
    // With a 22-byte extension afterExtension is 60; a fact chunk there moves the data identifier
    // to 72 and dataSizeOffset to 76.
    dataId = ChunkIdAt(data, size, afterExtension, "fact") ? afterExtension + kFactChunkSize : afterExtension;
  } else {
    return false;
  }
  if (!ChunkIdAt(data, size, dataId, "data")) {
    return false;
  }
  dataSizeOffset = dataId + kChunkIdSize;
  SetValid();
  return true;
}

}  // namespace SPL_Wave
