/*
 * Builds a material or file package and writes its own local set. Tracks and descriptors become
 * children of the package, while the batch, the descriptor id and the track map keep references to
 * them, so an addition has to update both sides. The duration and edit rate setters reach just the
 * tracks present at the time of the call, so tracks come first; likewise the bit rate and GOP
 * setters do nothing until a multiple descriptor exists.
 */
#include "mxf/metadata/package_set.h"

#include "mxf/klv/mxf_errors.h"
#include "mxf/metadata/timecode.h"

CPackageSet::CPackageSet(const char* key_name, CKLVObject* parent) : CLocalSetContainer(key_name, parent) {
  mxf_local_timestamp(creation_date_);
  mxf_local_timestamp(modified_date_);
}

bool CPackageSet::IsMaterialPackage() const {
  return mxf_same_label(*GetKey(), mxf_label("MaterialPackageSet"));
}

// A call makes WriteItems include the name item. emplace starts from a fresh string, so nothing of
// an earlier name stays behind.
void CPackageSet::SetName(const char* text) {
  name_.emplace();
  name_->SetAscii(text, 16);
}

int32_t CPackageSet::AddTrack(MXFTrackInfo* info) {
  if (info == nullptr) return kMXFBadArgument;
  // A second track under one id would stay in the file without a duration.
  if (track_map_.contains(info->track_id)) return kMXFBadArgument;
  // The clip fields are settled before CDataTrack is built from info. A material track points at
  // the same id in the source package the caller put into info; a file track gets id 0 and a zero
  // package, which ends the chain.
  if (IsMaterialPackage()) {
    info->source_track_id = info->track_id;
    info->leading_filler_wanted = 1;
  } else {
    info->source_track_id = 0;
    info->source_package_umid = UMID();
    info->leading_filler_wanted = 0;
  }
  CDataTrack* track = AddChild(std::make_unique<CDataTrack>(this, info));
  tracks_.items.push_back(*track->GetTrackSet()->GetInstanceUID());
  track_map_[info->track_id] = track;
  return 0;
}

int32_t CPackageSet::AddDescriptor(const MXFDescriptorRequest* request, bool multiple, bool at_front) {
  if (request == nullptr) return kMXFBadArgument;
  if (multiple) {
    // Later calls reuse the existing multiple descriptor, so at_front matters just for the call
    // that creates it.
    if (multiple_descriptor_ == nullptr) {
      multiple_descriptor_ = AddChild(std::make_unique<CMultipleDescriptor>(this), at_front);
      descriptor_ = *multiple_descriptor_->GetInstanceUID();
    }
    return multiple_descriptor_->AddSubDescriptor(request);
  }
  CLocalSet* added = mxf_add_picture_or_sound_descriptor(this, *request);
  // A label without a descriptor counts as success and leaves descriptor_ as it was.
  if (added == nullptr) return 0;
  descriptor_ = *added->GetInstanceUID();
  return 0;
}

CDataTrack* CPackageSet::FindTrack(uint32_t track_id) const {
  const auto it = track_map_.find(track_id);
  return it == track_map_.end() ? nullptr : it->second;
}

void CPackageSet::SetTrackDuration(uint64_t duration, int32_t track_id) {
  for (const auto& [id, track] : track_map_) {
    if (track_id < 0 || track->GetInfo()->track_id == static_cast<uint32_t>(track_id))
      track->SetDuration(duration);
  }
}

void CPackageSet::SetEditRate(uint32_t numerator, uint32_t denominator) {
  edit_rate_numerator_ = numerator;
  edit_rate_denominator_ = denominator;
  for (const auto& [id, track] : track_map_) {
    // At 30000/1001 this turns drop-frame on; at 25/1 the loop leaves the track's setting alone
    // and does not clear it.
    track->SetEditRate(numerator, denominator);
    // A track's own drop-frame choice wins over the rate's.
    if (numerator == 30000 && track->GetInfo()->drop_frame_override_present == 0) track->SetDropFrame(1);
  }
}

void CPackageSet::SetVideoBitRate(uint32_t bit_rate, bool flag) {
  if (multiple_descriptor_ != nullptr) multiple_descriptor_->SetBitRate(bit_rate, flag);
}

void CPackageSet::SetMaxGOP(uint16_t max_gop) {
  if (multiple_descriptor_ != nullptr) multiple_descriptor_->SetMaxGOP(max_gop);
}

void CPackageSet::WriteItems(CLocalItems& items) const {
  items.Id(0x4401, package_uid_);
  if (name_) items.Text(0x4402, *name_);
  items.Bytes(0x4405, creation_date_, sizeof(creation_date_));
  items.Bytes(0x4404, modified_date_, sizeof(modified_date_));
  items.Batch(0x4403, tracks_);
  if (descriptor_) items.Id(0x4701, *descriptor_);
}
