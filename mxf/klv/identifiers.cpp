/*
 * Fills fixed-width UTF-16 strings from 8-bit text and serialises batches of 16-byte references.
 */
#include "mxf/klv/identifiers.h"

#include <algorithm>

#include "mxf/klv/base_stream.h"

void UTFString::SetAscii(const char* text, uint32_t byte_length) {
  length_ = std::min<uint32_t>(byte_length, 32);
  if (text == nullptr) return;
  for (uint32_t i = 0; text[i] != '\0' && i < 16; ++i) {
    SetByte(2 * i, 0);
    SetByte(2 * i + 1, static_cast<uint8_t>(text[i]));
  }
}

int32_t MXFBatch::Write(CBaseStream* stream) const {
  int32_t result = stream->WriteU32(static_cast<uint32_t>(items.size()));
  if (result < 0) return result;
  result = stream->WriteU32(16);
  for (const Identifier<16u>& item : items) {
    // Also catches a failed write of the item size above; with no items, the final return reports
    // it.
    if (result < 0) return result;
    result = stream->WriteBytes(item.Data(), item.Size());
  }
  return result;
}
