/*
 * Builds the sets that describe one track and writes their items. CDataTrack creates a track set,
 * a sequence, an optional filler and one component as its children, fills them from the borrowed
 * MXFTrackInfo and links them by instance UID: the track set names the sequence, and the sequence
 * names its components. The sequence and the component hold durations without the leading filler,
 * which is added only as their items are written. SetDuration and SetEditRate change the sets
 * after they are built, so they must run before the items are written to have an effect on the
 * file.
 */
#include "mxf/metadata/data_track.h"

#include <memory>

namespace {

constexpr uint16_t kDataDefinitionTag = 0x0201;
constexpr uint16_t kDurationTag = 0x0202;

}  // namespace

void CDataTrackSet::WriteItems(CLocalItems& items) const {
  items.U32(0x4801, track_id);
  items.U32(0x4804, track_number);
  items.Rational(0x4B01, edit_rate_numerator, edit_rate_denominator);
  items.U64(0x4B02, origin);
  items.Id(0x4803, sequence);
}

void CDataSequenceSet::WriteItems(CLocalItems& items) const {
  items.Id(kDataDefinitionTag, data_definition);
  items.U64(kDurationTag, WrittenDuration());
  items.Batch(0x1001, components);
}

void CDataSourceClipFillerSet::WriteItems(CLocalItems& items) const {
  items.Id(kDataDefinitionTag, data_definition);
  items.U64(kDurationTag, duration);
}

CDataSourceClipSet::CDataSourceClipSet(Kind kind, CKLVObject* parent)
    : CComponentSet(kind == kTimecode ? "TimeCode12MComponentSet" : "SourceClipSet", parent), kind_(kind) {}

void CDataSourceClipSet::WriteItems(CLocalItems& items) const {
  items.Id(kDataDefinitionTag, data_definition);
  if (kind_ == kTimecode) {
    // A timecode track never has a filler of its own, but spans the filler
    // of the package's other tracks.
    items.U64(kDurationTag, duration + leading_filler_length);
    items.U16(0x1502, rounded_timecode_base);
    items.U64(0x1501, start_timecode);
    items.U8(0x1503, drop_frame);
    return;
  }
  items.U64(0x1201, start_position);
  items.U64(kDurationTag, duration);
  items.Id(0x1101, source_package_id);
  items.U32(0x1102, source_track_id);
}

// The table looks at the numerator alone, so 30000/1001 gives 30 without a division.
uint16_t mxf_rounded_timecode_base(uint32_t numerator, uint32_t denominator) {
  switch (numerator) {
    case 30000:
      return 30;
    case 25:
      return 25;
    case 24000:
      return 24;
    case 50:
      return 50;
    case 60000:
      return 60;
    default:
      break;
  }
  // Integer rates (24/1, 30/1, 60/1 ...) and any other rate: whole frames
  // per second, rounded up. A zero rate has no timecode base.
  if (denominator == 0) return 0;
  // Adding denominator - 1 makes the integer division round up: 50000/1001 becomes 51000 / 1001 =
  // 50. The sum is taken in 64 bits because it could overflow 32, and a base too large for the
  // 16-bit item becomes 0 instead of being cut off.
  const uint64_t base = (static_cast<uint64_t>(numerator) + denominator - 1) / denominator;
  return base > 0xFFFF ? 0 : static_cast<uint16_t>(base);
}

CDataTrack::CDataTrack(CKLVObject* parent, const MXFTrackInfo* info)
    : CKLVObjectsContainer(parent), info_(info) {
  Build();
}

// Reads info_ at once, so the constructor needs a non-null info.
void CDataTrack::Build() {
  const MXFTrackInfo& info = *info_;
  const bool timecode = mxf_is_timecode_label(info.label);
  track_set_ = AddChild(std::make_unique<CDataTrackSet>(this));
  sequence_ = AddChild(std::make_unique<CDataSequenceSet>(this));
  if (!timecode && info.leading_filler_wanted != 0 && info.leading_filler_length != 0) {
    filler_ = AddChild(std::make_unique<CDataSourceClipFillerSet>(this));
  }
  component_ = AddChild(std::make_unique<CDataSourceClipSet>(
      timecode ? CDataSourceClipSet::kTimecode : CDataSourceClipSet::kSourceClip, this));

  track_set_->track_id = info.track_id;
  track_set_->track_number = info.track_number;
  track_set_->edit_rate_numerator = info.edit_rate_numerator;
  track_set_->edit_rate_denominator = info.edit_rate_denominator;
  track_set_->SetSequence(*sequence_->GetInstanceUID());

  const UL data_definition = mxf_data_definition_for(info.label);
  // The filler enters the component list before the clip because the list order is the order on
  // the timeline. With a wanted filler of 10 and a duration of 100, the sequence writes 110, the
  // filler 10 and the clip 100.
  if (filler_ != nullptr) {
    filler_->SetDataDefinition(&data_definition);
    filler_->duration = info.leading_filler_length;
    sequence_->AddComponent(*filler_->GetInstanceUID());
  }

  sequence_->SetDataDefinition(&data_definition);
  sequence_->AddComponent(*component_->GetInstanceUID());
  sequence_->leading_filler_length = info.leading_filler_length;
  sequence_->leading_filler_flag = info.leading_filler_wanted;

  component_->SetDataDefinition(&data_definition);
  // The timecode fields are filled for a source clip too, but its branch of WriteItems leaves them
  // out.
  component_->rounded_timecode_base =
      mxf_rounded_timecode_base(info.edit_rate_numerator, info.edit_rate_denominator);
  if (info.edit_rate_numerator == 30000) component_->drop_frame = 1;
  component_->source_track_id = info.source_track_id;
  component_->SetSourcePackageID(info.source_package_umid.Data());
  // Comes after the 30000 test so that an override wins, even one of 0.
  if (info.drop_frame_override_present != 0)
    component_->drop_frame = static_cast<uint8_t>(info.drop_frame_override);
  component_->start_timecode = info.start_timecode;
  component_->leading_filler_length = info.leading_filler_length;
}

// The filler keeps the length it got in Build.
void CDataTrack::SetDuration(uint64_t duration) {
  sequence_->duration = duration;
  component_->duration = duration;
}

void CDataTrack::SetEditRate(uint32_t numerator, uint32_t denominator) {
  track_set_->edit_rate_numerator = numerator;
  track_set_->edit_rate_denominator = denominator;
}
