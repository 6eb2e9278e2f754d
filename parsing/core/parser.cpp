#include "parsing/core/parser.h"

#include <algorithm>

namespace SPL {

void BaseParserSimple::SetData(const uint8_t* data, uint32_t size) {
  data_ = data;
  size_ = data ? size : 0;
  position_ = 0;
  lastHit_ = 0;
}

void BaseParserSimple::Reset() { SetData(nullptr, 0); }

const uint8_t* BaseParserSimple::FindNextHeader() {
  uint32_t remaining = size_ - position_;
  if (remaining <= 3) {
    return nullptr;
  }
  const uint8_t* cursor = data_ + position_;
  while (remaining > lookAhead_) {
    if (IsHeaderStart(cursor)) {
      lastHit_ = static_cast<uint32_t>(cursor - data_);
      position_ = std::min(size_, lastHit_ + std::max<uint32_t>(step_, 1));
      return cursor;
    }
    ++cursor;
    --remaining;
  }
  position_ = size_ - remaining;
  return nullptr;
}

uint32_t BaseParserSimple::GetBytesFromHeader() const { return size_ - lastHit_; }

void BaseParserSimple::Skip(uint32_t n) {
  position_ = lastHit_ + std::min(n, size_ - lastHit_);
}

uint32_t BaseParserSimple::Advance(uint32_t n) {
  const uint32_t left = GetBytesLeft();
  position_ += std::min(n, left);
  return left;
}

}  // namespace SPL
