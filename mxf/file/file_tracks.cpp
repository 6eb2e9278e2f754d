// The file writer's tracks: track numbers, the header-metadata fill from the
// tracks and their stream descriptions, and the close-time durations and
// partition rewrites.
#include <cstring>

#include "mxf/metadata/aes3_audio_descriptor.h"
#include "mxf/metadata/cdci_picture_descriptor.h"
#include "mxf/file/engine_services.h"
#include "mxf/metadata/essence_labels.h"
#include "mxf/metadata/header_metadata.h"
#include "mxf/metadata/mpeg_video_descriptor.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/file/mxf_file.h"
#include "mxf/metadata/package_set.h"
#include "mxf/file/partition.h"
#include "mxf/metadata/stream_description.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

constexpr uint32_t kMPEGVideoTrackNumber = 0x15010500;
constexpr uint32_t kDVTrackNumber = 0x18010201;
constexpr uint32_t kAES3ClipTrackNumber = 0x16010401;
// Beyond eight sound tracks the 16 cc 03 nn form is not used, and the tracks keep the plain
// ordinal AddTrack gave them.
constexpr uint32_t kMaxNumberedAudioTracks = 8;
// The clip-wrapped essence length until close: the largest an 8-byte BER
// length can hold.
constexpr uint64_t kUnknownEssenceLength = (1ull << 56) - 1;

constexpr uint32_t kDVSystem525 = 48;
constexpr uint32_t kDVSystem625 = 37;

// Compares the full 16 bytes, version byte included, so a label that differs in its version alone
// does not match.
bool IsLabel(const UL& label, const char* name) {
  return std::memcmp(label.Data(), mxf_ul_by_name(name), 16) == 0;
}

// Turns the stream's profile and level numbers into the single byte the descriptor stores.
// Profiles 6 and 7 return fixed codes with the top bit set; the others are packed as profile times
// 16 plus level, both counted downwards.
uint8_t MPEGProfileAndLevel(uint32_t profile, uint32_t level) {
  if (profile == 7) {
    switch (level) {
      case 1:
        return 0x8E;
      case 2:
        return 0x8D;
      case 3:
        return 0x8B;
      default:
        return 0x8A;
    }
  }
  if (profile == 6) return level == 2 ? 0x85 : 0x82;
  // Profile 2 at level 2 gives 4 and 8, so 4 * 16 + 8 = 0x48; profile 5 at level 4 gives 0x14. A
  // profile outside 1 to 5 falls back to 4, and a level other than 1, 2 or 4 to 6.
  const uint32_t coded_profile = profile >= 1 && profile <= 5 ? 6 - profile : 4;
  const uint32_t coded_level = level == 1 ? 10 : level == 2 ? 8 : level == 4 ? 4 : 6;
  return static_cast<uint8_t>(coded_profile * 16 + coded_level);
}

}  // namespace

// Copies the track's values as they stand, so the track ID has to be final before this is called:
// SetupAES3Descriptor later searches for the descriptor by that same ID.
MXFDescriptorRequest CMXFFile::DescriptorRequestFor(const MXFTrackInfo& track) {
  MXFDescriptorRequest request;
  request.track_id = track.track_id;
  request.label = track.label;
  request.edit_rate_numerator = track.edit_rate_numerator;
  request.edit_rate_denominator = track.edit_rate_denominator;
  return request;
}

// Stores a private copy of the caller's record; later changes to *info have no effect here. Tracks
// can be added until WriteHeader has been called, even if that call failed.
int32_t CMXFFile::AddTrack(const MXFTrackInfo* info) {
  if (info == nullptr) return kMXFBadArgument;
  // The packages keep pointers to the records from the header on.
  if (header_started_) return kMXFWrongState;
  // A track without a rate gives the index and the system items nothing to
  // count with.
  if (info->edit_rate_numerator == 0 || info->edit_rate_denominator == 0) return kMXFBadArgument;
  // The number of tracks already carrying this label serves twice: as the offset from the base
  // key, and, plus one, as the track number. With base 0x10 and two such tracks present, the new
  // one gets key 0x12 and number 3.
  const uint32_t n = CountTracksWithLabel(info->label.Data());
  const uint32_t key = info->track_key_base + n;
  if (key > 0xFF) return kMXFBadArgument;
  auto track = std::make_unique<MXFTrackInfo>(*info);
  track->track_number = n + 1;
  // An equal key replaces the record already stored, so the base keys of different labels must lie
  // far enough apart for their ranges not to meet. The range check above keeps the cast to one
  // byte from changing the key.
  tracks_[static_cast<uint8_t>(key)] = std::move(track);
  return 0;
}

uint32_t CMXFFile::CountTracksWithLabel(const uint8_t* label) const {
  if (label == nullptr) return 0;
  uint32_t count = 0;
  for (const auto& [key, track] : tracks_) {
    if (std::memcmp(track->label.Data(), label, 16) == 0) ++count;
  }
  return count;
}

// The index is zero-based while OP1a track IDs start at 1, hence the added one. OP-Atom IDs start
// at 0, so index 0 also takes the record with ID 0 and there sets the first two tracks together.
// The values reach the packages in StoreDurations, which reads the records for OP-Atom.
void CMXFFile::SetTrackDuration(uint32_t index, uint64_t duration) {
  for (const auto& [key, track] : tracks_) {
    if (track->track_id == index + 1 || (index == 0 && track->track_id == 0)) track->duration = duration;
  }
}

// Works on the header partition in memory; the file shows the change once that partition is next
// written, at the latest when Close rewrites it. Before Open has made a header this does nothing
// and still returns 0, as do the two setters below.
int32_t CMXFFile::ReplaceEssenceContainer(const uint8_t* old_label, const uint8_t* new_label) {
  if (!partitions_.empty()) partitions_.front()->ReplaceEssenceContainer(old_label, new_label);
  return 0;
}

int32_t CMXFFile::SetVideoBitRate(uint32_t bit_rate, bool flag) {
  if (!partitions_.empty()) partitions_.front()->SetVideoBitRate(bit_rate, flag);
  return 0;
}

int32_t CMXFFile::SetMaxGOP(uint16_t max_gop) {
  if (!partitions_.empty() && partitions_.front()->GetHeaderMetadata() != nullptr)
    partitions_.front()->GetHeaderMetadata()->SetMaxGOP(max_gop);
  return 0;
}

// The labels are gathered by UpdateHeaderMetadata, so a partition filled before that has run would
// list no essence containers.
void CMXFFile::AddLabelsTo(CBasePartition* partition) const {
  if (partition == nullptr) return;
  for (const UL& label : essence_container_labels_) partition->AddEssenceContainer(label.Data());
}

// Needs the header partition made by Open and must run once per file, since it adds the tracks to
// the packages; header_started_ in WriteHeader sees to that. It settles IDs and track numbers,
// creates the descriptors and collects the container labels that the body partitions copy.
int32_t CMXFFile::UpdateHeaderMetadata() {
  CBasePartition& header = *partitions_.front();
  CPackageSet* material = FindPackage("HeaderMetadata.MaterialPackageSet");
  CPackageSet* file = FindPackage("HeaderMetadata.FilePackageSet");
  if (material == nullptr || file == nullptr) return kMXFNoObject;
  const bool atom = settings_.coding.profile == CMXFCodingSettings::kProfileOPAtom;
  const UL audio_label(mxf_ul_by_name(atom ? "AES3_382_ClipWrap" : "AES3_382_FrameWrap"));
  // Counted before the loop because the number of a frame-wrapped sound track contains the total,
  // which the first of them already needs.
  const uint32_t audio_count = CountTracksWithLabel(audio_label.Data());

  uint32_t index = 0;
  for (const auto& [key, record] : tracks_) {
    MXFTrackInfo& track = *record;
    // A running zero-based ID. OP-Atom keeps it, while AddOP1aEssenceTrack adds one and OP1a
    // timecode is set to 1 below. With timecode as the first record, the essence record after it
    // goes from 1 to 2 and the two stay apart.
    track.track_id = index++;
    // The file's own tracks point at its file package.
    if (track.source_package_umid == UMID()) track.source_package_umid = *settings_.file_package_uid;
    int32_t result = 0;
    // In OP-Atom the material package takes the essence and the other tracks alike here, so
    // AddOPAtomEssenceTrack adds to the file package alone.
    if (atom) {
      result = material->AddTrack(&track);
      if (result < 0) return result;
    }
    // Of the tracks without essence, OP1a keeps the timecode and puts it in both packages; the
    // rest are passed over. For OP-Atom the material package has already received the track, and
    // nothing more is done.
    if (track.essence_flag == 0) {
      if (atom || !mxf_is_timecode_label(track.label)) continue;
      track.track_id = 1;
      track.track_number = 0;
      result = material->AddTrack(&track);
      if (result >= 0) result = file->AddTrack(&track);
      if (result < 0) return result;
      continue;
    }
    result = atom ? AddOPAtomEssenceTrack(track) : AddOP1aEssenceTrack(track, audio_count);
    if (result >= 0) result = SetupDescriptors(track);
    if (result < 0) return result;
    // This has to follow SetupDescriptors, which for DV replaces the track's label with the
    // container label the descriptor settled on. Taken earlier, the partitions would list the
    // label the caller supplied.
    header.AddEssenceContainer(track.label.Data());
    essence_container_labels_.push_back(track.label);
  }
  // An OP-Atom file exists to carry one essence.
  if (atom && essence_element_ == nullptr) return kMXFNoObject;
  return 0;
}

// Accepts DV or clip-wrapped AES3 and prepares what a clip needs: a header index segment with a
// fixed unit size, the element that wraps the essence, and one descriptor. The element doubles as
// the mark that a track was taken, which is how a second one is refused.
int32_t CMXFFile::AddOPAtomEssenceTrack(MXFTrackInfo& track) {
  // One file, one essence.
  if (essence_element_ != nullptr) return kMXFBadArgument;
  const bool dv = mxf_is_dv_label(track.label);
  if (!dv && !IsLabel(track.label, "AES3_382_ClipWrap")) return kMXFBadArgument;
  if (owner_ == nullptr) return kMXFBadArgument;
  CBasePartition& header = *partitions_.front();
  CPackageSet* material = FindPackage("HeaderMetadata.MaterialPackageSet");
  CPackageSet* file = FindPackage("HeaderMetadata.FilePackageSet");

  // The file-wide rate is taken from the track here, before WriteHeaderPartition hands it to the
  // body partitions and the footer's index segment copies it.
  settings_.edit_rate_numerator = track.edit_rate_numerator;
  settings_.edit_rate_denominator = track.edit_rate_denominator;
  material->SetName(settings_.clip_name.c_str());
  int32_t result = header.CreateIndexTable();
  if (result < 0) return result;
  CIndexTable* segment = header.GetIndexTables().back();
  segment->SetEditRate(track.edit_rate_numerator, track.edit_rate_denominator);
  track.track_number = dv ? kDVTrackNumber : kAES3ClipTrackNumber;
  // Units of one size need no entry each: unit n starts at n times this count. WholeUnitsWithin
  // divides by the same value to find how many units reached the disk, and the footer's segment
  // repeats it.
  segment->SetEditUnitByteCount(dv ? owner_->GetVideoFrameSize() : owner_->GetSoundSampleSize());
  const char* element_key = dv ? "DVElement" : "AES3ClipWrap_Sound1ChannelsElement";
  essence_element_ = std::make_unique<CKLVObject>(mxf_ul_by_name(element_key), nullptr);
  essence_element_->SetValueLength(kUnknownEssenceLength);

  result = file->AddTrack(&track);
  if (result < 0) return result;
  const MXFDescriptorRequest request = DescriptorRequestFor(track);
  return file->AddDescriptor(&request, false, false);
}

// The ID is raised first so that the packages and the descriptor agree on it. Sound numbers add
// the total and the ordinal to a base: the second of four tracks has 2, and 2 + 0x160002FF +
// 0x40000 gives 0x16040301, so nn counts from 0.
int32_t CMXFFile::AddOP1aEssenceTrack(MXFTrackInfo& track, uint32_t audio_count) {
  CPackageSet* material = FindPackage("HeaderMetadata.MaterialPackageSet");
  CPackageSet* file = FindPackage("HeaderMetadata.FilePackageSet");
  ++track.track_id;
  const MXFDescriptorRequest request = DescriptorRequestFor(track);
  // The OP1a descriptors are looked up later inside MultipleDescriptorSet, whereas the OP-Atom one
  // is expected directly beneath the file package.
  int32_t result = file->AddDescriptor(&request, true, true);
  if (result < 0) return result;
  if (mxf_is_mpeg_video_label(track.label)) {
    track.track_number = kMPEGVideoTrackNumber;
    // The picture track sets the rate by which partitions are spaced and edit units are stamped;
    // sound tracks leave it alone.
    settings_.edit_rate_numerator = track.edit_rate_numerator;
    settings_.edit_rate_denominator = track.edit_rate_denominator;
  } else if (IsLabel(track.label, "AES3_382_FrameWrap") && audio_count >= 1 &&
             audio_count <= kMaxNumberedAudioTracks) {
    // 16 cc 03 nn: the element key of the n-th of c sound elements.
    track.track_number += 0x160002FF + (audio_count << 16);
  }
  result = material->AddTrack(&track);
  if (result >= 0) result = file->AddTrack(&track);
  return result;
}

// Fills the descriptor that AddDescriptor created just before, choosing by label. A label that is
// neither DV, MPEG video nor one of the two AES3 kinds is accepted and its descriptor left as
// created.
int32_t CMXFFile::SetupDescriptors(MXFTrackInfo& track) {
  if (mxf_is_dv_label(track.label)) return SetupDVDescriptor(track);
  if (mxf_is_mpeg_video_label(track.label)) {
    if (track.stream_description == nullptr) return kMXFBadArgument;
    return SetupMPEGDescriptor(*track.stream_description);
  }
  if (IsLabel(track.label, "AES3_382_FrameWrap") || IsLabel(track.label, "AES3_382_ClipWrap"))
    return SetupAES3Descriptor(track);
  return 0;
}

// Fills the picture geometry from the DV kind and system, then lets SetDVFormat settle the rest. A
// kind outside 1 to 5 skips both geometry branches, and the outcome rests on what SetDVFormat
// returns.
int32_t CMXFFile::SetupDVDescriptor(MXFTrackInfo& track) {
  auto* descriptor = dynamic_cast<CDCIPictureDescriptor*>(
      partitions_.front()->FindChildByPath("HeaderMetadata.FilePackageSet.CDCIPictureDescriptor"));
  const MXFStreamDescription* stream = track.stream_description;
  if (descriptor == nullptr || stream == nullptr) return kMXFBadArgument;
  const uint32_t kind = stream->dv_kind;
  const uint32_t system = stream->dv_system;
  descriptor->frame_layout = stream->dv_layout == 1 ? 0 : 1;
  if (kind >= 1 && kind <= 3) {
    descriptor->stored_width = 720;
    if (system == kDVSystem525) {
      // Heights are those of one field: 240 is half of 480 lines, 288 half of 576, and 540 below
      // half of 1080. The 720-line kind is stored as whole frames, which is why its line map has 0
      // as second entry.
      descriptor->stored_height = 240;
      descriptor->SetVideoLineMap(23, 285);
    } else {
      descriptor->stored_height = 288;
      descriptor->SetVideoLineMap(23, 335);
    }
    descriptor->aspect_ratio_numerator = stream->aspect_ratio_numerator;
    descriptor->aspect_ratio_denominator = stream->aspect_ratio_denominator;
    descriptor->component_depth = 8;
    // Kind 1 gives 4 by 1 (4:1:1) in the 525 system and 2 by 2 (4:2:0) in the 625 system. Kind 2
    // is 4 by 1 in both systems, and kind 3 is 2 by 1 (4:2:2).
    descriptor->horizontal_subsampling = kind == 2 || (kind == 1 && system == kDVSystem525) ? 4 : 2;
    descriptor->vertical_subsampling = kind == 1 && system == kDVSystem625 ? 2 : 1;
  } else if (kind == 4 || kind == 5) {
    descriptor->stored_width = kind == 5 ? 1920 : 1280;
    descriptor->stored_height = kind == 5 ? 540 : 720;
    if (kind == 5) {
      descriptor->SetVideoLineMap(21, 584);
    } else {
      descriptor->SetVideoLineMap(26, 0);
    }
    descriptor->aspect_ratio_numerator = 16;
    descriptor->aspect_ratio_denominator = 9;
    descriptor->component_depth = 10;
    descriptor->horizontal_subsampling = 2;
    descriptor->vertical_subsampling = 1;
  }
  const int32_t result = descriptor->SetDVFormat(kind, system);
  if (result < 0) return result;
  // UpdateHeaderMetadata reads this label right after the call, so the partitions announce the
  // same container as the descriptor.
  track.label = descriptor->essence_container;
  return 0;
}

int32_t CMXFFile::SetupMPEGDescriptor(const MXFStreamDescription& stream) {
  auto* descriptor = dynamic_cast<CMPEGVideoDescriptor*>(partitions_.front()->FindChildByPath(
      "HeaderMetadata.FilePackageSet.MultipleDescriptorSet.MPEGVideoDescriptor"));
  if (descriptor == nullptr) return kMXFBadArgument;
  // Interlaced pictures are described per field; 1080 and 540 line
  // pictures are coded with 8 (4 per field) further lines.
  const uint32_t fields = stream.progressive_sequence ? 1 : 2;
  const uint32_t coded_extra = stream.vertical_size == 1080 ? 8 : stream.vertical_size == 540 ? 4 : 0;
  // An interlaced 1080-line stream yields 540 + 4 = 544 lines, a progressive one 1088; 720
  // progressive stays 720.
  descriptor->SetHeight(stream.vertical_size / fields + coded_extra / fields);
  descriptor->SetWidth(stream.horizontal_size);
  descriptor->SetInterlaced(stream.progressive_sequence ? 0 : 1);
  // A vbv_delay of 0xFFFF is the MPEG marker for variable bit rate, so the second argument is true
  // when the stream carries a real delay.
  descriptor->SetBitRate(stream.bit_rate, stream.vbv_delay < 0xFFFF);
  descriptor->profile_and_level = MPEGProfileAndLevel(stream.profile, stream.level);
  descriptor->horizontal_subsampling = 2;
  // A chroma format of 2 means 4:2:2, which halves the colour horizontally alone. Other values are
  // described as 4:2:0, halved both ways.
  const bool chroma_422 = stream.chroma_format == 2;
  descriptor->vertical_subsampling = chroma_422 ? 1 : 2;
  descriptor->color_siting = chroma_422 ? 4 : 0xFF;
  if (owner_ != nullptr && owner_->GetLegacyLayoutFlag()) descriptor->SetEssenceContainerVersion();
  return 0;
}

// The OP-Atom file has a single sound descriptor, found by path. An OP1a file can hold several
// under one MultipleDescriptorSet, so there the track ID given to AddDescriptor picks the right
// one.
int32_t CMXFFile::SetupAES3Descriptor(const MXFTrackInfo& track) {
  CBasePartition& header = *partitions_.front();
  CAES3AudioDescriptor* descriptor = nullptr;
  if (settings_.coding.profile == CMXFCodingSettings::kProfileOPAtom) {
    descriptor = dynamic_cast<CAES3AudioDescriptor*>(
        header.FindChildByPath("HeaderMetadata.FilePackageSet.AES3AudioDescriptor"));
  } else {
    auto* multiple = dynamic_cast<CMultipleDescriptor*>(
        header.FindChildByPath("HeaderMetadata.FilePackageSet.MultipleDescriptorSet"));
    if (multiple != nullptr)
      descriptor = dynamic_cast<CAES3AudioDescriptor*>(
          multiple->FindSubDescriptor("AES3AudioDescriptor", track.track_id));
  }
  if (descriptor == nullptr || track.stream_description == nullptr) return kMXFBadArgument;
  // OP-Atom sound files too: a 24-bit track must not be described as 16-bit.
  descriptor->SetSampleFormat(track.stream_description->sample_rate,
                              track.stream_description->bits_per_sample);
  return 0;
}

// Puts the final lengths into the metadata in memory; the caller must write the header afterwards.
// OP1a uses edit_units for both packages, while OP-Atom ignores it and takes the duration held in
// each record, so SetTrackDuration or RewriteCut must have stored it first.
int32_t CMXFFile::StoreDurations(uint64_t edit_units) {
  CBasePartition& header = *partitions_.front();
  CPackageSet* material = FindPackage("HeaderMetadata.MaterialPackageSet");
  CPackageSet* file = FindPackage("HeaderMetadata.FilePackageSet");
  if (material == nullptr || file == nullptr) return kMXFNoObject;
  if (settings_.coding.profile == CMXFCodingSettings::kProfileOP1a) {
    material->SetTrackDuration(edit_units, -1);
    file->SetTrackDuration(edit_units, -1);
  } else {
    for (const auto& [key, track] : tracks_) {
      const auto id = static_cast<int32_t>(track->track_id);
      material->SetTrackDuration(track->duration, id);
      file->SetTrackDuration(track->duration, id);
      if (track->essence_flag == 0) continue;
      // The file has one kind of essence, so one of the two lookups finds its descriptor and the
      // other yields null and is skipped.
      if (auto* picture = dynamic_cast<CDCIPictureDescriptor*>(
              header.FindChildByPath("HeaderMetadata.FilePackageSet.CDCIPictureDescriptor")))
        picture->container_duration = track->duration;
      if (auto* sound = dynamic_cast<CAES3AudioDescriptor*>(
              header.FindChildByPath("HeaderMetadata.FilePackageSet.AES3AudioDescriptor")))
        sound->container_duration = track->duration;
    }
  }
  return 0;
}

// Writes the partitions again at the offsets they already occupy, now with durations and the
// footer's position. The new bytes must take the same room as the old ones, so nothing that
// changes a partition's size may happen between the two writes; index segments lent to the footer
// have to stay there until this returns.
int32_t CMXFFile::RewritePartitions() {
  int32_t result = StoreDurations(file_edit_units_);
  if (result < 0) return result;
  for (const auto& partition : partitions_) {
    partition->SetFooterPartition(footer_partition_offset_);
    result = WritePartition(partition.get(), partition->GetFileOffset());
    if (result < 0) return result;
  }
  return result;
}
