/*
 * Groups the descriptors of a file's tracks under one set. AddSubDescriptor chooses a descriptor
 * class by the request's label, makes it a child, and records it twice: by instance UID in the
 * batch that is written, and by track ID for FindSubDescriptor. The video setters take no track
 * ID; they search the children for an MPEG video descriptor and do nothing if there is none, so
 * the descriptor must be added first.
 */
#include "mxf/metadata/multiple_descriptor.h"

#include <cstring>
#include <memory>

#include "mxf/metadata/aes3_audio_descriptor.h"
#include "mxf/metadata/cdci_picture_descriptor.h"
#include "mxf/metadata/essence_labels.h"
#include "mxf/metadata/mpeg_video_descriptor.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"

CMultipleDescriptor::CMultipleDescriptor(CKLVObject* parent)
    : CLocalSetContainer("MultipleDescriptorSet", parent), essence_container(mxf_label("MultipleEC")) {}

int32_t CMultipleDescriptor::AddSubDescriptor(const MXFDescriptorRequest* request) {
  if (request == nullptr) return kMXFBadArgument;
  // A second descriptor for one track would never be filled or found.
  if (by_track_.contains(request->track_id)) return kMXFBadArgument;
  CLocalSet* added = mxf_is_mpeg_video_label(request->label)
                         ? AddMPEGVideo(*request)
                         : mxf_add_picture_or_sound_descriptor(this, *request);
  // A label of no known family, such as timecode, is not an error: the call returns 0, but nothing
  // is listed and the track ID stays free.
  if (added == nullptr) return 0;
  // A picture gives the file its rate; sound leaves it alone.
  if (!mxf_is_aes3_label(request->label)) {
    // With several pictures, the last one added sets the rate.
    sample_rate_numerator = request->edit_rate_numerator;
    sample_rate_denominator = request->edit_rate_denominator;
  }
  sub_descriptors_.items.push_back(*added->GetInstanceUID());
  // The map holds plain pointers; the descriptors belong to this container as its children.
  by_track_[request->track_id] = added;
  return 0;
}

CLocalSet* CMultipleDescriptor::AddMPEGVideo(const MXFDescriptorRequest& request) {
  const uint32_t numerator = request.edit_rate_numerator;
  auto* video = AddChild(std::make_unique<CMPEGVideoDescriptor>(this));
  video->linked_track_id = request.track_id;
  video->sample_rate_numerator = numerator;
  video->sample_rate_denominator = request.edit_rate_denominator;
  // Only a starting value, which SetMaxGOP can replace: 30000/1001 gets 15, 25/1 gets 12.
  video->max_gop = numerator == 30000 ? 15 : 12;
  // The || binds tighter than the ?:, so either numerator gives 5: 60000 gives 5, 30000 gives 4.
  video->signal_standard = numerator == 50000 || numerator == 60000 ? 5 : 4;
  return video;
}

CKLVObject* CMultipleDescriptor::FindSubDescriptor(const char* name, uint32_t track_id) const {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, "AES3AudioDescriptor") != 0 && std::strcmp(name, "MPEGVideoDescriptor") != 0)
    return nullptr;
  const auto it = by_track_.find(track_id);
  if (it == by_track_.end()) return nullptr;
  // The track must also have the kind asked for. Asking for "MPEGVideoDescriptor" on a track with
  // AES3 sound finds an entry but returns null, because the name comes from the descriptor's own
  // key.
  const char* found = mxf_ul_name_of(it->second->GetKey());
  return found != nullptr && std::strcmp(found, name) == 0 ? it->second : nullptr;
}

CMPEGVideoDescriptor* CMultipleDescriptor::FindMPEGVideo() {
  // The cast of a null result is null too, which the setters test for.
  return dynamic_cast<CMPEGVideoDescriptor*>(FindChild(mxf_label("MPEGVideoDescriptor"), nullptr, false));
}

void CMultipleDescriptor::SetWidth(uint32_t width) {
  if (CMPEGVideoDescriptor* video = FindMPEGVideo()) video->SetWidth(width);
}

void CMultipleDescriptor::SetHeight(uint32_t height) {
  if (CMPEGVideoDescriptor* video = FindMPEGVideo()) video->SetHeight(height);
}

void CMultipleDescriptor::SetInterlaced(uint32_t interlaced) {
  if (CMPEGVideoDescriptor* video = FindMPEGVideo()) video->SetInterlaced(interlaced);
}

// The order that CMPEGVideoDescriptor needs applies to callers here as well: height and interlaced
// come before the bit rate.
void CMultipleDescriptor::SetBitRate(uint32_t bit_rate, bool flag) {
  if (CMPEGVideoDescriptor* video = FindMPEGVideo()) video->SetBitRate(bit_rate, flag);
}

void CMultipleDescriptor::SetMaxGOP(uint16_t max_gop) {
  if (CMPEGVideoDescriptor* video = FindMPEGVideo()) video->max_gop = max_gop;
}

void CMultipleDescriptor::WriteItems(CLocalItems& items) const {
  items.Rational(0x3001, sample_rate_numerator, sample_rate_denominator);
  items.Id(0x3004, essence_container);
  items.Batch(0x3F01, sub_descriptors_);
}

CLocalSet* mxf_add_picture_or_sound_descriptor(CKLVObjectsContainer* parent,
                                               const MXFDescriptorRequest& request) {
  if (mxf_is_dv_label(request.label)) {
    auto* picture = parent->AddChild(std::make_unique<CDCIPictureDescriptor>(parent));
    picture->sample_rate_numerator = request.edit_rate_numerator;
    picture->sample_rate_denominator = request.edit_rate_denominator;
    return picture;
  }
  if (mxf_is_aes3_label(request.label)) {
    auto* sound = parent->AddChild(std::make_unique<CAES3AudioDescriptor>(parent));
    // Keeps the track's own label, so frame-wrapped and clip-wrapped sound remain distinct in the
    // descriptor.
    sound->SetEssenceContainer(request.label.Data());
    sound->linked_track_id = request.track_id;
    sound->sample_rate_numerator = request.edit_rate_numerator;
    sound->sample_rate_denominator = request.edit_rate_denominator;
    return sound;
  }
  // Null tells AddSubDescriptor that no child was made.
  return nullptr;
}
