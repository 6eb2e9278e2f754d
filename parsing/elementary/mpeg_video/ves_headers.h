// Headers of MPEG-1 and MPEG-2 video elementary streams. Each parse takes
// the bytes that begin at the header's start code, resets first, and sets
// the valid flag only when every field it reads lies inside the data and
// checks out.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_VES {

// The start code value of a sequence header (00 00 01 B3).
constexpr uint8_t kSequenceHeaderCode = 0xB3;

class VESSeqHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint16_t horizontal_size = 0;
  uint16_t vertical_size = 0;
  uint8_t aspect_ratio_information = 0;
  uint8_t frame_rate_code = 0;
  uint32_t bit_rate_value = 0;
  uint16_t vbv_buffer_size_value = 0;
  uint8_t constrained_parameters_flag = 0;
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  double frameRate = 0;    // 0 for a reserved frame_rate_code
  double aspectValue = 0;  // pel aspect ratio
  uint64_t frameDuration = 0;  // 100 ns, 0 for a reserved frame_rate_code
  uint32_t bitRate = 0;        // bits per second
};

// Profile codes: 1 Simple, 2 Main, 3 SNR, 4 Spatial, 5 High, 6 4:2:2,
// 7 Multi-view. Level codes: 1 Low, 2 Main, 3 High 1440, 4 High.
class VESSeqExt : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t profile_and_level_indication = 0;
  uint32_t profile = 0;
  uint32_t level = 0;
  uint32_t chroma_format = 0;  // kept from the previous parse when the field is 0
  uint8_t progressive_sequence = 0;
  uint8_t horizontal_size_extension = 0;
  uint8_t vertical_size_extension = 0;
  uint16_t bit_rate_extension = 0;
  uint8_t vbv_buffer_size_extension = 0;
  uint8_t low_delay = 0;
  uint8_t frame_rate_extension_n = 0;
  uint8_t frame_rate_extension_d = 0;
};

class VESHdrSeqDisplayExt : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t video_format = 0;
  uint8_t colour_description = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint16_t display_horizontal_size = 0;
  uint16_t display_vertical_size = 0;
};

class VESGop : public SPL::BaseHeaderSimple {
 public:
  // strict also refuses a zero marker and out-of-range time code fields.
  bool Parse(const uint8_t* data, uint32_t size, bool strict);

  uint8_t drop_frame_flag = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t pictures = 0;
  uint8_t closed_gop = 0;
  uint8_t broken_link = 0;
};

enum E_PictureCodingType : uint32_t { PCT_None = 0, PCT_I = 1, PCT_P = 2, PCT_B = 3, PCT_D = 4 };

class VESPictureHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t picture_coding_type = PCT_None;
  uint16_t temporal_reference = 0;
  uint16_t vbv_delay = 0;
};

class VESPictureCodingExt : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t intra_dc_precision = 0;
  uint8_t picture_structure = 0;
  uint8_t top_field_first = 0;
  uint8_t frame_pred_frame_dct = 0;
  uint8_t concealment_motion_vectors = 0;
  uint8_t q_scale_type = 0;
  uint8_t intra_vlc_format = 0;
  uint8_t alternate_scan = 0;
  uint8_t repeat_first_field = 0;
  uint8_t chroma_420_type = 0;
  uint8_t progressive_frame = 0;
  uint8_t composite_display_flag = 0;
};

class VESHdrUserData : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
};

class VESSystemHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
};

}  // namespace SPL_VES
