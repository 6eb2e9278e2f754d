/*
 * Sorts essence labels into families by comparing them with dictionary labels or, for DV, with a
 * fixed prefix, and derives a track's data definition from the family.
 */
#include "mxf/metadata/essence_labels.h"

#include <cstring>

#include "mxf/klv/local_set.h"

namespace {

// Every DV-DIF mapping shares these 14 bytes.
constexpr uint8_t kDVContainerPrefix[14] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                            0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x02};

}  // namespace

bool mxf_is_mpeg_video_label(const Identifier<16u>& label) {
  return mxf_same_label(label, mxf_label("MPEGESFrameWrap")) ||
         mxf_same_label(label, mxf_label("MPEGESFrameWrap_old"));
}

bool mxf_is_dv_label(const Identifier<16u>& label) {
  // Compares 14 of the 16 bytes, so labels that differ only in the last two all match.
  return std::memcmp(label.Data(), kDVContainerPrefix, sizeof(kDVContainerPrefix)) == 0;
}

bool mxf_is_aes3_label(const Identifier<16u>& label) {
  return mxf_same_label(label, mxf_label("AES3_382_FrameWrap")) ||
         mxf_same_label(label, mxf_label("AES3_382_ClipWrap"));
}

bool mxf_is_timecode_label(const Identifier<16u>& label) {
  return mxf_same_label(label, mxf_label("TimeCode12MData"));
}

UL mxf_data_definition_for(const Identifier<16u>& label) {
  // A timecode label serves as its own data definition, so it is copied and not looked up.
  if (mxf_is_timecode_label(label)) return UL(label.Data());
  if (mxf_is_mpeg_video_label(label) || mxf_is_dv_label(label)) return UL(mxf_label("PictureData"));
  if (mxf_is_aes3_label(label)) return UL(mxf_label("SoundData"));
  return UL();
}
