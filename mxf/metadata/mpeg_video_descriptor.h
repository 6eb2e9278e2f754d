// MPEG-2 long-GOP video descriptor: a CDCI picture descriptor with the MPEG
// properties under their dynamic local tags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CMPEGVideoDescriptor : public CLocalSet {
 public:
  explicit CMPEGVideoDescriptor(CKLVObject* parent);

  // Stored, sampled and display width.
  void SetWidth(uint32_t width);
  // Stored and sampled height; the display height drops the 8 (4 per field)
  // coded padding lines of 1088 (544) line pictures.
  void SetHeight(uint32_t height);
  // Frame layout, video line map and coded content type.
  void SetInterlaced(uint32_t interlaced);
  // Bit rate, and the picture essence coding label it selects; call after
  // SetHeight and SetInterlaced, which the label choice reads.
  void SetBitRate(uint32_t bit_rate, bool flag);
  // The older (version 01) MPEG-2 essence container label.
  void SetEssenceContainerVersion() { essence_container.SetByte(7, 0x01); }

  uint32_t linked_track_id = 0;
  uint32_t sample_rate_numerator = 0;
  uint32_t sample_rate_denominator = 0;
  UL essence_container;
  uint8_t signal_standard = 4;
  uint8_t frame_layout = 0;
  uint32_t stored_width = 1440;
  uint32_t stored_height = 0;
  int32_t stored_f2_offset = 0;
  uint32_t sampled_width = 1440;
  uint32_t sampled_height = 0;
  int32_t sampled_x_offset = 0;
  int32_t sampled_y_offset = 0;
  uint32_t display_height = 0;
  uint32_t display_width = 1440;
  int32_t display_x_offset = 0;
  int32_t display_y_offset = 0;
  int32_t display_f2_offset = 0;
  uint32_t aspect_ratio_numerator = 16;
  uint32_t aspect_ratio_denominator = 9;
  // Two line numbers; absent until SetInterlaced.
  std::optional<std::array<uint32_t, 2>> video_line_map;
  UL transfer_characteristic;
  uint32_t image_alignment_offset = 0;
  uint32_t image_start_offset = 0;
  uint32_t image_end_offset = 0;
  uint8_t field_dominance = 1;
  UL picture_essence_coding;
  uint32_t component_depth = 8;
  uint32_t horizontal_subsampling = 2;
  uint32_t vertical_subsampling = 2;
  uint8_t color_siting = 0xFF;
  uint8_t reversed_byte_order = 0;
  uint16_t padding_bits = 0;
  uint32_t black_reference_level = 16;
  uint32_t white_reference_level = 235;
  uint32_t color_range = 225;
  uint8_t single_sequence = 0;
  uint8_t constant_b_frames = 0;
  uint8_t coded_content_type = 0;
  uint8_t low_delay = 0;
  uint8_t closed_gop = 0;
  uint8_t identical_gop = 0;
  uint16_t max_gop = 0;
  uint16_t b_picture_count = 2;
  uint32_t bit_rate = 0;
  uint8_t profile_and_level = 0x44;
  // Not written.
  uint32_t interlaced = 0;

 protected:
  void WriteItems(CLocalItems& items) const override;
};

// A video line map item: count 2, item size 4, the two line numbers.
void mxf_write_video_line_map(CLocalItems& items, const std::array<uint32_t, 2>& lines);
