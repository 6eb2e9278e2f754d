/*
 * Builds index table segments and turns them into their local set form. The delta entries and the
 * per-unit entries are held as finished big-endian item values, so writing a segment merely hands
 * their bytes on. A segment gains its entry array with the first entry; when it is full, the next
 * segment takes over its settings through ContinueFrom and starts where it stopped. CalcSize and
 * the item writer read the coding settings, which must therefore be set before a segment is sized
 * or written.
 */
#include "mxf/file/index_table.h"

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"

namespace {

constexpr uint32_t kDeltaEntrySize = 6;
constexpr uint32_t kIndexEntrySize = 15;

// Appends the low bytes of value, highest first: 0x1234 in four bytes becomes 00 00 12 34. Bits
// above the given width are dropped.
void PutBigEndian(std::vector<uint8_t>& out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = bytes; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// Rewrites the count at the front of an array item.
void StoreCount(std::vector<uint8_t>& value, uint32_t count) {
  for (uint32_t i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(count >> (8 * (3 - i)));
}

// Where entry i begins: behind the count and size words.
size_t EntryAt(uint32_t i) {
  return 8 + size_t{i} * kIndexEntrySize;
}

}  // namespace

CDeltaEntryArray::CDeltaEntryArray(uint32_t system_item_size, uint32_t sound_element_size,
                                   uint8_t sound_element_count) {
  // Picture and system item form slice 0. Sound offsets start again from 0 in slice 1, because the
  // picture varies in size and each index entry gives the start of that slice itself.
  entries_ = {{0, 0, 0}, {-1, 0, system_item_size}, {0, 1, 0}, {0, 1, sound_element_size}};
  // Only four and eight sound elements get an entry each; other counts are
  // described by the first two.
  const uint32_t sound_entries = sound_element_count == 4 ? 4 : sound_element_count == 8 ? 8 : 2;
  // The first two sound entries are already in the list, so this begins at 2. Four elements of
  // 1000 bytes end up at 0, 1000, 2000 and 3000, six entries in total.
  for (uint32_t k = 2; k < sound_entries; ++k) entries_.push_back({0, 1, k * sound_element_size});

  PutBigEndian(value_, entries_.size(), 4);
  PutBigEndian(value_, kDeltaEntrySize, 4);
  for (const MXFDeltaEntry& entry : entries_) {
    // The cast keeps the two's complement byte, so -1 is written as 0xFF.
    value_.push_back(static_cast<uint8_t>(entry.position_table_index));
    value_.push_back(entry.slice);
    PutBigEndian(value_, entry.element_delta, 4);
  }
}

CIndexEntryArray::CIndexEntryArray() {
  PutBigEndian(value_, 0, 4);
  PutBigEndian(value_, kIndexEntrySize, 4);
}

// The fields add up to 1 + 1 + 1 + 8 + 4 = 15 bytes, the entry size announced in the constructor
// and used by EntryAt. The count at the front is brought up to date at once, so the value can be
// written after any number of entries.
void CIndexEntryArray::Add(const MXFIndexEntry& entry) {
  value_.push_back(static_cast<uint8_t>(entry.temporal_offset));
  value_.push_back(static_cast<uint8_t>(entry.key_frame_offset));
  value_.push_back(entry.flags);
  PutBigEndian(value_, entry.stream_offset, 8);
  PutBigEndian(value_, entry.slice_offset, 4);
  StoreCount(value_, ++count_);
}

int8_t CIndexEntryArray::TemporalOffset(uint32_t i) const {
  return static_cast<int8_t>(value_.at(EntryAt(i)));
}

// Reads the big-endian offset back out of the written form. An index at or beyond Count() makes
// at() throw.
uint64_t CIndexEntryArray::StreamOffset(uint32_t i) const {
  // Behind the entry's offsets and flags.
  const size_t at = EntryAt(i) + 3;
  uint64_t offset = 0;
  for (size_t k = 0; k < 8; ++k) offset = offset << 8 | value_.at(at + k);
  return offset;
}

CIndexTable::CIndexTable(CKLVObject* parent) : CLocalSet("IndexTableSegment", parent) {}

CIndexTable::CIndexTable(const uint8_t* key, CKLVObject* parent) : CIndexTable(parent) {
  SetKey(key);
}

void CIndexTable::SetInstanceID(const Identifier<16u>* id) {
  const MXF_UUID uid(id != nullptr ? id->Data() : nullptr);
  SetInstanceUID(&uid);
}

void CIndexTable::WriteItems(CLocalItems& items) const {
  items.Rational(0x3F0B, edit_rate_numerator_, edit_rate_denominator_);
  items.U64(0x3F0C, start_position_);
  items.U64(0x3F0D, duration_);
  items.U32(0x3F05, edit_unit_byte_count_);
  items.U32(0x3F06, index_sid_);
  items.U32(0x3F07, body_sid_);
  if (GetCodingSettings()->profile == CMXFCodingSettings::kProfileOP1a) items.U8(0x3F08, slice_count_);
  if (delta_entries_) {
    const std::vector<uint8_t>& value = delta_entries_->ItemValue();
    items.Bytes(0x3F09, value.data(), static_cast<uint32_t>(value.size()));
  }
  if (index_entries_) {
    const std::vector<uint8_t>& value = index_entries_->ItemValue();
    items.Bytes(0x3F0A, value.data(), static_cast<uint32_t>(value.size()));
  }
}

void CIndexTable::CalcSize(bool /*reset*/) {
  // The total includes the fill up to the alignment grid, which Write then emits behind the set;
  // the two must agree or later offsets would shift.
  SetTotalSize(mxf_round_up_nonempty_fill(OwnSetSize(), GetCodingSettings()->kag, KeyAndLengthSize()));
}

int32_t CIndexTable::Write(CBaseStream* stream) {
  const int32_t result = WriteOwnSet(stream);
  if (result < 0) return result;
  return WriteFill(stream);
}

int32_t CIndexTable::AddIndexEntry(const MXFIndexEntry* entry) {
  if (entry == nullptr) return kMXFBadArgument;
  // At 4368 entries the item is 8 + 15 * 4368 = 65528 bytes; one more would make 65543, past the
  // 65535 a 16-bit length can state.
  if (IsFull()) return kMXFWrongState;
  if (!index_entries_) index_entries_.emplace();
  index_entries_->Add(*entry);
  return 0;
}

void CIndexTable::ContinueFrom(const CIndexTable& previous) {
  edit_rate_numerator_ = previous.edit_rate_numerator_;
  edit_rate_denominator_ = previous.edit_rate_denominator_;
  // Call this once the previous segment has its last entry: a start of 100 with 4368 entries gives
  // 4468 here. The duration is not carried over and has to be set separately.
  start_position_ = previous.start_position_ + previous.IndexEntryCount();
  edit_unit_byte_count_ = previous.edit_unit_byte_count_;
  index_sid_ = previous.index_sid_;
  body_sid_ = previous.body_sid_;
  delta_entries_ = previous.delta_entries_;
}

int32_t CIndexTable::SetDeltaEntries(uint32_t system_item_size, uint32_t sound_element_size,
                                     uint8_t sound_element_count) {
  delta_entries_.emplace(system_item_size, sound_element_size, sound_element_count);
  return 0;
}
