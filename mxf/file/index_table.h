// Index table segments: edit rate, span of edit units, the element layout of
// one edit unit (delta entries) and one entry per edit unit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "mxf/klv/local_set.h"

// One edit unit's entry, as the engine computes it.
struct MXFIndexEntry {
  int8_t temporal_offset;
  int8_t key_frame_offset;
  uint8_t flags;
  uint64_t stream_offset;  // byte offset of the edit unit in the essence container
  uint32_t slice_offset;   // byte offset of slice 1 within the edit unit
};

struct MXFDeltaEntry {
  int8_t position_table_index;
  uint8_t slice;
  uint32_t element_delta;
};

// Follows a track's index entries in order and tells where the units so far
// show whole: no entry among them points past them (a picture decoded ahead
// of pictures shown before it needs them to follow).
class CDisplayEnds {
 public:
  // The next entry's temporal offset; true when the units up to and
  // including its own show whole.
  bool Add(int8_t temporal_offset) {
    reach_ = std::max(reach_, count_ + temporal_offset + 1);
    return reach_ <= ++count_;
  }

 private:
  int64_t count_ = 0;
  int64_t reach_ = 0;  // one past the furthest unit an entry points to
};

// Where the elements of an edit unit start: system item, picture (slice 0),
// then the sound elements (slice 1).
class CDeltaEntryArray {
 public:
  CDeltaEntryArray(uint32_t system_item_size, uint32_t sound_element_size, uint8_t sound_element_count);

  const std::vector<MXFDeltaEntry>& Entries() const { return entries_; }
  // The local item's value: count, entry size, the entries.
  const std::vector<uint8_t>& ItemValue() const { return value_; }

 private:
  std::vector<MXFDeltaEntry> entries_;
  std::vector<uint8_t> value_;
};

// The per-edit-unit entries, kept in their written form.
class CIndexEntryArray {
 public:
  CIndexEntryArray();

  void Add(const MXFIndexEntry& entry);
  // Gives back the room kept for further entries.
  void Compact() { value_.shrink_to_fit(); }
  uint32_t Count() const { return count_; }
  // The stream offset of entry i (below Count()).
  uint64_t StreamOffset(uint32_t i) const;
  // The temporal offset of entry i (below Count()).
  int8_t TemporalOffset(uint32_t i) const;
  const std::vector<uint8_t>& ItemValue() const { return value_; }

 private:
  uint32_t count_ = 0;
  std::vector<uint8_t> value_;
};

class CIndexTable : public CLocalSet {
 public:
  // The 16-bit local length of the index entry array holds 12 + 15 x 4368
  // bytes at most.
  static constexpr uint32_t kMaxIndexEntries = 4368;

  explicit CIndexTable(CKLVObject* parent);
  CIndexTable(const uint8_t* key, CKLVObject* parent);

  // Replaces the InstanceID with the 16 bytes of id.
  virtual void SetInstanceID(const Identifier<16u>* id);

  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

  // Appends a copy of the entry; -25 once the segment is full (it never
  // wraps), -30 for null.
  int32_t AddIndexEntry(const MXFIndexEntry* entry);
  bool IsFull() const { return IndexEntryCount() >= kMaxIndexEntries; }
  // Once no entry will follow (a long file keeps every segment until close).
  void CompactIndexEntries() {
    if (index_entries_) index_entries_->Compact();
  }
  uint32_t IndexEntryCount() const { return index_entries_ ? index_entries_->Count() : 0; }
  const CIndexEntryArray* GetIndexEntries() const { return index_entries_ ? &*index_entries_ : nullptr; }

  // Takes over edit rate, edit unit byte count, SIDs and delta entries of
  // the segment this one continues.
  void ContinueFrom(const CIndexTable& previous);

  // Replaces the delta entries with ones built from the three values.
  int32_t SetDeltaEntries(uint32_t system_item_size, uint32_t sound_element_size,
                          uint8_t sound_element_count);
  const CDeltaEntryArray* GetDeltaEntries() const { return delta_entries_ ? &*delta_entries_ : nullptr; }

  void SetEditRate(uint32_t numerator, uint32_t denominator) {
    edit_rate_numerator_ = numerator;
    edit_rate_denominator_ = denominator;
  }
  uint32_t GetEditRateNumerator() const { return edit_rate_numerator_; }
  uint32_t GetEditRateDenominator() const { return edit_rate_denominator_; }
  void SetStartPosition(uint64_t position) { start_position_ = position; }
  uint64_t GetStartPosition() const { return start_position_; }
  void SetDuration(uint64_t duration) { duration_ = duration; }
  uint64_t GetDuration() const { return duration_; }
  void SetEditUnitByteCount(uint32_t count) { edit_unit_byte_count_ = count; }
  uint32_t GetEditUnitByteCount() const { return edit_unit_byte_count_; }
  void SetIndexSID(uint32_t sid) { index_sid_ = sid; }
  uint32_t GetIndexSID() const { return index_sid_; }
  void SetBodySID(uint32_t sid) { body_sid_ = sid; }
  uint32_t GetBodySID() const { return body_sid_; }

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  uint32_t edit_rate_numerator_ = 0;
  uint32_t edit_rate_denominator_ = 0;
  uint64_t start_position_ = 0;
  uint64_t duration_ = 0;
  uint32_t edit_unit_byte_count_ = 0;
  uint32_t index_sid_ = 1;
  uint32_t body_sid_ = 2;
  uint8_t slice_count_ = 1;
  std::optional<CDeltaEntryArray> delta_entries_;
  std::optional<CIndexEntryArray> index_entries_;
};
