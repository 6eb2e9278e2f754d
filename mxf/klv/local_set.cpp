/*
 * Turns one item list per set into both its size and its bytes. Prepare runs WriteItems over a
 * CLocalItems without a stream and stores the sum as the value length; WriteOwnSet has the base
 * class write key, length and InstanceUID, then runs WriteItems again over the real stream. The
 * fields that WriteItems reads must therefore not change between sizing and writing. The free
 * functions at the end look up, compare and collect 16-byte labels.
 */
#include "mxf/klv/local_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

constexpr uint64_t kLocalItemHeader = 4;
// Tag, length and 16 bytes.
constexpr uint64_t kInstanceUIDItem = 20;
constexpr uint64_t kLocalItemMaximum = 0xFFFF;

}  // namespace

bool CLocalItems::Begin(uint16_t tag, uint64_t value_size) {
  // Counted before the early returns, so a pass without a stream still measures each item, and
  // Length() keeps growing after a failure. A U32 item adds 4 + 4 = 8.
  length_ += kLocalItemHeader + value_size;
  if (stream_ == nullptr || result_ < 0) return false;
  // A value too long for the 16-bit item length is refused, never wrapped.
  if (value_size > kLocalItemMaximum) {
    result_ = kMXFWriteError;
    return false;
  }
  Check(mxf_write_local_tag(stream_, tag, static_cast<uint16_t>(value_size)));
  return result_ >= 0;
}

// Keeps the first failure but does not stop later writes, so code that writes a value in several
// parts tests result_ between them.
void CLocalItems::Check(int32_t result) {
  if (result_ >= 0) result_ = result;
}

void CLocalItems::U8(uint16_t tag, uint8_t value) {
  if (Begin(tag, 1)) Check(stream_->WriteU8(value));
}

void CLocalItems::U16(uint16_t tag, uint16_t value) {
  if (Begin(tag, 2)) Check(stream_->WriteU16(value));
}

void CLocalItems::U32(uint16_t tag, uint32_t value) {
  if (Begin(tag, 4)) Check(stream_->WriteU32(value));
}

void CLocalItems::U64(uint16_t tag, uint64_t value) {
  if (Begin(tag, 8)) Check(stream_->WriteU64(value));
}

void CLocalItems::Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  if (!Begin(tag, 8)) return;
  Check(stream_->WriteU32(numerator));
  if (result_ >= 0) Check(stream_->WriteU32(denominator));
}

void CLocalItems::Bytes(uint16_t tag, const uint8_t* data, uint32_t size) {
  if (Begin(tag, size)) Check(stream_->WriteBytes(data, size));
}

void CLocalItems::Batch(uint16_t tag, const MXFBatch& batch, uint32_t empty_item_size) {
  // ByteSize() has to cover the count and item size words as well as the entries, or the item
  // length would not match the bytes written below.
  if (!Begin(tag, batch.ByteSize())) return;
  Check(stream_->WriteU32(static_cast<uint32_t>(batch.items.size())));
  if (result_ >= 0) Check(stream_->WriteU32(batch.items.empty() ? empty_item_size : 16));
  for (const Identifier<16u>& item : batch.items) {
    if (result_ < 0) return;
    Check(stream_->WriteBytes(item.Data(), item.Size()));
  }
}

template <class Base>
TLocalSet<Base>::TLocalSet(const char* key_name, CKLVObject* parent) : Base(mxf_label(key_name), parent) {
  this->SetInstanceUID(nullptr);
}

template <class Base>
void TLocalSet<Base>::Prepare() {
  CLocalItems measure;
  WriteItems(measure);
  // A set whose only further item is a U32 gets 20 + 8 = 28.
  this->SetValueLength(kInstanceUIDItem + measure.Length());
}

template <class Base>
int32_t TLocalSet<Base>::WriteOwnSet(CBaseStream* stream) {
  const int32_t result = CKLVObject::Write(stream);
  if (result < 0) return result;
  CLocalItems items(stream);
  WriteItems(items);
  return items.Result();
}

template <class Base>
uint64_t TLocalSet<Base>::OwnSetSize() {
  Prepare();
  return this->KeyAndLengthSize() + this->GetValueLength();
}

// The template bodies live in this file, so a further Base needs its own line here or its users
// will not link.
template class TLocalSet<CKLVObject>;
template class TLocalSet<CKLVObjectsContainer>;

void CLocalSet::CalcSize(bool /*reset*/) {
  SetTotalSize(OwnSetSize());
}

int32_t CLocalSetContainer::Write(CBaseStream* stream) {
  const int32_t result = WriteOwnSet(stream);
  if (result < 0) return result;
  return CKLVObjectsContainer::Write(stream);
}

void CLocalSetContainer::CalcSize(bool /*reset*/) {
  // Taken first, because the base CalcSize then leaves the children's size in the total, which is
  // read back and added to this value.
  const uint64_t own = OwnSetSize();
  CKLVObjectsContainer::CalcSize(true);
  SetTotalSize(own + GetTotalSize());
}

const uint8_t* mxf_label(const char* name) {
  const uint8_t* label = mxf_ul_by_name(name);
  // Only fixed dictionary names reach here; a miss is a programming error.
  if (label == nullptr) std::abort();
  return label;
}

bool mxf_same_label(const Identifier<16u>& a, const uint8_t* b) {
  return b != nullptr && std::memcmp(a.Data(), b, 16) == 0;
}

void mxf_batch_add_unique(MXFBatch& batch, const uint8_t* bytes) {
  if (bytes == nullptr) return;
  const bool present =
      std::any_of(batch.items.begin(), batch.items.end(),
                  [bytes](const Identifier<16u>& item) { return std::memcmp(item.Data(), bytes, 16) == 0; });
  if (!present) batch.items.emplace_back().Assign(bytes);
}
