// Partitions of an MXF file: the partition pack, and the header, body and
// footer partitions that hold it with their header metadata and index
// table segments.
#pragma once

#include <cstdint>
#include <vector>

#include "mxf/file/index_table.h"
#include "mxf/klv/klv_object.h"

class CHeaderMetadata;

class CPartitionPack : public CKLVObject {
 public:
  CPartitionPack(const uint8_t* key, CKLVObject* parent);

  // Also the pack's ThisPartition field.
  void SetFileOffset(uint64_t offset) override;
  void Prepare() override;
  // Rounded to the KAG; the fill that follows is never shorter than a fill item.
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

  virtual void SetPreviousPartition(uint64_t offset) { previous_partition_ = offset; }
  virtual void SetFooterPartition(uint64_t offset) { footer_partition_ = offset; }
  virtual void SetHeaderByteCount(uint64_t count) { header_byte_count_ = count; }
  // 0 lets the next write count the partition's index table segments.
  virtual void SetIndexByteCount(uint64_t count) { index_byte_count_ = count; }
  virtual void SetIndexSID(uint32_t sid) { index_sid_ = sid; }
  virtual void SetBodyOffset(uint64_t offset) { body_offset_ = offset; }
  virtual void SetBodySID(uint32_t sid) { body_sid_ = sid; }
  virtual uint32_t GetBodySID() const { return body_sid_; }
  // Appends the label unless it is listed already.
  virtual void AddEssenceContainer(const uint8_t* label);
  // Every label equal to old_label becomes new_label.
  virtual void ReplaceEssenceContainer(const uint8_t* old_label, const uint8_t* new_label);

  uint64_t GetPreviousPartition() const { return previous_partition_; }
  uint64_t GetFooterPartition() const { return footer_partition_; }
  uint64_t GetHeaderByteCount() const { return header_byte_count_; }
  uint64_t GetIndexByteCount() const { return index_byte_count_; }
  uint32_t GetIndexSID() const { return index_sid_; }
  uint64_t GetBodyOffset() const { return body_offset_; }
  const std::vector<UL>& GetEssenceContainers() const { return essence_containers_; }

 private:
  // Header and index byte counts from the partition's own children.
  void CountPartitionBytes();

  uint16_t major_version_ = 1;
  uint16_t minor_version_ = 2;
  uint64_t this_partition_ = 0;
  uint64_t previous_partition_ = 0;
  uint64_t footer_partition_ = 0;
  uint64_t header_byte_count_ = 0;
  uint64_t index_byte_count_ = 0;
  uint32_t index_sid_ = 0;
  uint64_t body_offset_ = 0;
  uint32_t body_sid_ = 0;
  std::vector<UL> essence_containers_;
};

class CBasePartition : public CKLVObjectsContainer {
 public:
  void SetFileOffset(uint64_t offset) override;

  virtual void SetPreviousPartition(uint64_t offset) { pack_->SetPreviousPartition(offset); }
  virtual void SetFooterPartition(uint64_t offset) { pack_->SetFooterPartition(offset); }
  virtual void SetHeaderByteCount(uint64_t count) { pack_->SetHeaderByteCount(count); }
  virtual void SetIndexByteCount(uint64_t count) { pack_->SetIndexByteCount(count); }
  virtual void SetIndexSID(uint32_t sid) { pack_->SetIndexSID(sid); }
  virtual void SetBodySID(uint32_t sid) { pack_->SetBodySID(sid); }
  virtual uint32_t GetBodySID() const { return pack_->GetBodySID(); }
  // The first segment starts there; any further segment follows the one
  // before it.
  virtual void SetIndexStartPosition(uint64_t position);
  // Shared out over the segments: each full segment covers its entries, the
  // last one the rest.
  virtual void SetIndexDuration(uint64_t duration);
  virtual void SetBodyOffset(uint64_t offset) { pack_->SetBodyOffset(offset); }
  // The pack's list and, in a header partition, the preface's.
  virtual void AddEssenceContainer(const uint8_t* label);
  virtual void ReplaceEssenceContainer(const uint8_t* old_label, const uint8_t* new_label) {
    pack_->ReplaceEssenceContainer(old_label, new_label);
  }

  void SetPackKey(const uint8_t* key) { pack_->SetKey(key); }
  // Appends a new index table segment (IndexSID 1) with the partition's edit
  // rate; it becomes the one that index entries go to.
  int32_t CreateIndexTable();
  // Starts a further segment when the current one is full, so no segment's
  // 16-bit lengths ever wrap.
  int32_t AddIndexEntry(const MXFIndexEntry* entry);
  // Only the first call of a segment takes effect.
  int32_t SetDeltaEntries(uint32_t system_item_size, uint32_t sound_element_size,
                          uint8_t sound_element_count);
  void SetEditRate(uint32_t numerator, uint32_t denominator);
  void SetVideoBitRate(uint32_t bit_rate, bool flag);

  CPartitionPack* GetPack() { return pack_; }
  CHeaderMetadata* GetHeaderMetadata() { return header_metadata_; }
  // The first segment, or null.
  CIndexTable* GetIndexTable() { return index_tables_.empty() ? nullptr : index_tables_.front(); }
  const std::vector<CIndexTable*>& GetIndexTables() const { return index_tables_; }
  uint32_t GetEditRateNumerator() const { return edit_rate_numerator_; }
  uint32_t GetEditRateDenominator() const { return edit_rate_denominator_; }

 protected:
  CBasePartition(const uint8_t* own_key, const char* name, const char* pack_name, CKLVObject* parent);
  void AddHeaderMetadata(const UMID* material_umid, const UMID* file_umid);

 private:
  CPartitionPack* pack_;
  CHeaderMetadata* header_metadata_ = nullptr;
  std::vector<CIndexTable*> index_tables_;
  uint32_t edit_rate_numerator_ = 0;
  uint32_t edit_rate_denominator_ = 0;
};

class CHeaderPartition : public CBasePartition {
 public:
  explicit CHeaderPartition(CKLVObject* parent);
  CHeaderPartition(const uint8_t* key, CKLVObject* parent);
  // Installs the settings first so that every child inherits them; the
  // UMIDs go to the header metadata's packages.
  CHeaderPartition(CKLVObject* parent, const CMXFCodingSettings* settings, const UMID* material_umid,
                   const UMID* file_umid);
};

class CBodyPartition : public CBasePartition {
 public:
  explicit CBodyPartition(CKLVObject* parent);
  CBodyPartition(const uint8_t* key, CKLVObject* parent);
};

class CFooterPartition : public CBasePartition {
 public:
  explicit CFooterPartition(CKLVObject* parent);
  CFooterPartition(const uint8_t* key, CKLVObject* parent);
};

// Where every partition starts: (BodySID, byte offset) entries, then the
// pack's own length.
class CRandomIndexPack : public CKLVObject {
 public:
  struct Entry {
    uint32_t body_sid;
    uint64_t offset;
  };

  explicit CRandomIndexPack(CKLVObject* parent);
  CRandomIndexPack(const uint8_t* key, CKLVObject* parent);

  void AddEntry(uint32_t body_sid, uint64_t offset) { entries_.push_back({body_sid, offset}); }
  const std::vector<Entry>& GetEntries() const { return entries_; }

  void Prepare() override;
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

 private:
  std::vector<Entry> entries_;
};
