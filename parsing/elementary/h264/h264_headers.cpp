/*
 * Parses H.264 NAL units: start codes, the one-byte NAL header, and sequence and picture parameter
 * sets. Parse takes a unit with its start code, finds the length of that code and hands the rest
 * to ParseNalUnit, which checks the type and reads the payload through a bit reader. Read helpers
 * return false for values that cannot be stored or followed, while running out of data is mostly
 * noticed through the reader's overrun state at the end. A header becomes valid only after both
 * tests, so fields of a failed parse must not be used. GetFrameDuration then works on the stored
 * fields alone.
 */
#include "parsing/elementary/h264/h264_headers.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace SPL_H264 {
namespace {

constexpr uint32_t kMinPictParSetBytes = 2;
// ITU-T H.264 7.4.2.1.1: both are at most 12.
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kExtendedSarIdc = 255;
// Frame durations are in units of 100 ns: 333333 is 1/30 s and 400000 is 1/25 s.
constexpr uint32_t kDefaultFrameDuration = 333333;
constexpr uint32_t kPalFrameDuration = 400000;
// One second is 10000000 units; the factor 2 is there because a frame lasts two ticks, one per
// field.
constexpr uint64_t kTwoTicksIn100ns = 20000000;

struct Sar {
  uint16_t width, height;
};
// ITU-T H.264 Table E-1, idc 0 to 13.
constexpr Sar kSampleAspectRatios[] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                       {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                       {18, 11}, {15, 11}, {64, 33}, {160, 99}};

// The zig-zag scans of ITU-T H.264 8.5.6 as raster indices.
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The scan with rows and columns exchanged: the matrices are kept column
// by column.
template <std::size_t N, std::size_t Side>
constexpr std::array<uint8_t, N> Transposed(const uint8_t (&scan)[N]) {
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // A raster index is split into row and column and put together the other way round: in the 4x4
    // case index 1 (row 0, column 1) becomes 4, and 6 (row 1, column 2) becomes 9.
    out[i] = static_cast<uint8_t>(scan[i] % Side * Side + scan[i] / Side);
  }
  return out;
}
constexpr auto kScan4x4 = Transposed<16, 4>(kZigZag4x4);
constexpr auto kScan8x8 = Transposed<64, 8>(kZigZag8x8);

// Profiles whose sequence parameter set carries the chroma format, bit depth and scaling fields. A
// profile missing from this list would have those bits read as the fields that follow, shifting
// the rest of the parse.
bool IsHighProfile(uint8_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

// ITU-T H.264 E.1.2. False when more CPBs are announced than a record holds.
bool ReadHrd(SPL::BitstreamReader& reader, H264HrdParameters& hrd) {
  hrd.cpb_cnt_minus1 = reader.ReadUE();
  if (hrd.cpb_cnt_minus1 >= H264HrdParameters::kMaxCpbCount) {
    return false;
  }
  hrd.bit_rate_scale = reader.ReadBitsChecked(4);
  hrd.cpb_size_scale = reader.ReadBitsChecked(4);
  // The stored count is one less than the number of entries, so the loop includes it: 0 still
  // reads one entry. The check above keeps the index inside the arrays.
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    hrd.bit_rate_value_minus1[i] = reader.ReadUE();
    hrd.cpb_size_value_minus1[i] = reader.ReadUE();
    hrd.cbr_flag[i] = ReadFlag(reader);
  }
  hrd.initial_cpb_removal_delay_length_minus1 = reader.ReadBitsChecked(5);
  hrd.cpb_removal_delay_length_minus1 = reader.ReadBitsChecked(5);
  hrd.dpb_output_delay_length_minus1 = reader.ReadBitsChecked(5);
  hrd.time_offset_length = reader.ReadBitsChecked(5);
  return true;
}

}  // namespace

// Length of the start code at data, 3 or 4, or 0 when there is none. At least one byte must follow
// the code, so callers may read the NAL header at data[length] without a further size check: 00 00
// 01 alone gives 0, and 00 00 00 01 needs a fifth byte.
uint32_t H264StartCodeLength(const uint8_t* data, uint32_t size) {
  if (!data || size < 4 || data[0] != 0 || data[1] != 0) {
    return 0;
  }
  if (data[2] == 1) {
    return 3;
  }
  return size >= 5 && data[2] == 0 && data[3] == 1 ? 4 : 0;
}

void H264HdrCommon::StoreNalHeader(uint8_t byte) {
  // Byte 0x67 splits into nal_ref_idc 3 and nal_unit_type 7.
  nal_ref_idc = static_cast<uint8_t>((byte >> 5) & 3);
  nal_unit_type = static_cast<uint8_t>(byte & 0x1F);
}

bool H264HdrCommon::MatchNalHeader(const uint8_t* nal, uint32_t size, uint8_t type) {
  if (!nal || size < 1) {
    return false;
  }
  // The two fields are stored even when the type then does not match, so they describe the byte
  // seen and not a success. The top bit is H.264's forbidden_zero_bit and has to be 0.
  StoreNalHeader(nal[0]);
  return (nal[0] & 0x80) == 0 && nal_unit_type == type;
}

bool H264HdrCommon::MatchStartCode(const uint8_t* data, uint32_t size, uint8_t type) {
  startCodeLength = static_cast<uint8_t>(H264StartCodeLength(data, size));
  return startCodeLength != 0 && MatchNalHeader(data + startCodeLength, size - startCodeLength, type);
}

bool H264HdrNU::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  startCodeLength = static_cast<uint8_t>(H264StartCodeLength(data, size));
  if (startCodeLength == 0) {
    return false;
  }
  const uint8_t header = data[startCodeLength];
  StoreNalHeader(header);
  // Both ends of the accepted type range are included; a type outside it leaves the header invalid
  // although its fields are filled.
  if ((header & 0x80) != 0 || nal_unit_type < NalSlice || nal_unit_type > NalFiller) {
    return false;
  }
  SetValid();
  return true;
}

bool H264HdrAccessUD::IsAccessUD(const uint8_t* data, uint32_t size) {
  startCodeLength = static_cast<uint8_t>(H264StartCodeLength(data, size));
  return startCodeLength != 0 && (data[startCodeLength] & 0x1F) == NalAccessUD;
}

bool H264HdrAccessUD::Parse(const uint8_t* data, uint32_t size) {
  // Reset has to come before IsAccessUD, which stores the start code length that should remain
  // after the parse.
  Reset();
  if (!IsAccessUD(data, size)) {
    return false;
  }
  SetValid();
  return true;
}

bool H264HdrSeqParSet::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!IsSeqParSet(data, size)) {
    return false;
  }
  // ParseNalUnit assigns a fresh object to *this, so the length is kept in a local and put back
  // once the parse has succeeded.
  const uint8_t startCode = startCodeLength;
  if (!ParseNalUnit(data + startCode, size - startCode)) {
    return false;
  }
  startCodeLength = startCode;
  return true;
}

bool H264HdrSeqParSet::ParseNalUnit(const uint8_t* nal, uint32_t size) {
  // Tested before any parsing, so that a bad unit sent again and again costs one comparison
  // instead of a full parse. A match also proves that nal is not null and has at least one byte,
  // which the read of nal[0] below needs.
  if (RepeatsRejected(nal, size)) {
    // As that parse left the object.
    Reset();
    startCodeLength = 0;
    StoreNalHeader(nal[0]);
    return false;
  }
  *this = H264HdrSeqParSet();
  if (!MatchNalHeader(nal, size, NalSeqParSet)) {
    return false;
  }
  // MatchNalHeader has made sure of one byte, so size - 1 cannot wrap; a unit of only that byte
  // gives an empty payload.
  H264PayloadReader reader(nal + 1, size - 1);
  if (!ReadBody(reader) || reader.IsOverrun()) {
    // The remembered length is the NAL header byte plus what the reader had loaded. Those bytes
    // alone led to the failure, so any later unit that starts with them fails in the same way.
    RememberRejected(nal, size, 1 + reader.GetLoadPosition());
    return false;
  }
  SetValid();
  return true;
}

bool H264HdrSeqParSet::RepeatsRejected(const uint8_t* nal, uint32_t size) const {
  // A rejectedSize_ of 0 means nothing is remembered. The new unit may be longer than the stored
  // prefix but not shorter, which also bounds the memcmp.
  return rejectedSize_ != 0 && nal && size >= rejectedSize_ &&
         std::memcmp(nal, rejected_, rejectedSize_) == 0;
}

void H264HdrSeqParSet::RememberRejected(const uint8_t* nal, uint32_t size, uint32_t loaded) {
  // A parse that reached the end might read on in a longer unit.
  if (loaded < size && loaded <= kRejectedCapacity) {
    std::memcpy(rejected_, nal, loaded);
    rejectedSize_ = loaded;
  }
}

bool H264HdrSeqParSet::ReadBody(SPL::BitstreamReader& reader) {
  profile_idc = static_cast<uint8_t>(reader.ReadBitsChecked(8));
  constraint_set0_flag = ReadFlag(reader);
  constraint_set1_flag = ReadFlag(reader);
  constraint_set2_flag = ReadFlag(reader);
  constraint_set3_flag = ReadFlag(reader);
  constraint_set4_flag = ReadFlag(reader);
  constraint_set5_flag = ReadFlag(reader);
  reserved_zero_2bits = static_cast<uint8_t>(reader.ReadBitsChecked(2));
  level_idc = static_cast<uint8_t>(reader.ReadBitsChecked(8));
  seq_parameter_set_id = reader.ReadUE();
  // Other profiles have no such fields in the stream and go straight on to the frame number
  // length.
  if (IsHighProfile(profile_idc)) {
    ReadChromaAndScaling(reader);
  }
  log2_max_frame_num_minus4 = reader.ReadUE();
  // A value above the limit ends the parse at once, because the fields behind it could not be
  // trusted to lie where they are expected.
  if (log2_max_frame_num_minus4 > kMaxLog2Minus4 || !ReadPicOrderCount(reader)) {
    return false;
  }
  num_ref_frames = reader.ReadUE();
  gaps_in_frame_num_value_allowed_flag = ReadFlag(reader);
  pic_width_in_mbs_minus1 = reader.ReadUE();
  pic_height_in_map_units_minus1 = reader.ReadUE();
  frame_mbs_only_flag = ReadFlag(reader);
  if (!frame_mbs_only_flag) {
    mb_adaptive_frame_field_flag = ReadFlag(reader);
  }
  direct_8x8_inference_flag = ReadFlag(reader);
  frame_cropping_flag = ReadFlag(reader);
  if (frame_cropping_flag) {
    frame_crop_left_offset = reader.ReadUE();
    frame_crop_right_offset = reader.ReadUE();
    frame_crop_top_offset = reader.ReadUE();
    frame_crop_bottom_offset = reader.ReadUE();
  }
  vui_parameters_present_flag = ReadFlag(reader);
  // Without VUI the set is complete here; with it, the result depends on the HRD parts that
  // ReadVui reads.
  return !vui_parameters_present_flag || ReadVui(reader);
}

void H264HdrSeqParSet::ReadChromaAndScaling(SPL::BitstreamReader& reader) {
  chroma_format_idc = reader.ReadUE();
  if (chroma_format_idc == 3) {
    residual_colour_transform_flag = ReadFlag(reader);
  }
  bit_depth_luma_minus8 = reader.ReadUE();
  bit_depth_chroma_minus8 = reader.ReadUE();
  qpprime_y_zero_transform_bypass_flag = ReadFlag(reader);
  seq_scaling_matrix_present_flag = ReadFlag(reader);
  if (!seq_scaling_matrix_present_flag) {
    return;
  }
  // Lists 0 to 5 are 4x4 and the rest 8x8. Outside 4:4:4 only two 8x8 lists are sent, which makes
  // 8.
  const uint32_t lists = chroma_format_idc == 3 ? kScalingLists : 8;
  for (uint32_t list = 0; list < lists; ++list) {
    seq_scaling_list_present_flag[list] = ReadFlag(reader);
    if (seq_scaling_list_present_flag[list]) {
      ReadScalingList(reader, list);
    }
  }
}

// ITU-T H.264 7.3.2.1.1.1: a delta is read only while nextScale is
// non-zero; from then on the last value repeats to the end of the list.
void H264HdrSeqParSet::ReadScalingList(SPL::BitstreamReader& reader, uint32_t list) {
  const bool is4x4 = list < 6;
  const uint32_t count = is4x4 ? 16 : 64;
  uint16_t* matrix = is4x4 ? ScalingList4x4[list] : ScalingList8x8[list - 6];
  uint8_t lastScale = 8;
  uint8_t nextScale = 8;
  for (uint32_t j = 0; j < count; ++j) {
    // Both scales start at 8. A first delta of -8 makes nextScale 0 at j 0: the default-matrix
    // flag is set and the list is filled with 8. Deltas +2 and then -10 give 10 followed by 0, so
    // 10 repeats to the end and the flag stays false.
    if (nextScale != 0) {
      // Modulo 256 on unsigned bytes, whatever the size of the delta.
      nextScale = static_cast<uint8_t>(lastScale + static_cast<uint32_t>(reader.ReadSE()));
      useDefaultScalingMatrixFlag[list] = j == 0 && nextScale == 0;
    }
    const uint8_t value = nextScale == 0 ? lastScale : nextScale;
    matrix[is4x4 ? kScan4x4[j] : kScan8x8[j]] = value;
    lastScale = value;
  }
}

bool H264HdrSeqParSet::ReadPicOrderCount(SPL::BitstreamReader& reader) {
  pic_order_cnt_type = reader.ReadUE();
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUE();
    return log2_max_pic_order_cnt_lsb_minus4 <= kMaxLog2Minus4;
  }
  if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = ReadFlag(reader);
    offset_for_non_ref_pic = reader.ReadSE();
    offset_for_top_to_bottom_field = reader.ReadSE();
    num_ref_frames_in_pic_order_cnt_cycle = reader.ReadUE();
    // The count is checked before the loop because it bounds the index into offset_for_ref_frame.
    if (num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPicOrderCntCycle) {
      return false;
    }
    // On an overrun the loop only stops; ParseNalUnit turns it into a failure after ReadBody has
    // returned.
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && !reader.IsOverrun(); ++i) {
      offset_for_ref_frame[i] = reader.ReadSE();
    }
  }
  return true;
}

// ITU-T H.264 E.1.1.
bool H264HdrSeqParSet::ReadVui(SPL::BitstreamReader& reader) {
  aspect_ratio_info_present_flag = ReadFlag(reader);
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = reader.ReadBitsChecked(8);
    // Codes 0 to 13 index the table, where 0 gives 0 x 0 for an unspecified ratio; code 255 has
    // its width and height written out in the stream.
    if (aspect_ratio_idc < std::size(kSampleAspectRatios)) {
      sar_width = kSampleAspectRatios[aspect_ratio_idc].width;
      sar_height = kSampleAspectRatios[aspect_ratio_idc].height;
    } else if (aspect_ratio_idc == kExtendedSarIdc) {
      sar_width = reader.ReadBitsChecked(16);
      sar_height = reader.ReadBitsChecked(16);
    }
  }
  overscan_info_present_flag = ReadFlag(reader);
  if (overscan_info_present_flag) {
    overscan_appropriate_flag = ReadFlag(reader);
  }
  video_signal_type_present_flag = ReadFlag(reader);
  if (video_signal_type_present_flag) {
    video_format = reader.ReadBitsChecked(3);
    video_full_range_flag = ReadFlag(reader);
    colour_description_present_flag = ReadFlag(reader);
    if (colour_description_present_flag) {
      colour_primaries = reader.ReadBitsChecked(8);
      transfer_characteristics = reader.ReadBitsChecked(8);
      matrix_coefficients = reader.ReadBitsChecked(8);
    }
  }
  chroma_loc_info_present_flag = ReadFlag(reader);
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = reader.ReadUE();
    chroma_sample_loc_type_bottom_field = reader.ReadUE();
  }
  timing_info_present_flag = ReadFlag(reader);
  if (timing_info_present_flag) {
    // The 32-bit values are read as two halves, high half first, in separate statements so that
    // the order of the reads is fixed: 0x0001 and then 0x5F90 give 90000.
    num_units_in_tick = reader.ReadBitsChecked(16) << 16;
    num_units_in_tick |= reader.ReadBitsChecked(16);
    time_scale = reader.ReadBitsChecked(16) << 16;
    time_scale |= reader.ReadBitsChecked(16);
    fixed_frame_rate_flag = ReadFlag(reader);
  }
  nal_hrd_parameters_present_flag = ReadFlag(reader);
  if (nal_hrd_parameters_present_flag && !ReadHrd(reader, nalHrd)) {
    return false;
  }
  vcl_hrd_parameters_present_flag = ReadFlag(reader);
  if (vcl_hrd_parameters_present_flag && !ReadHrd(reader, vclHrd)) {
    return false;
  }
  // The flag is in the stream once when either HRD block is present, not once per block.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    low_delay_hrd_flag = ReadFlag(reader);
  }
  pic_struct_present_flag = ReadFlag(reader);
  bitstream_restriction_flag = ReadFlag(reader);
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag = ReadFlag(reader);
    max_bytes_per_pic_denom = reader.ReadUE();
    max_bits_per_mb_denom = reader.ReadUE();
    log2_max_mv_length_horizontal = reader.ReadUE();
    log2_max_mv_length_vertical = reader.ReadUE();
    num_reorder_frames = reader.ReadUE();
    max_dec_frame_buffering = reader.ReadUE();
  }
  return true;
}

// Duration of a frame in 100 ns units, taken from the VUI timing if usable and otherwise guessed
// from the picture height. It never returns 0, so callers can divide by it.
uint32_t H264HdrSeqParSet::GetFrameDuration() const {
  if (!IsValid()) {
    return kDefaultFrameDuration;
  }
  if (vui_parameters_present_flag && timing_info_present_flag && time_scale != 0 &&
      num_units_in_tick != 0) {
    // The product is formed in 64 bits, where even the largest 32-bit tick count fits. 1001 units
    // at a time scale of 60000 give 333666, and 1 unit at 50 gives 400000.
    const uint64_t duration = kTwoTicksIn100ns * num_units_in_tick / time_scale;
    // A ratio that gives no time or does not fit falls back to the height.
    if (duration != 0 && duration < (uint64_t{1} << 31)) {
      return static_cast<uint32_t>(duration);
    }
  }
  // Widened before the + 1 so that the largest field value cannot wrap. Without
  // frame_mbs_only_flag a map unit covers two macroblock rows: a field value of 17 gives 18 x 16 =
  // 288, doubled to 576, and so the 25 Hz duration.
  uint64_t height = (uint64_t{pic_height_in_map_units_minus1} + 1) * 16;
  if (!frame_mbs_only_flag) {
    height *= 2;
  }
  return height == 576 || height == 288 ? kPalFrameDuration : kDefaultFrameDuration;
}

bool H264HdrPictParSet::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!IsPictParSet(data, size)) {
    return false;
  }
  // Kept aside for the same reason as in the sequence parameter set: ParseNalUnit overwrites the
  // whole object.
  const uint8_t startCode = startCodeLength;
  if (!ParseNalUnit(data + startCode, size - startCode)) {
    return false;
  }
  startCodeLength = startCode;
  return true;
}

bool H264HdrPictParSet::ParseNalUnit(const uint8_t* nal, uint32_t size) {
  *this = H264HdrPictParSet();
  // One byte for the NAL header and at least one of payload; the size test also keeps size - 1
  // below from wrapping.
  if (size < kMinPictParSetBytes || !MatchNalHeader(nal, size, NalPictParSet)) {
    return false;
  }
  H264PayloadReader reader(nal + 1, size - 1);
  pic_parameter_set_id = reader.ReadUE();
  seq_parameter_set_id = reader.ReadUE();
  entropy_coding_mode_flag = ReadFlag(reader);
  pic_order_present_flag = ReadFlag(reader);
  num_slice_groups_minus1 = reader.ReadUE();
  // The slice-group part has a variable length and must be consumed exactly, or the fields after
  // it would be read from the wrong bits.
  if (!ReadSliceGroups(reader)) {
    return false;
  }
  num_ref_idx_l0_active_minus1 = reader.ReadUE();
  num_ref_idx_l1_active_minus1 = reader.ReadUE();
  weighted_pred_flag = ReadFlag(reader);
  weighted_bipred_idc = static_cast<uint8_t>(reader.ReadBitsChecked(2));
  pic_init_qp_minus26 = reader.ReadSE();
  pic_init_qs_minus26 = reader.ReadSE();
  chroma_qp_index_offset = reader.ReadSE();
  deblocking_filter_control_present_flag = ReadFlag(reader);
  constrained_intra_pred_flag = ReadFlag(reader);
  redundant_pic_cnt_present_flag = ReadFlag(reader);
  // The reads above are not tested one by one; a unit cut short anywhere among them is rejected
  // here.
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

// Slice-group maps are skipped; every count that bounds a loop is checked
// first, and the loops stop once the data has run out.
bool H264HdrPictParSet::ReadSliceGroups(SPL::BitstreamReader& reader) {
  // A value of 0 means a single slice group, for which the stream holds no map type.
  if (num_slice_groups_minus1 == 0) {
    return true;
  }
  const uint32_t mapType = reader.ReadUE();
  // mapType is tested at full width before it is narrowed to a byte; otherwise 256 would pass as
  // type 0.
  if (num_slice_groups_minus1 > kMaxSliceGroupsMinus1 || mapType > kMaxSliceGroupMapType) {
    return false;
  }
  slice_group_map_type = static_cast<uint8_t>(mapType);
  switch (mapType) {
    case 0:
      // One run length for each group, the last included, so the bound is inclusive.
      for (uint32_t group = 0; group <= num_slice_groups_minus1 && !reader.IsOverrun(); ++group) {
        reader.ReadUE();  // run_length_minus1
      }
      break;
    case 2:
      // Rectangles are sent for all groups but the last, which takes what is left over; hence <
      // where type 0 has <=.
      for (uint32_t group = 0; group < num_slice_groups_minus1 && !reader.IsOverrun(); ++group) {
        reader.ReadUE();  // top_left
        reader.ReadUE();  // bottom_right
      }
      break;
    case 3: case 4: case 5:
      slice_group_change_direction_flag = ReadFlag(reader);
      slice_group_change_rate_minus1 = reader.ReadUE();
      break;
    case 6: {
      pic_size_in_map_units_minus1 = reader.ReadUE();
      uint32_t bits = 0;
      // Finds the bits needed for a group number, the base-2 logarithm rounded up: 3 groups need 2
      // bits, 8 groups need 3.
      while ((uint32_t{1} << bits) < num_slice_groups_minus1 + 1) {
        ++bits;
      }
      const uint64_t total = (uint64_t{pic_size_in_map_units_minus1} + 1) * bits;
      // Comparing the total with the bits left rejects a huge picture size before the skip loop
      // could run for long.
      if (reader.IsOverrun() || static_cast<int64_t>(total) > reader.GetBitsLeft()) {
        return false;
      }
      for (uint64_t left = total; left > 0;) {
        // Skips at most 32 bits per step: 99 map units of 2 bits are 198 bits, skipped as six
        // steps of 32 and one of 6.
        const auto n = static_cast<uint32_t>(left < 32 ? left : 32);
        reader.SkipBits(n);
        left -= n;
      }
      break;
    }
    // Type 1 has no further fields in the stream.
    default:
      break;
  }
  return true;
}

}  // namespace SPL_H264
