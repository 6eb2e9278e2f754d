// Header-metadata local sets: each set lists its items once, and the same
// list both measures the value length and writes the items, so a set's
// length can never disagree with what it writes.
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/klv_object.h"

class CBaseStream;

// Writes local items (2-byte tag, 2-byte big-endian length, value) into a
// stream, or, without a stream, only adds up their sizes. After the first
// failed write nothing more is written and Result() keeps that failure.
class CLocalItems {
 public:
  explicit CLocalItems(CBaseStream* stream = nullptr) : stream_(stream) {}

  void U8(uint16_t tag, uint8_t value);
  void U16(uint16_t tag, uint16_t value);
  void U32(uint16_t tag, uint32_t value);
  void U64(uint16_t tag, uint64_t value);
  void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
  void Bytes(uint16_t tag, const uint8_t* data, uint32_t size);
  template <uint32_t N>
  void Id(uint16_t tag, const Identifier<N>& id) {
    Bytes(tag, id.Data(), id.Size());
  }
  // Written with its stored byte length.
  void Text(uint16_t tag, const UTFString& text) { Bytes(tag, text.Data(), text.Size()); }
  // Count (u32), item size (u32), then the 16-byte entries. An empty batch
  // carries empty_item_size as its item size.
  void Batch(uint16_t tag, const MXFBatch& batch, uint32_t empty_item_size = 0);

  uint64_t Length() const { return length_; }
  int32_t Result() const { return result_; }

 private:
  // Counts the item; true when its value is to be written now.
  bool Begin(uint16_t tag, uint64_t value_size);
  void Check(int32_t result);

  CBaseStream* stream_;
  uint64_t length_ = 0;
  int32_t result_ = 0;
};

// Common size and write logic of a set: InstanceUID item, then WriteItems.
template <class Base>
class TLocalSet : public Base {
 public:
  // key_name: the set's dictionary name. Every set gets a new InstanceUID.
  TLocalSet(const char* key_name, CKLVObject* parent);

  void Prepare() override;

 protected:
  // The items after the InstanceUID, in write order.
  virtual void WriteItems(CLocalItems& items) const = 0;
  // Key, length, InstanceUID and the items; sizes the own triplet.
  int32_t WriteOwnSet(CBaseStream* stream);
  uint64_t OwnSetSize();
};

// A set that is one KLV item.
class CLocalSet : public TLocalSet<CKLVObject> {
 public:
  using TLocalSet::TLocalSet;
  int32_t Write(CBaseStream* stream) override { return WriteOwnSet(stream); }
  void CalcSize(bool reset) override;
};

// A set followed in the file by its children (packages, the multiple
// descriptor): its size is its own triplet plus theirs.
class CLocalSetContainer : public TLocalSet<CKLVObjectsContainer> {
 public:
  using TLocalSet::TLocalSet;
  int32_t Write(CBaseStream* stream) override;
  void CalcSize(bool reset) override;
};

// The 16 label bytes of a dictionary entry that is known to exist.
const uint8_t* mxf_label(const char* name);
// True when a and b hold the same 16 bytes.
bool mxf_same_label(const Identifier<16u>& a, const uint8_t* b);
// Appends a copy of the 16 bytes unless an equal entry is there already.
void mxf_batch_add_unique(MXFBatch& batch, const uint8_t* bytes);
