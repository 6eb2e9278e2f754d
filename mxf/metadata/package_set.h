// A material or file package of the header metadata: its own set, then its
// descriptor and tracks as children.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "mxf/metadata/data_track.h"
#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/metadata/track_info.h"

class CPackageSet : public CLocalSetContainer {
 public:
  // key_name: "MaterialPackageSet" or "FilePackageSet".
  CPackageSet(const char* key_name, CKLVObject* parent);

  bool IsMaterialPackage() const;

  // Copies of the 32 bytes; null gives zeros.
  void SetPackageUID(const UMID* umid) { package_uid_.Assign(umid ? umid->Data() : nullptr); }
  void SetSourcePackageUID(const UMID* umid) { source_package_uid_.Assign(umid ? umid->Data() : nullptr); }
  UMID* GetPackageUID() { return &package_uid_; }
  const UMID* GetSourcePackageUID() const { return &source_package_uid_; }
  // Up to 8 characters as 16 bytes of UTF-16.
  void SetName(const char* text);

  // Builds the track from info (which the caller keeps, and which is
  // completed here: source track, source package, leading filler). -30 for a
  // null info or a track id the package already has.
  int32_t AddTrack(MXFTrackInfo* info);
  // multiple: the sub-descriptor goes into the package's multiple descriptor
  // (created first, at the front of the children when at_front is set);
  // otherwise a single DV picture or AES3 audio descriptor is appended.
  int32_t AddDescriptor(const MXFDescriptorRequest* request, bool multiple, bool at_front);
  CMultipleDescriptor* GetMultipleDescriptor() { return multiple_descriptor_; }
  CDataTrack* FindTrack(uint32_t track_id) const;

  // track_id negative: every track; otherwise the tracks whose record now
  // holds that id.
  void SetTrackDuration(uint64_t duration, int32_t track_id);
  void SetEditRate(uint32_t numerator, uint32_t denominator);
  void SetVideoBitRate(uint32_t bit_rate, bool flag);
  void SetMaxGOP(uint16_t max_gop);

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  UMID package_uid_;
  UMID source_package_uid_;
  std::optional<UTFString> name_;
  uint8_t creation_date_[8] = {};
  uint8_t modified_date_[8] = {};
  MXFBatch tracks_;
  uint32_t edit_rate_numerator_ = 0;
  uint32_t edit_rate_denominator_ = 0;
  CMultipleDescriptor* multiple_descriptor_ = nullptr;
  std::optional<Identifier<16u>> descriptor_;
  std::map<uint32_t, CDataTrack*> track_map_;
};
