// Headers of H.264 (ITU-T H.264 | ISO/IEC 14496-10) elementary streams read
// without decoding pictures: the NAL unit header, the access unit
// delimiter, and the sequence and picture parameter sets. The Annex-B
// parses take data that begins with a start code and runs to the end of the
// caller's data; the ParseNalUnit forms take data that begins at the NAL
// header byte (length-prefixed streams, transport streams).
#pragma once

#include <cstdint>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/parser.h"

namespace SPL_H264 {

enum E_H264NalUnitType : uint8_t {
  NalSlice = 1,
  NalIdrSlice = 5,
  NalSEI = 6,
  NalSeqParSet = 7,
  NalPictParSet = 8,
  NalAccessUD = 9,
  NalFiller = 12,
};

// Length of the start code at data (4 for 00 00 00 01, 3 for 00 00 01), or 0
// when there is none or the NAL header byte after it lies beyond size.
uint32_t H264StartCodeLength(const uint8_t* data, uint32_t size);

// Reads the payload of a NAL unit (the bytes after its header byte) with
// every emulation-prevention byte taken out, from the first byte on.
class H264PayloadReader : public SPL::BitstreamReader {
 public:
  H264PayloadReader(const uint8_t* payload, uint32_t size) : BitstreamReader(true, 0) {
    SetData(payload, size);
  }
};

// A one-bit flag, 0 once the reader has run out.
inline uint8_t ReadFlag(SPL::BitstreamReader& reader) { return static_cast<uint8_t>(reader.ReadBitsChecked(1)); }

// The NAL header bytes that every H.264 header keeps.
class H264HdrCommon : public SPL::BaseHeaderSimple {
 public:
  uint8_t startCodeLength = 0;  // 4, 3, or 0 for a NAL unit without start code
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;

 protected:
  // Stores the start code length and the NAL header fields; true when data
  // begins with a start code and a NAL header byte of that type whose
  // forbidden bit is clear.
  bool MatchStartCode(const uint8_t* data, uint32_t size, uint8_t type);
  // Stores the NAL header fields of nal[0]; true when the type is the one
  // asked for and the forbidden bit is clear. size must be at least 1.
  bool MatchNalHeader(const uint8_t* nal, uint32_t size, uint8_t type);
  void StoreNalHeader(uint8_t byte);
};

// Any NAL unit of types 1 to 12.
class H264HdrNU : public H264HdrCommon {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
};

// The access unit delimiter: recognised by its start code and type only.
class H264HdrAccessUD : public H264HdrCommon {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
  bool IsAccessUD(const uint8_t* data, uint32_t size);
};

// HRD parameters (ITU-T H.264 E.1.2), for at most 32 CPBs.
struct H264HrdParameters {
  static constexpr uint32_t kMaxCpbCount = 32;

  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;
  uint32_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[kMaxCpbCount] = {};
  uint32_t cpb_size_value_minus1[kMaxCpbCount] = {};
  uint8_t cbr_flag[kMaxCpbCount] = {};
  uint32_t initial_cpb_removal_delay_length_minus1 = 0;
  uint32_t cpb_removal_delay_length_minus1 = 0;
  uint32_t dpb_output_delay_length_minus1 = 0;
  uint32_t time_offset_length = 0;
};

class H264HdrSeqParSet : public H264HdrCommon {
 public:
  static constexpr uint32_t kMaxRefFramesInPicOrderCntCycle = 128;
  // Lists 0-5 are 4x4, lists 6-11 8x8; lists 8-11 exist only for 4:4:4.
  static constexpr uint32_t kScalingLists = 12;

  bool Parse(const uint8_t* data, uint32_t size);
  // nal points at the NAL header byte. Every field is cleared first, so a
  // failed parse leaves the object invalid and nothing of an earlier parse.
  // A unit that begins with the bytes the last failed parse loaded fails
  // the same way and is turned down by comparing them (false headers in
  // junk tend to repeat).
  bool ParseNalUnit(const uint8_t* nal, uint32_t size);
  bool IsSeqParSet(const uint8_t* data, uint32_t size) { return MatchStartCode(data, size, NalSeqParSet); }
  // One frame in 100 ns units: two VUI ticks, else a rule of the picture
  // height (576 or 288 lines: 25 frames per second, else 30).
  uint32_t GetFrameDuration() const;

  uint8_t profile_idc = 0;
  uint8_t constraint_set0_flag = 0;
  uint8_t constraint_set1_flag = 0;
  uint8_t constraint_set2_flag = 0;
  uint8_t constraint_set3_flag = 0;
  uint8_t constraint_set4_flag = 0;  // progressive only (Progressive High, Constrained High)
  uint8_t constraint_set5_flag = 0;  // no B slices
  uint8_t reserved_zero_2bits = 0;   // kept as read: decoders ignore it
  uint8_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;

  uint32_t chroma_format_idc = 0;
  uint8_t residual_colour_transform_flag = 0;  // separate_colour_plane_flag
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t seq_scaling_matrix_present_flag = 0;
  uint8_t seq_scaling_list_present_flag[kScalingLists] = {};
  uint16_t ScalingList4x4[6][16] = {};  // matrix order: column by column
  uint16_t ScalingList8x8[6][64] = {};
  uint8_t useDefaultScalingMatrixFlag[kScalingLists] = {};

  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[kMaxRefFramesInPicOrderCntCycle] = {};

  uint32_t num_ref_frames = 0;
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t mb_adaptive_frame_field_flag = 0;
  uint8_t direct_8x8_inference_flag = 0;
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint8_t vui_parameters_present_flag = 0;

  uint8_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint32_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint32_t colour_primaries = 0;
  uint32_t transfer_characteristics = 0;
  uint32_t matrix_coefficients = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint8_t fixed_frame_rate_flag = 0;
  uint8_t nal_hrd_parameters_present_flag = 0;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  uint8_t low_delay_hrd_flag = 0;
  uint8_t pic_struct_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  uint32_t num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;

  H264HrdParameters nalHrd;
  H264HrdParameters vclHrd;

 private:
  static constexpr uint32_t kRejectedCapacity = 64;

  // True when nal begins with the remembered bytes of the last failed
  // parse; the fields still hold what that parse left.
  bool RepeatsRejected(const uint8_t* nal, uint32_t size) const;
  // Keeps the loaded bytes of a failed parse when the parse stopped short of
  // the unit's end (so their content alone decided) and they fit.
  void RememberRejected(const uint8_t* nal, uint32_t size, uint32_t loaded);
  bool ReadBody(SPL::BitstreamReader& reader);
  void ReadChromaAndScaling(SPL::BitstreamReader& reader);
  void ReadScalingList(SPL::BitstreamReader& reader, uint32_t list);
  bool ReadPicOrderCount(SPL::BitstreamReader& reader);
  bool ReadVui(SPL::BitstreamReader& reader);

  // The NAL header byte and payload bytes the last failed parse loaded.
  uint8_t rejected_[kRejectedCapacity] = {};
  uint32_t rejectedSize_ = 0;
};

class H264HdrPictParSet : public H264HdrCommon {
 public:
  static constexpr uint32_t kMaxSliceGroupsMinus1 = 7;
  static constexpr uint32_t kMaxSliceGroupMapType = 6;

  bool Parse(const uint8_t* data, uint32_t size);
  // nal points at the NAL header byte. Every field is cleared first.
  bool ParseNalUnit(const uint8_t* nal, uint32_t size);
  bool IsPictParSet(const uint8_t* data, uint32_t size) { return MatchStartCode(data, size, NalPictParSet); }

  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint8_t entropy_coding_mode_flag = 0;
  uint8_t pic_order_present_flag = 0;  // bottom_field_pic_order_in_frame_present_flag
  uint32_t num_slice_groups_minus1 = 0;
  uint8_t slice_group_map_type = 0;
  uint8_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t redundant_pic_cnt_present_flag = 0;

 private:
  bool ReadSliceGroups(SPL::BitstreamReader& reader);
};

}  // namespace SPL_H264
