/*
 * Steps a scan position through one borrowed block and remembers the last hit, from which Skip and
 * GetBytesFromHeader count. SetData starts each block, rewinding both offsets to 0.
 */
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

const uint8_t* BaseParserSimple::FindHeaderStart(uint32_t from) const {
  // The offset is checked against size_ first, so the unsigned subtractions cannot wrap.
  if (from >= size_ || size_ - from <= 3 || size_ - from <= lookAhead_) {
    return nullptr;
  }
  // Places with more than lookAhead bytes from them to the end.
  const uint8_t* const limit = data_ + size_ - lookAhead_;
  for (const uint8_t* cursor = NextCandidate(data_ + from, limit); cursor < limit;
       cursor = NextCandidate(cursor + 1, limit)) {
    if (IsHeaderStart(cursor)) {
      return cursor;
    }
  }
  return nullptr;
}

const uint8_t* BaseParserSimple::FindNextHeader() {
  const uint8_t* hit = FindHeaderStart(position_);
  if (!hit) {
    // Nothing before the look-ahead: the scan resumes there.
    if (size_ - position_ > 3) {
      // With size 10 and look-ahead 6, a failed scan from 0 resumes at 4, while one from 5 stays
      // at 5 rather than moving back.
      position_ = std::max(position_, size_ > lookAhead_ ? size_ - lookAhead_ : 0u);
    }
    return nullptr;
  }
  lastHit_ = static_cast<uint32_t>(hit - data_);
  position_ = std::min(size_, lastHit_ + std::max<uint32_t>(step_, 1));
  return hit;
}

uint32_t BaseParserSimple::GetBytesFromHeader() const { return size_ - lastHit_; }

void BaseParserSimple::Skip(uint32_t n) {
  // Clamping n before the addition keeps a huge n from wrapping the position.
  position_ = lastHit_ + std::min(n, size_ - lastHit_);
}

uint32_t BaseParserSimple::Advance(uint32_t n) {
  const uint32_t left = GetBytesLeft();
  position_ += std::min(n, left);
  return left;
}

}  // namespace SPL
