/*
 * Writes an MXF file as a run of blocks queued with the engine, appended as they come or placed
 * over earlier ones. The expected order is Open, the tracks, WriteHeader, then edit units with
 * their index entries and partition checks, and Close. The first partition in the list is the
 * header; the last is not yet written and collects the index of the essence now going out. Its
 * pack therefore follows the units it indexes, and at close it becomes the footer. Running counts
 * of units and essence bytes link the steps, and RewriteCut uses them to describe a file cut
 * short.
 */
#include "mxf/file/mxf_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "mxf/klv/base_stream.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/engine_services.h"
#include "mxf/metadata/header_metadata.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/metadata/package_set.h"
#include "mxf/file/partition.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

// Body partitions start at key frames once the current one would pass the
// limit within one more step of edit units.
struct PartitionCadence {
  uint32_t step;
  uint32_t limit;
};

// Chosen by numerator alone, so 24 and 24000 share a cadence whatever the denominator. Rates not
// listed, 30000 among them, use 15 and 300.
PartitionCadence CadenceFor(uint32_t edit_rate_numerator) {
  switch (edit_rate_numerator) {
    case 24:
    case 24000:
    case 25:
    case 25000:
      return {12, 240};
    case 50:
    case 50000:
      return {12, 480};
    case 60:
    case 60000:
      return {12, 600};
    default:
      return {15, 300};
  }
}

// Byte 14 of a partition pack's key: whether the partition is open or
// closed, complete or not.
constexpr size_t kPartitionStatusByte = 14;
constexpr uint8_t kOpenIncomplete = 0x01;
constexpr uint8_t kClosedComplete = 0x04;

// Whatever the partition's status.
bool HasKey(const CKLVObject& object, const char* key_name) {
  // Compares bytes 0 to 13 and byte 15. Byte 14 is left out because SetPartitionStatus changes it
  // during the file's life.
  const UL* key = object.GetKey();
  const uint8_t* named = mxf_ul_by_name(key_name);
  return key != nullptr && std::memcmp(key->Data(), named, kPartitionStatusByte) == 0 &&
         key->Data()[kPartitionStatusByte + 1] == named[kPartitionStatusByte + 1];
}

void SetPartitionStatus(CBasePartition& partition, uint8_t status) {
  uint8_t key[16];
  std::memcpy(key, partition.GetPack()->GetKey()->Data(), sizeof(key));
  key[kPartitionStatusByte] = status;
  partition.SetPackKey(key);
}

}  // namespace

CMXFFile::CMXFFile(IMXFEngineServices* owner) : owner_(owner) {}

// Lent index segments are only released by the footer, never deleted, so
// the partitions may go in any order.
CMXFFile::~CMXFFile() = default;

// A lone entry is the header, hence the test for more than one. The result is the partition still
// being filled, and during Close the footer.
CBasePartition* CMXFFile::CurrentBodyPartition() const {
  return partitions_.size() > 1 ? partitions_.back().get() : nullptr;
}

CPackageSet* CMXFFile::FindPackage(const char* path) const {
  if (partitions_.empty()) return nullptr;
  return dynamic_cast<CPackageSet*>(partitions_.front()->FindChildByPath(path));
}

uint64_t CMXFFile::OutputPosition() const {
  return owner_ != nullptr ? owner_->GetOutputBytes(settings_.output_index) : 0;
}

int32_t CMXFFile::Open(uint32_t profile, uint32_t mode, const UMID* material_umid, const UMID* file_umid,
                       bool atom_variant) {
  if (material_umid == nullptr || file_umid == nullptr) return kMXFBadArgument;
  // A second header partition would leave the first one's tracks dangling.
  if (!partitions_.empty()) return kMXFBadArgument;
  settings_.coding = CMXFCodingSettings();
  settings_.state = mode;
  // In other modes no partition is made, so the calls that need a current body partition refuse to
  // run.
  if (mode != kModeWrite) return 0;
  // The profile must be set before the header is built, since the header is given a pointer to
  // these settings.
  const int32_t result = settings_.coding.SetProfile(profile, atom_variant);
  if (result < 0) return result;

  auto header = std::make_unique<CHeaderPartition>(nullptr, &settings_.coding, material_umid, file_umid);
  partitions_.push_back(std::move(header));
  CPackageSet* material = FindPackage("HeaderMetadata.MaterialPackageSet");
  CPackageSet* file = FindPackage("HeaderMetadata.FilePackageSet");
  if (material == nullptr || file == nullptr) {
    // Dropping the partition again lets Open be tried once more; otherwise the check above would
    // refuse it.
    partitions_.clear();
    return kMXFNoObject;
  }
  // UpdateHeaderMetadata uses the file package's ID for tracks that name no source package.
  settings_.material_package_uid = material->GetPackageUID();
  settings_.file_package_uid = file->GetPackageUID();

  if (settings_.coding.random_index_pack != 0) {
    // The raw pointer outlives the unique_ptr: WriteFooterAndClose moves the pack into the footer,
    // and WritePartition still adds the footer's own entry through it.
    owned_random_index_pack_ = std::make_unique<CRandomIndexPack>(nullptr);
    random_index_pack_ = owned_random_index_pack_.get();
  }
  return 0;
}

int32_t CMXFFile::QueueStream(uint64_t offset) {
  CBaseStream* stream = settings_.stream;
  // Read before the buffer is released to the request.
  const uint32_t size = stream->GetBytesWritten();
  return QueueBlock(stream->ReleaseBuffer(), size, offset);
}

// The block is released into the request once that exists; if its allocation fails, the unique_ptr
// still frees the data. The 64-bit offset travels as two halves, so 0x100000002 becomes high 1 and
// low 2. Callers have already checked owner_.
int32_t CMXFFile::QueueBlock(BlockPtr block, uint32_t size, uint64_t offset) {
  auto* request = new (std::nothrow) mxf_output_request{};
  if (request == nullptr) return kMXFNoObject;
  request->size = size;
  request->data = block.release();
  request->offset_low = static_cast<uint32_t>(offset);
  request->offset_high = static_cast<int32_t>(static_cast<uint32_t>(offset >> 32));
  request->output_index = settings_.output_index;
  request->time = nullptr;
  request->flags = 0;
  return owner_->QueueOutput(request);
}

// Sizes the object, allocates exactly that much, writes it and queues the result at offset, or at
// the end of the file for kAppend. The coding settings go in first because the size depends on
// them.
int32_t CMXFFile::WriteObject(CKLVObject* object, uint64_t offset) {
  if (owner_ == nullptr || settings_.stream == nullptr || object == nullptr) return kMXFBadArgument;
  object->SetCodingSettings(&settings_.coding);
  // The clip-wrapped essence gets a length wide enough for any essence.
  if (object == essence_element_.get()) object->SetLengthSize(8);
  CBaseStream* stream = settings_.stream;
  stream->Reset(false);
  object->CalcSize(true);
  const uint64_t size = object->GetTotalSize();
  // The stream counts its bytes in 32 bits, and a larger piece could not be checked or queued.
  if (size > std::numeric_limits<uint32_t>::max()) return kMXFWriteError;
  int32_t result = stream->Allocate(size);
  if (result >= 0) result = object->Write(stream);
  if (result < 0) return result;
  // A piece shorter than its size would shift every later offset.
  if (stream->GetBytesWritten() != size) return kMXFWriteError;
  return QueueStream(offset);
}

// Used for first writes and for rewrites. With kAppend the partition is linked to its predecessor,
// given its offsets and entered in the random index pack; with a real offset all of that is kept,
// so a rewrite changes neither the chain nor the pack.
int32_t CMXFFile::WritePartition(CBasePartition* partition, uint64_t offset) {
  if (owner_ == nullptr || settings_.stream == nullptr || partition == nullptr) return kMXFBadArgument;
  partition->SetCodingSettings(&settings_.coding);
  CPartitionPack* pack = partition->GetPack();
  const bool new_partition = offset == kAppend;
  if (new_partition) {
    partition->SetPreviousPartition(previous_partition_offset_);
    if (HasKey(*pack, "BodyPartitionPack")) {
      // Essence counted so far, which is the offset of the units that will follow this pack.
      partition->SetBodyOffset(essence_bytes_);
    } else if (!HasKey(*pack, "FooterPartitionPack")) {
      partition->SetBodyOffset(OutputPosition() - header_end_position_);
    }
    // Taken before the bytes are queued, while the end of the file is still where this partition
    // will start. Rewrites and the random index pack rely on it.
    partition->SetFileOffset(OutputPosition());
    // Until the file is closed its partitions say open and incomplete, so a
    // file that could not be finished never claims to be.
    if (!HasKey(*pack, "FooterPartitionPack")) SetPartitionStatus(*partition, kOpenIncomplete);
    if (random_index_pack_ != nullptr)
      random_index_pack_->AddEntry(partition->GetBodySID(), partition->GetFileOffset());
  }
  settings_.stream->Reset(false);
  partition->CalcSize(true);

  uint64_t pad = 0;
  if (settings_.coding.profile == CMXFCodingSettings::kProfileOPAtom &&
      HasKey(*pack, "HeaderPartitionPack")) {
    // The header is padded to a fixed size; the pad follows the index
    // segment and counts as index bytes.
    const uint64_t size = partition->GetTotalSize();
    // The gap has to hold at least a filler's key and length. With a 16-byte key and 4-byte
    // length, gaps of 1 to 19 bytes cannot be filled and are refused; a gap of 0 needs no filler.
    const uint64_t fill_header =
        static_cast<uint64_t>(settings_.coding.key_length) + settings_.coding.ber_length_size;
    if (size > kOPAtomHeaderSize) return kMXFWriteError;
    pad = kOPAtomHeaderSize - size;
    if (pad != 0 && pad < fill_header) return kMXFWriteError;
    const CIndexTable* segment = partition->GetIndexTable();
    partition->SetIndexByteCount((segment != nullptr ? segment->GetTotalSize() : 0) + pad);
  }
  const int32_t result = SerialisePadded(partition, pad);
  if (result < 0) return result;
  // The next appended partition points back to this one.
  if (new_partition) previous_partition_offset_ = partition->GetFileOffset();
  return QueueStream(offset);
}

// Expects CalcSize to have run. The filler's own key and length count towards the pad, so a pad of
// 100 with 20 bytes of key and length carries a value of 80. The closing comparison catches a
// partition whose written length differs from its computed size.
int32_t CMXFFile::SerialisePadded(CBasePartition* partition, uint64_t pad) {
  CBaseStream* stream = settings_.stream;
  const uint64_t size = partition->GetTotalSize() + pad;
  if (size > std::numeric_limits<uint32_t>::max()) return kMXFWriteError;
  int32_t result = stream->Allocate(size);
  if (result >= 0) result = partition->Write(stream);
  if (result >= 0 && pad != 0) {
    const uint64_t fill_header =
        static_cast<uint64_t>(settings_.coding.key_length) + settings_.coding.ber_length_size;
    result = stream->WriteBytes(mxf_ul_by_name("Filler"), settings_.coding.key_length);
    if (result >= 0) result = mxf_write_ber(stream, pad - fill_header, settings_.coding.ber_length_size);
    if (result >= 0) result = stream->WriteBytes(nullptr, pad - fill_header);
  }
  if (result < 0) return result;
  if (stream->GetBytesWritten() != size) return kMXFWriteError;
  return 0;
}

int32_t CMXFFile::WriteHeader() {
  if (settings_.state == kModeRefused) return kMXFWrongState;
  if (settings_.state != kModeWrite) return 0;
  // A second header would add every track to the packages again.
  if (header_started_) return kMXFWrongState;
  // Set before the attempt, so a header that failed halfway cannot be tried again with tracks
  // already in the packages.
  header_started_ = true;
  return WriteHeaderPartition();
}

int32_t CMXFFile::WriteHeaderPartition() {
  // Comes first because it supplies the edit rate and container labels used for the body
  // partitions below.
  int32_t result = UpdateHeaderMetadata();
  if (result < 0) return result;
  result = WritePartition(partitions_.front().get(), kAppend);
  if (result < 0) return result;

  auto body = std::make_unique<CBodyPartition>(nullptr);
  body->SetEditRate(settings_.edit_rate_numerator, settings_.edit_rate_denominator);
  AddLabelsTo(body.get());
  partitions_.push_back(std::move(body));
  header_end_position_ = OutputPosition();
  // Writes the pack of the first body partition, which has no index yet as no unit precedes it,
  // and opens the second one to collect entries.
  const int32_t body_result = StartBodyPartition();

  if (essence_element_ == nullptr) return body_result < 0 ? body_result : result;
  if (body_result < 0) return body_result;
  // Kept so that Close and RewriteCut can write the key and length again in place, with the real
  // length.
  essence_element_->SetFileOffset(OutputPosition());
  result = WriteObject(essence_element_.get(), kAppend);
  // One run: the clip-wrapped essence.
  RecordEssenceRun();
  return result;
}

// Writes the current partition, with the index of the units already out, and opens an empty one.
// The units that come next lie behind the pack just written, but are indexed in the new partition,
// whose pack comes after them. In a frame-wrapped file the essence run is noted once the pack is
// queued.
int32_t CMXFFile::StartBodyPartition() {
  CBasePartition* finished = CurrentBodyPartition();
  const int32_t result = WritePartition(finished, kAppend);
  if (essence_element_ == nullptr) RecordEssenceRun();
  // Its segments stay until the footer repeats them.
  if (finished != nullptr) {
    for (CIndexTable* segment : finished->GetIndexTables()) segment->CompactIndexEntries();
  }
  auto body = std::make_unique<CBodyPartition>(nullptr);
  body->SetEditRate(settings_.edit_rate_numerator, settings_.edit_rate_denominator);
  AddLabelsTo(body.get());
  partitions_.push_back(std::move(body));
  partition_edit_units_ = 0;
  return result;
}

// Meant to be called ahead of a key frame, before that unit is written. At rate 25 a partition
// holding 228 units stays open, since 228 + 12 = 240 is within the limit; at 240 the sum is 252
// and a new one starts.
int32_t CMXFFile::CheckBodyPartition() {
  CBasePartition* current = CurrentBodyPartition();
  if (closed_ || current == nullptr) return kMXFWrongState;
  const PartitionCadence cadence = CadenceFor(settings_.edit_rate_numerator);
  if (partition_edit_units_ + cadence.step <= cadence.limit) return 0;
  // With 480 units in the file and 240 in this partition, the index starts at 240. Both values
  // must be set before StartBodyPartition writes the partition and clears the count.
  current->SetIndexStartPosition(file_edit_units_ - partition_edit_units_);
  current->SetIndexDuration(partition_edit_units_);
  return StartBodyPartition();
}

// The entry joins the partition being filled, so entries must arrive in file order and on the same
// side of a partition change as their units. WholeUnitsWithin relies on both.
int32_t CMXFFile::AddIndexEntry(const MXFIndexEntry* entry) {
  CBasePartition* current = CurrentBodyPartition();
  if (closed_ || current == nullptr) return kMXFWrongState;
  if (entry == nullptr) return kMXFBadArgument;
  return current->AddIndexEntry(entry);
}

// Stamps, writes and counts one edit unit. The continuity count is the low 16 bits of the unit
// number, so unit 65536 gets 0 again. Counters move after the unit has been queued without error.
int32_t CMXFFile::WriteEditUnit(CEditUnit* edit_unit, uint32_t frame_count, uint32_t drop_frame) {
  CBasePartition* current = CurrentBodyPartition();
  if (closed_ || current == nullptr) return kMXFWrongState;
  if (edit_unit == nullptr) return kMXFBadArgument;
  edit_unit->SetCodingSettings(&settings_.coding);
  edit_unit->SetEditRate(settings_.edit_rate_numerator, settings_.edit_rate_denominator);
  int32_t result = edit_unit->SetTimecode(frame_count, drop_frame);
  // Continuity counts the content packages of this file alone (SMPTE 326M),
  // whatever other files the process writes meanwhile.
  edit_unit->GetSystemItem()->SetContinuityCount(static_cast<uint16_t>(file_edit_units_));
  if (result >= 0 && file_edit_units_ == 0) result = edit_unit->GetSystemItem()->SetMark(0);
  if (result < 0) return result;
  // The element layout is taken from the partition's first unit, so the units after it must keep
  // the same system item and sound element sizes.
  if (partition_edit_units_ == 0) {
    // The caller's value counts the picture stream too.
    const uint8_t streams = static_cast<uint8_t>(owner_ != nullptr ? owner_->GetStreamCountValue() : 0);
    // A value of 5 means four sound elements. Zero is handled apart, as 0 - 1 would become 255.
    const uint8_t sound_elements = streams != 0 ? static_cast<uint8_t>(streams - 1) : 0;
    result = current->SetDeltaEntries(edit_unit->GetSystemItemSize(), edit_unit->GetSoundElementSize(),
                                      sound_elements);
    if (result < 0) return result;
  }
  // A unit with picture data goes out in pieces around it; one without is written as a single
  // object.
  const CDataItem* picture = edit_unit->GetPictureElement();
  result = picture != nullptr && picture->GetDataSize() != 0 ? WriteEditUnitAroundPicture(edit_unit)
                                                             : WriteObject(edit_unit, kAppend);
  if (result < 0) return result;
  ++file_edit_units_;
  ++partition_edit_units_;
  // Serves as the next partition's body offset and as the end of the last unit in
  // WholeUnitsWithin, so it must match the bytes queued.
  essence_bytes_ += edit_unit->GetTotalSize();
  return result;
}

// Queues up to three blocks: what precedes the picture data, the data itself, and the rest. The
// picture's buffer is handed over instead of being copied through the stream.
int32_t CMXFFile::WriteEditUnitAroundPicture(CEditUnit* edit_unit) {
  if (owner_ == nullptr || settings_.stream == nullptr) return kMXFBadArgument;
  CDataItem* picture = edit_unit->GetPictureElement();
  edit_unit->SetCodingSettings(&settings_.coding);
  edit_unit->CalcSize(true);
  const auto& children = edit_unit->GetChildren();
  size_t at = 0;
  while (at < children.size() && children[at].get() != picture) ++at;
  if (at == children.size()) return kMXFNoObject;
  const uint64_t total = edit_unit->GetTotalSize();
  const uint32_t data_size = picture->GetDataSize();
  // Before the data: the items ahead of the picture and its key and length.
  uint64_t before = picture->HeaderSize();
  for (size_t i = 0; i < at; ++i) before += children[i]->GetTotalSize();
  if (total > std::numeric_limits<uint32_t>::max() || total < before + data_size) return kMXFWriteError;
  // With 57000 bytes in total, 6000 before and 50000 of data, 1000 remain for the picture's tail
  // and the items behind it. The check above keeps this subtraction from wrapping.
  const uint64_t after = total - before - data_size;

  CBaseStream* stream = settings_.stream;
  stream->Reset(false);
  int32_t result = stream->Allocate(before);
  for (size_t i = 0; i < at && result >= 0; ++i) result = children[i]->Write(stream);
  if (result >= 0) result = picture->WriteHeader(stream);
  // A piece shorter than its size would shift every later offset.
  if (result >= 0 && stream->GetBytesWritten() != before) result = kMXFWriteError;
  if (result >= 0) result = QueueStream(kAppend);
  // From here the picture no longer owns its data, which is why the size was read beforehand.
  if (result >= 0) result = QueueBlock(picture->TakeData(), data_size, kAppend);
  if (result < 0 || after == 0) return result;

  stream->Reset(false);
  result = stream->Allocate(after);
  if (result >= 0) result = picture->WriteTail(stream);
  for (size_t i = at + 1; i < children.size() && result >= 0; ++i) result = children[i]->Write(stream);
  if (result >= 0 && stream->GetBytesWritten() != after) result = kMXFWriteError;
  if (result >= 0) result = QueueStream(kAppend);
  return result;
}

// A second call returns 0 without writing. The closed mark is set before the work begins, so a
// close that failed is not repeated, and further units or entries are refused.
int32_t CMXFFile::Close() {
  if (settings_.state != kModeWrite || closed_) return 0;
  if (CurrentBodyPartition() == nullptr) return kMXFWrongState;
  closed_ = true;
  return WriteFooterAndClose();
}

// Puts the earlier partitions' index segments into the footer without moving ownership. The count
// so far serves as the position, which keeps the segments in file order. Those accepted are
// returned so that the caller can take them out again.
std::vector<CKLVObject*> CMXFFile::LendIndexToFooter(CBasePartition* footer) {
  std::vector<CKLVObject*> lent;
  for (const auto& partition : partitions_) {
    if (partition.get() == footer) continue;
    for (CIndexTable* segment : partition->GetIndexTables()) {
      if (footer->LendChildAfter(segment, "BodyPartitionPack", static_cast<int32_t>(lent.size())))
        lent.push_back(segment);
    }
  }
  return lent;
}

int32_t CMXFFile::WriteFooterAndClose() {
  // The partition still being filled turns into the footer and already holds the entries of the
  // last units. Its SID and offset become 0 because no essence follows it.
  CBasePartition* footer = CurrentBodyPartition();
  footer->SetPackKey(mxf_ul_by_name("FooterPartitionPack"));
  footer->SetName("FooterPartition");
  footer->SetBodySID(0);
  footer->SetBodyOffset(0);
  if (owned_random_index_pack_ != nullptr) footer->AddChild(std::move(owned_random_index_pack_));
  footer->SetIndexStartPosition(file_edit_units_ - partition_edit_units_);
  footer->SetIndexDuration(partition_edit_units_);

  if (settings_.coding.profile == CMXFCodingSettings::kProfileOPAtom) {
    // The footer repeats the header's index segment: same rate, same fixed unit size.
    int32_t result = footer->CreateIndexTable();
    if (result < 0) return result;
    CIndexTable* segment = footer->GetIndexTables().back();
    const CIndexTable* header_segment = partitions_.front()->GetIndexTable();
    segment->SetEditRate(settings_.edit_rate_numerator, settings_.edit_rate_denominator);
    if (header_segment != nullptr) segment->SetEditUnitByteCount(header_segment->GetEditUnitByteCount());
  }
  // Read before the footer is queued, when the end of the file is still its starting position;
  // RewritePartitions stores it in the partitions.
  footer_partition_offset_ = OutputPosition();

  std::vector<CKLVObject*> lent;
  if (settings_.coding.profile == CMXFCodingSettings::kProfileOP1a &&
      !(owner_ != nullptr && owner_->GetLegacyLayoutFlag())) {
    lent = LendIndexToFooter(footer);
  }
  // The footer goes out before the header and bodies are rewritten, so they are marked closed and
  // complete after everything they refer to has been queued.
  int32_t result = WritePartition(footer, kAppend);
  // The rewrite is the file's last say on its partitions: closed and complete.
  for (const auto& partition : partitions_) SetPartitionStatus(*partition, kClosedComplete);
  if (result >= 0) result = RewritePartitions();
  // The segments stay with the partitions that own them.
  for (CKLVObject* segment : lent) static_cast<void>(footer->RemoveChild(segment));
  if (result < 0) return result;

  if (essence_element_ != nullptr) {
    // Replaces the placeholder length with the engine's byte count. The length field keeps its 8
    // bytes, so the essence behind it stays where it is.
    essence_element_->SetValueLength(owner_->GetTrackBytes(settings_.track_key));
    result = WriteObject(essence_element_.get(), essence_element_->GetFileOffset());
  }
  essence_container_labels_.clear();
  return result;
}

// Converts a length of file into the essence it contains by finding the last run that starts
// within it. With runs at file 1000 (essence 0) and 6000 (essence 4000), 5500 bytes on disk hold
// 4000 of essence, because the last 500 belong to the partition pack, and 6100 hold 4100.
uint64_t CMXFFile::EssenceOnDisk(uint64_t bytes_on_disk) const {
  uint64_t essence = 0;
  for (size_t r = 0; r < essence_runs_.size() && essence_runs_[r].file_position <= bytes_on_disk; ++r) {
    essence = essence_runs_[r].essence_offset + (bytes_on_disk - essence_runs_[r].file_position);
    // A run ends where the next partition pack begins.
    if (r + 1 < essence_runs_.size()) essence = std::min(essence, essence_runs_[r + 1].essence_offset);
  }
  return essence;
}

// Finds how many edit units are complete within the given essence bytes and where the last of them
// ends. A count of 0 means no unit can be vouched for.
CMXFFile::WholeUnits CMXFFile::WholeUnitsWithin(uint64_t essence_bytes) const {
  WholeUnits whole{0, 0};
  if (essence_element_ != nullptr) {
    // Clip-wrapped: units of one size, as the header's index segment says.
    const CIndexTable* segment = partitions_.front()->GetIndexTable();
    const uint64_t unit = segment != nullptr ? segment->GetEditUnitByteCount() : 0;
    if (unit == 0) return whole;
    // Until close the value length is the huge placeholder, so the bytes present decide: 1000000
    // bytes at 120000 per unit make 8 units ending at 960000.
    whole.count = std::min(essence_bytes, essence_element_->GetValueLength()) / unit;
    whole.essence_end = whole.count * unit;
    return whole;
  }
  // Frame-wrapped: a unit ends where the next one's index entry starts, and
  // the units kept end where they show whole.
  uint64_t entries = 0;
  CDisplayEnds ends;
  bool shows_whole = true;
  for (const auto& partition : partitions_) {
    for (const CIndexTable* segment : partition->GetIndexTables()) {
      const CIndexEntryArray* array = segment->GetIndexEntries();
      for (uint32_t i = 0; array != nullptr && i < array->Count(); ++i, ++entries) {
        const uint64_t start = array->StreamOffset(i);
        // An entry starting within the essence proves the units before it are there, but they
        // count as an end when none of them refers to a later unit. Temporal offsets 2, -1, -1
        // become whole at the third entry, so a cut after the first or second is not taken.
        if (entries != 0 && start <= essence_bytes && shows_whole) whole = {entries, start};
        shows_whole = ends.Add(array->TemporalOffset(i));
      }
    }
  }
  // Without an entry for every unit the ends are not known: nothing is claimed.
  if (entries != file_edit_units_) return {0, 0};
  // The last unit has no following entry to mark its end, so the total essence byte count stands
  // in.
  if (file_edit_units_ != 0 && essence_bytes_ <= essence_bytes && shows_whole)
    whole = {file_edit_units_, essence_bytes_};
  return whole;
}

// The reverse of EssenceOnDisk, and it needs at least one run. An offset on the border between
// runs belongs to the earlier one: with runs at 1000 (essence 0) and 6000 (essence 4000), offset
// 4000 gives 5000, ahead of the partition pack, so a cut there leaves no pack without essence
// behind it.
uint64_t CMXFFile::FilePositionOf(uint64_t essence_offset) const {
  size_t r = 0;
  while (r + 1 < essence_runs_.size() && essence_runs_[r + 1].essence_offset < essence_offset) ++r;
  return essence_runs_[r].file_position + (essence_offset - essence_runs_[r].essence_offset);
}

// Makes the header describe the whole units among the bytes that reached the disk, and reports
// their count and the position to cut the file at. Until it succeeds, out stays zeroed. It refuses
// a file whose first essence run was not reached.
int32_t CMXFFile::RewriteCut(uint64_t bytes_on_disk, MXFCutFile* out) {
  if (out == nullptr) return kMXFBadArgument;
  *out = {};
  if (settings_.state != kModeWrite || essence_runs_.empty() || bytes_on_disk < essence_runs_.front().file_position)
    return kMXFWrongState;
  const WholeUnits whole = WholeUnitsWithin(EssenceOnDisk(bytes_on_disk));
  if (essence_element_ != nullptr) {
    // The one track, with its timecode, describes the clip-wrapped essence.
    for (const auto& [key, track] : tracks_) track->duration = whole.count;
  }
  int32_t result = StoreDurations(whole.count);
  if (result < 0) return result;
  CBasePartition& header = *partitions_.front();
  // The cut file ends without a footer, so the header gives 0 for its position and goes back to
  // open and incomplete.
  header.SetFooterPartition(0);
  SetPartitionStatus(header, kOpenIncomplete);
  result = WritePartition(&header, header.GetFileOffset());
  if (result >= 0 && essence_element_ != nullptr) {
    // The clip then ends at its last whole unit, matching the position reported for the cut.
    essence_element_->SetValueLength(whole.essence_end);
    result = WriteObject(essence_element_.get(), essence_element_->GetFileOffset());
  }
  if (result < 0) return result;
  *out = {whole.count, FilePositionOf(whole.essence_end)};
  return 0;
}
