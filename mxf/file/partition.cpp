/*
 * Lays out and serialises the partitions of an MXF file and its random index pack. A partition is
 * a container whose children are a pack of fixed fields, optional header metadata and any index
 * table segments. Children are owned through AddChild, while plain pointers to them let the
 * partition pass edit rates, labels, offsets and durations on. Sizes and file offsets have to be
 * settled before Write, because the pack writes its own offset and the stored total sizes of its
 * siblings into its fields.
 */
#include "mxf/file/partition.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mxf/klv/base_stream.h"
#include "mxf/metadata/header_metadata.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/metadata/preface_set.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

// Fixed fields before the operational pattern, then the batch header.
constexpr uint64_t kPackFixedLength = 64;
// Two 32-bit words, the number of labels and the size of one; both are written even when the list
// is empty.
constexpr uint64_t kBatchHeaderLength = 8;

bool SameLabel(const UL& label, const uint8_t* bytes) {
  return std::memcmp(label.Data(), bytes, 16) == 0;
}

}  // namespace

CPartitionPack::CPartitionPack(const uint8_t* key, CKLVObject* parent) : CKLVObject(key, parent) {}

// The pack records its own position as a field, so the offset must be set before Write serialises
// it.
void CPartitionPack::SetFileOffset(uint64_t offset) {
  CKLVObject::SetFileOffset(offset);
  this_partition_ = offset;
}

void CPartitionPack::Prepare() {
  // With a 16-byte operational pattern and two labels this gives 64 + 16 + 8 + 32 = 120 bytes. It
  // must match what Write emits, so a new field there needs a change here too.
  SetValueLength(kPackFixedLength + GetCodingSettings()->operational_pattern.Size() + kBatchHeaderLength +
                 16 * essence_containers_.size());
}

void CPartitionPack::CalcSize(bool /*reset*/) {
  Prepare();
  // The total goes beyond the fields to a size rounded up for the KAG, leaving room for the fill
  // that ends Write.
  SetTotalSize(mxf_round_up_fillable(KeyAndLengthSize() + GetValueLength(), GetCodingSettings()->kag,
                                     kMXFFillItemMinimum));
}

// Runs in the middle of Write, just before the two counts go out, and reads total sizes that must
// already be calculated. A pack whose parent is not a partition keeps the counts it has. The
// header count is refreshed on each write, the index count only while it is zero.
void CPartitionPack::CountPartitionBytes() {
  auto* partition = dynamic_cast<CBasePartition*>(GetParent());
  if (partition == nullptr) return;
  if (partition->GetHeaderMetadata() != nullptr)
    header_byte_count_ = partition->GetHeaderMetadata()->GetTotalSize();
  // A count set from outside (a padded header partition) is kept; a counted
  // one too, so a rewrite after the segments lent to a footer went back
  // still tells the truth about the bytes in the file.
  if (index_byte_count_ != 0) return;
  const UL segment_key(mxf_ul_by_name("IndexTableSegment"));
  std::vector<CKLVObject*> segments;
  partition->FindChildrenByKey(&segment_key, &segments);
  for (const CKLVObject* segment : segments) index_byte_count_ += segment->GetTotalSize();
}

// The order of the writes is the layout of the pack. After the first negative result the remaining
// writes are skipped and that result is returned.
int32_t CPartitionPack::Write(CBaseStream* stream) {
  const CMXFCodingSettings& settings = *GetCodingSettings();
  int32_t result = CKLVObject::Write(stream);
  if (result >= 0) result = stream->WriteU16(major_version_);
  if (result >= 0) result = stream->WriteU16(minor_version_);
  if (result >= 0) result = stream->WriteU32(settings.kag);
  if (result >= 0) result = stream->WriteU64(this_partition_);
  if (result >= 0) result = stream->WriteU64(previous_partition_);
  if (result >= 0) result = stream->WriteU64(footer_partition_);
  if (result < 0) return result;
  CountPartitionBytes();
  result = stream->WriteU64(header_byte_count_);
  if (result >= 0) result = stream->WriteU64(index_byte_count_);
  if (result >= 0) result = stream->WriteU32(index_sid_);
  if (result >= 0) result = stream->WriteU64(body_offset_);
  if (result >= 0) result = stream->WriteU32(body_sid_);
  if (result >= 0)
    result = stream->WriteBytes(settings.operational_pattern.Data(), settings.operational_pattern.Size());
  if (result >= 0) result = stream->WriteU32(static_cast<uint32_t>(essence_containers_.size()));
  // An empty batch is written with item size 0 instead of 16.
  if (result >= 0) result = stream->WriteU32(essence_containers_.empty() ? 0 : 16);
  for (const UL& label : essence_containers_) {
    if (result >= 0) result = stream->WriteBytes(label.Data(), label.Size());
  }
  if (result < 0) return result;
  return WriteFill(stream);
}

void CPartitionPack::AddEssenceContainer(const uint8_t* label) {
  if (label == nullptr) return;
  const bool present = std::any_of(essence_containers_.begin(), essence_containers_.end(),
                                   [label](const UL& listed) { return SameLabel(listed, label); });
  // A label is listed once, so adding it again, for instance for a second track of the same kind,
  // does not lengthen the pack.
  if (!present) essence_containers_.emplace_back(label);
}

void CPartitionPack::ReplaceEssenceContainer(const uint8_t* old_label, const uint8_t* new_label) {
  if (old_label == nullptr || new_label == nullptr) return;
  // Labels are swapped in place, so the pack keeps its length and a rewrite over earlier bytes
  // still fits.
  for (UL& label : essence_containers_) {
    if (SameLabel(label, old_label)) label.Assign(new_label);
  }
}

CBasePartition::CBasePartition(const uint8_t* own_key, const char* name, const char* pack_name,
                               CKLVObject* parent)
    : CKLVObjectsContainer(parent) {
  if (own_key != nullptr) SetKey(own_key);
  SetName(name);
  // The pack is added before any metadata or index segment, and pack_ stays a plain pointer to a
  // child the container owns.
  pack_ = AddChild(std::make_unique<CPartitionPack>(mxf_ul_by_name(pack_name), this));
}

void CBasePartition::AddHeaderMetadata(const UMID* material_umid, const UMID* file_umid) {
  header_metadata_ = AddChild(std::make_unique<CHeaderMetadata>(this, material_umid, file_umid));
}

void CBasePartition::SetFileOffset(uint64_t offset) {
  CKLVObjectsContainer::SetFileOffset(offset);
  pack_->SetFileOffset(offset);
}

void CBasePartition::SetIndexStartPosition(uint64_t position) {
  // Segments follow one another without gaps: from position 1000, segments of 100 and 50 entries
  // start at 1000 and 1100.
  for (CIndexTable* segment : index_tables_) {
    segment->SetStartPosition(position);
    position += segment->IndexEntryCount();
  }
}

// Each segment but the last takes at most its entry count, and the last takes whatever remains.
// Segments of 100, 100 and 30 entries with duration 250 get 100, 100 and 50; with duration 60 they
// get 60, 0 and 0.
void CBasePartition::SetIndexDuration(uint64_t duration) {
  for (size_t i = 0; i < index_tables_.size(); ++i) {
    const bool last = i + 1 == index_tables_.size();
    const uint64_t covered =
        last ? duration : std::min<uint64_t>(duration, index_tables_[i]->IndexEntryCount());
    index_tables_[i]->SetDuration(covered);
    duration -= covered;
  }
}

void CBasePartition::AddEssenceContainer(const uint8_t* label) {
  pack_->AddEssenceContainer(label);
  if (header_metadata_ != nullptr && header_metadata_->GetPreface() != nullptr) {
    header_metadata_->GetPreface()->AddEssenceContainer(label);
  }
}

int32_t CBasePartition::CreateIndexTable() {
  pack_->SetIndexSID(1);
  CIndexTable* segment = AddChild(std::make_unique<CIndexTable>(mxf_ul_by_name("IndexTableSegment"), this));
  // A new segment takes the rate stored by SetEditRate, which itself updates only the segments
  // that already exist.
  segment->SetEditRate(edit_rate_numerator_, edit_rate_denominator_);
  index_tables_.push_back(segment);
  return 0;
}

int32_t CBasePartition::AddIndexEntry(const MXFIndexEntry* entry) {
  if (index_tables_.empty()) CreateIndexTable();
  if (index_tables_.back()->IsFull()) {
    // Refers to the segment, not to its slot in the vector, so it stays valid when
    // CreateIndexTable grows the vector.
    const CIndexTable& full = *index_tables_.back();
    CreateIndexTable();
    index_tables_.back()->ContinueFrom(full);
  }
  return index_tables_.back()->AddIndexEntry(entry);
}

int32_t CBasePartition::SetDeltaEntries(uint32_t system_item_size, uint32_t sound_element_size,
                                        uint8_t sound_element_count) {
  if (index_tables_.empty()) CreateIndexTable();
  CIndexTable* segment = index_tables_.back();
  // The first call fixes a segment's delta entries; later calls return 0 and their sizes are
  // ignored.
  if (segment->GetDeltaEntries() != nullptr) return 0;
  return segment->SetDeltaEntries(system_item_size, sound_element_size, sound_element_count);
}

void CBasePartition::SetEditRate(uint32_t numerator, uint32_t denominator) {
  if (header_metadata_ != nullptr) header_metadata_->SetEditRate(numerator, denominator);
  for (CIndexTable* segment : index_tables_) segment->SetEditRate(numerator, denominator);
  edit_rate_numerator_ = numerator;
  edit_rate_denominator_ = denominator;
}

void CBasePartition::SetVideoBitRate(uint32_t bit_rate, bool flag) {
  if (header_metadata_ != nullptr) header_metadata_->SetVideoBitRate(bit_rate, flag);
}

CHeaderPartition::CHeaderPartition(CKLVObject* parent) : CHeaderPartition(nullptr, parent) {}

CHeaderPartition::CHeaderPartition(const uint8_t* key, CKLVObject* parent)
    : CBasePartition(key, "HeaderPartition", "HeaderPartitionPack", parent) {
  AddHeaderMetadata(nullptr, nullptr);
}

CHeaderPartition::CHeaderPartition(CKLVObject* parent, const CMXFCodingSettings* settings,
                                   const UMID* material_umid, const UMID* file_umid)
    : CBasePartition(nullptr, "HeaderPartition", "HeaderPartitionPack", parent) {
  // Comes before the metadata is created, so the partition already has its coding settings when it
  // becomes the metadata's parent.
  SetCodingSettings(settings);
  AddHeaderMetadata(material_umid, file_umid);
}

CBodyPartition::CBodyPartition(CKLVObject* parent) : CBodyPartition(nullptr, parent) {}

CBodyPartition::CBodyPartition(const uint8_t* key, CKLVObject* parent)
    : CBasePartition(key, "BodyPartition", "BodyPartitionPack", parent) {
  // Essence uses stream 2, distinct from the index stream 1 set in CreateIndexTable.
  SetBodySID(2);
}

CFooterPartition::CFooterPartition(CKLVObject* parent) : CFooterPartition(nullptr, parent) {}

CFooterPartition::CFooterPartition(const uint8_t* key, CKLVObject* parent)
    : CBasePartition(key, "FooterPartition", "FooterPartitionPack", parent) {
  // A footer starts with one segment, so its index SID is set even if no entry is ever added.
  CreateIndexTable();
}

CRandomIndexPack::CRandomIndexPack(CKLVObject* parent)
    : CRandomIndexPack(mxf_ul_by_name("RandomIndexPack"), parent) {}

CRandomIndexPack::CRandomIndexPack(const uint8_t* key, CKLVObject* parent) : CKLVObject(key, parent) {}

void CRandomIndexPack::Prepare() {
  // Each entry takes 4 bytes of SID and 8 of offset, and the closing length takes 4: three entries
  // make 40.
  SetValueLength(12 * entries_.size() + 4);
}

void CRandomIndexPack::CalcSize(bool /*reset*/) {
  Prepare();
  SetTotalSize(KeyAndLengthSize() + GetValueLength());
}

// Unlike a partition pack it ends without fill, so the length word is the last thing written.
int32_t CRandomIndexPack::Write(CBaseStream* stream) {
  int32_t result = CKLVObject::Write(stream);
  for (const Entry& entry : entries_) {
    if (result >= 0) result = stream->WriteU32(entry.body_sid);
    if (result >= 0) result = stream->WriteU64(entry.offset);
  }
  // The whole pack's length, so a reader can find it from the file's end.
  const uint64_t overall_length = KeyAndLengthSize() + GetValueLength();
  if (result >= 0) result = stream->WriteU32(static_cast<uint32_t>(overall_length));
  return result;
}
