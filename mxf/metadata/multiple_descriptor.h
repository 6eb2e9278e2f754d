// The file descriptor of a file package with several essence tracks: its own
// set lists the sub-descriptors, which follow it as its children.
#pragma once

#include <cstdint>
#include <map>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CMPEGVideoDescriptor;

// What a descriptor is made from: the track, its essence container label
// and its edit rate.
struct MXFDescriptorRequest {
  uint32_t track_id = 0;
  UL label;
  uint32_t edit_rate_numerator = 0;
  uint32_t edit_rate_denominator = 0;
};

class CMultipleDescriptor : public CLocalSetContainer {
 public:
  explicit CMultipleDescriptor(CKLVObject* parent);

  // Creates the sub-descriptor the label calls for (MPEG video, DV picture or
  // AES3 audio; nothing for other labels). -30 for a null request or a track
  // that already has a sub-descriptor.
  int32_t AddSubDescriptor(const MXFDescriptorRequest* request);
  // The "AES3AudioDescriptor" or "MPEGVideoDescriptor" sub-descriptor of a
  // track; null for other names or when there is none.
  CKLVObject* FindSubDescriptor(const char* name, uint32_t track_id) const;

  // Applied to the MPEG video sub-descriptor; nothing without one.
  void SetWidth(uint32_t width);
  void SetHeight(uint32_t height);
  void SetInterlaced(uint32_t interlaced);
  void SetBitRate(uint32_t bit_rate, bool flag);
  void SetMaxGOP(uint16_t max_gop);

  uint32_t sample_rate_numerator = 0;
  uint32_t sample_rate_denominator = 0;
  UL essence_container;

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  CLocalSet* AddMPEGVideo(const MXFDescriptorRequest& request);
  CMPEGVideoDescriptor* FindMPEGVideo();

  MXFBatch sub_descriptors_;
  std::map<uint32_t, CKLVObject*> by_track_;
};

// Appends to parent the DV picture or AES3 audio descriptor a request calls
// for, with its rate, label and track; null (nothing added) for other labels.
CLocalSet* mxf_add_picture_or_sound_descriptor(CKLVObjectsContainer* parent,
                                               const MXFDescriptorRequest& request);
