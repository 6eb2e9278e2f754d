// One timeline track of a package: track set, sequence, optional leading
// filler and one source clip or timecode component.
#pragma once

#include <cstdint>

#include "mxf/metadata/essence_labels.h"
#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"
#include "mxf/metadata/track_info.h"

class CDataTrackSet : public CLocalSet {
 public:
  explicit CDataTrackSet(CKLVObject* parent) : CLocalSet("TrackSet", parent) {}
  void SetSequence(const Identifier<16u>& sequence_uid) { sequence = sequence_uid; }

  uint32_t track_id = 0;
  uint32_t track_number = 0;
  uint32_t edit_rate_numerator = 0;
  uint32_t edit_rate_denominator = 0;
  uint64_t origin = 0;
  Identifier<16u> sequence;

 protected:
  void WriteItems(CLocalItems& items) const override;
};

// A structural component: what kind of data it carries, and for how long.
class CComponentSet : public CLocalSet {
 public:
  using CLocalSet::CLocalSet;
  // Null gives 16 zero bytes.
  void SetDataDefinition(const Identifier<16u>* label) {
    data_definition.Assign(label ? label->Data() : nullptr);
  }

  UL data_definition;
  uint64_t duration = 0;
};

class CDataSequenceSet : public CComponentSet {
 public:
  explicit CDataSequenceSet(CKLVObject* parent) : CComponentSet("SequenceSet", parent) {}
  void AddComponent(const Identifier<16u>& component_uid) { components.items.push_back(component_uid); }
  // The written duration: the filler counts when the track asked for one.
  uint64_t WrittenDuration() const {
    return leading_filler_flag ? duration + leading_filler_length : duration;
  }

  uint64_t leading_filler_length = 0;
  MXFBatch components;
  uint32_t leading_filler_flag = 0;

 protected:
  void WriteItems(CLocalItems& items) const override;
};

// The leading filler of a material track.
class CDataSourceClipFillerSet : public CComponentSet {
 public:
  explicit CDataSourceClipFillerSet(CKLVObject* parent) : CComponentSet("Filler Component", parent) {}

 protected:
  void WriteItems(CLocalItems& items) const override;
};

// A source clip or, for a timecode track, a timecode component.
class CDataSourceClipSet : public CComponentSet {
 public:
  enum Kind : uint32_t { kSourceClip = 0, kTimecode = 1 };

  CDataSourceClipSet(Kind kind, CKLVObject* parent);
  // Null gives 32 zero bytes.
  void SetSourcePackageID(const uint8_t* umid) { source_package_id.Assign(umid); }

  uint64_t leading_filler_length = 0;
  uint16_t rounded_timecode_base = 0;
  uint64_t start_timecode = 0;
  uint8_t drop_frame = 0;
  uint64_t start_position = 0;
  UMID source_package_id;
  uint32_t source_track_id = 0;

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  Kind kind_;
};

// Owns the sets of one track; writes no item of its own.
class CDataTrack : public CKLVObjectsContainer {
 public:
  // info is borrowed (the file writer owns it) and must outlive the track.
  CDataTrack(CKLVObject* parent, const MXFTrackInfo* info);

  const MXFTrackInfo* GetInfo() const { return info_; }
  CDataTrackSet* GetTrackSet() { return track_set_; }

  void SetDuration(uint64_t duration);
  void SetEditRate(uint32_t numerator, uint32_t denominator);
  void SetDropFrame(uint8_t drop_frame) { component_->drop_frame = drop_frame; }

 private:
  void Build();

  const MXFTrackInfo* info_;
  CDataTrackSet* track_set_ = nullptr;
  CDataSequenceSet* sequence_ = nullptr;
  CDataSourceClipFillerSet* filler_ = nullptr;
  CDataSourceClipSet* component_ = nullptr;
};

// RoundedTimecodeBase of an edit rate: the SMPTE 12M table, otherwise the
// rate rounded up (0 for a rate without frames).
uint16_t mxf_rounded_timecode_base(uint32_t numerator, uint32_t denominator);
