// H.264 streams that ffmpeg makes with libx264, read block by block in
// random sizes: every field the header classes keep equals ffmpeg's
// trace_headers report; access units are cut where ffprobe's packets begin,
// with its key-frame flags; pictures sorted by their picture order count
// come in ffprobe's display order with its picture types; and the same
// streams as length-prefixed NAL units (from an MP4 track) are cut into the
// same NAL units and pictures. Every cut of each stream goes through every
// parse of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/h264/h264_stream_descriptor.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/interop/parsing/h264_trace_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/probe_everything.h"

namespace {

using namespace SPL_H264;
using test_h264::TracedUnit;

// One header event, with a copy of its header and, for slices, the picture
// state after it.
struct Unit {
  // Tells which of the four headers below was filled; the others keep their default values. An
  // access unit delimiter fills none of them.
  E_H264StreamState state;
  // Points at the first byte of the start code, which may be three or four bytes long, or at the
  // length field in a length-prefixed stream.
  uint64_t position;
  H264HdrSeqParSet sps;
  H264HdrPictParSet pps;
  H264HdrSEI sei;
  H264HdrSlice slice;
  // Set for slices only, as is the order count below. It is true for the first slice of a picture
  // and false for its further slices.
  bool newPicture = false;
  int32_t poc = 0;
};

// Turns the events of one stream into a list of Units. The slice state depends on the slices
// before it, so each reading of a stream needs a new Collector that sees every event in order.
class Collector : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* stream = static_cast<H264Stream*>(helper);
    const SPL::BaseEvent* event = stream->GetCurrentEvent();
    Unit unit;
    unit.state = stream->GetState();
    unit.position = event->GetPosition();
    switch (unit.state) {
      // The SPS is also kept for the slices that follow. They use the last one seen, not one
      // looked up by id, so a stream must send each SPS before the pictures that use it and after
      // those of the one before.
      case SeqParSet: unit.sps = sps_ = *H264Stream::HeaderOf<H264HdrSeqParSet>(event); break;
      case PictParSet: unit.pps = *H264Stream::HeaderOf<H264HdrPictParSet>(event); break;
      case SEI: unit.sei = *H264Stream::HeaderOf<H264HdrSEI>(event); break;
      case Slice:
        unit.slice = *H264Stream::HeaderOf<H264HdrSlice>(event);
        // Update has to come before the two queries below, which report on the slice just given.
        // No slice may be left out, because the order count of one picture builds on earlier ones.
        state_.Update(unit.slice, sps_);
        unit.newPicture = state_.IsNewPicture();
        unit.poc = state_.GetPictureOrderCount();
        break;
      case AccessUD: break;
    }
    units.push_back(std::move(unit));
  }
  std::vector<Unit> units;

 private:
  H264HdrSeqParSet sps_;
  H264StateSlices state_;
};

// Feeds a stream in blocks of random size. The feed callable hides how the processor's Process is
// called. No Finish follows, since in a length-prefixed stream the length, not the next start
// code, marks where a unit ends.
template <typename Processor, typename Feed>
std::vector<Unit> Collect(const std::vector<uint8_t>& bytes, uint32_t seed, uint32_t maxBlock, Feed feed) {
  Collector collector;
  std::mt19937 random(seed);
  auto processor = std::make_unique<Processor>();
  processor->GetStream().AddListener(&collector);
  for (size_t offset = 0; offset < bytes.size();) {
    // Sizes run from 1 to maxBlock, so the loop always moves on, and the last block is trimmed to
    // what is left. With maxBlock 7 a block has 1 to 7 bytes. The same seed gives the same cuts,
    // so a failure can be repeated.
    const auto size = static_cast<uint32_t>(std::min<size_t>(1 + random() % maxBlock, bytes.size() - offset));
    feed(*processor, offset, bytes.data() + offset, size);
    offset += size;
  }
  return std::move(collector.units);
}

// Annex B through the in-place processor; the end of the stream reports
// its last units.
std::vector<Unit> ReadAnnexB(const std::vector<uint8_t>& bytes, uint32_t seed) {
  Collector collector;
  std::mt19937 random(seed);
  H264ParserProcessorInPlace processor;
  processor.GetStream().AddListener(&collector);
  // Odd seeds cut headers often with blocks of at most 300 bytes, while even seeds take up to
  // 20000. The reference reading with seed 0 is therefore also cut into blocks, only larger ones.
  const uint32_t maxBlock = seed % 2 ? 300 : 20000;
  for (size_t offset = 0; offset < bytes.size();) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(1 + random() % maxBlock, bytes.size() - offset));
    processor.Process(offset, bytes.data() + offset, size, 0);
    offset += size;
  }
  processor.Finish();
  return std::move(collector.units);
}

std::vector<Unit> ReadLengthPrefixed(const std::vector<uint8_t>& bytes, uint32_t seed) {
  // Odd seeds use blocks of at most 7 bytes, so length fields and headers are split across calls.
  // Even seeds can bring several units in one block.
  return Collect<H264ParserProcessorNALU>(
      bytes, seed, seed % 2 ? 7 : 5000,
      [](H264ParserProcessorNALU& p, uint64_t position, const uint8_t* data, uint32_t size) {
        // The last argument is true for the first block only, the one at position 0. Every call
        // must report success.
        EXPECT_TRUE(p.Process(position, data, size, 0, position == 0));
      });
}

// Field values by the names trace_headers gives them.
using Fields = std::map<std::string, int64_t>;

// "name[i]", as trace_headers names array elements.
std::string Indexed(const char* name, uint32_t i) {
  // The longest name passed here has 32 characters, and brackets with a ten-digit index add 12, so
  // 96 bytes are enough. snprintf would cut a longer name, which would then match no traced field.
  char text[96];
  std::snprintf(text, sizeof text, "%s[%u]", name, i);
  return text;
}

void AddHrd(Fields& f, const H264HrdParameters& hrd) {
  f["cpb_cnt_minus1"] = hrd.cpb_cnt_minus1;
  f["bit_rate_scale"] = hrd.bit_rate_scale;
  f["cpb_size_scale"] = hrd.cpb_size_scale;
  // The count is stored less one, so the loop includes its end: a value of 0 still means one
  // entry, with index 0.
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    f[Indexed("bit_rate_value_minus1", i)] = hrd.bit_rate_value_minus1[i];
    f[Indexed("cpb_size_value_minus1", i)] = hrd.cpb_size_value_minus1[i];
    f[Indexed("cbr_flag", i)] = hrd.cbr_flag[i];
  }
  f["initial_cpb_removal_delay_length_minus1"] = hrd.initial_cpb_removal_delay_length_minus1;
  f["cpb_removal_delay_length_minus1"] = hrd.cpb_removal_delay_length_minus1;
  f["dpb_output_delay_length_minus1"] = hrd.dpb_output_delay_length_minus1;
  f["time_offset_length"] = hrd.time_offset_length;
}

// The keys are the names trace_headers prints, and some differ from the members:
// "max_num_ref_frames" comes from num_ref_frames. CompareFields skips a key that the trace lacks,
// so a misspelt one goes uncompared without an error.
Fields FieldsOf(const H264HdrSeqParSet& s) {
  Fields f = {{"profile_idc", s.profile_idc}, {"constraint_set0_flag", s.constraint_set0_flag},
              {"constraint_set1_flag", s.constraint_set1_flag}, {"constraint_set2_flag", s.constraint_set2_flag},
              {"constraint_set3_flag", s.constraint_set3_flag}, {"constraint_set4_flag", s.constraint_set4_flag},
              {"constraint_set5_flag", s.constraint_set5_flag}, {"reserved_zero_2bits", s.reserved_zero_2bits},
              {"level_idc", s.level_idc},
              {"seq_parameter_set_id", s.seq_parameter_set_id}, {"chroma_format_idc", s.chroma_format_idc},
              {"separate_colour_plane_flag", s.residual_colour_transform_flag},
              {"bit_depth_luma_minus8", s.bit_depth_luma_minus8}, {"bit_depth_chroma_minus8", s.bit_depth_chroma_minus8},
              {"qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag},
              {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
              {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4}, {"pic_order_cnt_type", s.pic_order_cnt_type},
              {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
              {"max_num_ref_frames", s.num_ref_frames},
              {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
              {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
              {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
              {"frame_mbs_only_flag", s.frame_mbs_only_flag},
              {"mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag},
              {"direct_8x8_inference_flag", s.direct_8x8_inference_flag}, {"frame_cropping_flag", s.frame_cropping_flag},
              {"frame_crop_left_offset", s.frame_crop_left_offset}, {"frame_crop_right_offset", s.frame_crop_right_offset},
              {"frame_crop_top_offset", s.frame_crop_top_offset}, {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
              {"vui_parameters_present_flag", s.vui_parameters_present_flag},
              {"aspect_ratio_info_present_flag", s.aspect_ratio_info_present_flag},
              {"aspect_ratio_idc", s.aspect_ratio_idc},
              {"overscan_info_present_flag", s.overscan_info_present_flag},
              {"overscan_appropriate_flag", s.overscan_appropriate_flag},
              {"video_signal_type_present_flag", s.video_signal_type_present_flag}, {"video_format", s.video_format},
              {"video_full_range_flag", s.video_full_range_flag},
              {"colour_description_present_flag", s.colour_description_present_flag},
              {"colour_primaries", s.colour_primaries}, {"transfer_characteristics", s.transfer_characteristics},
              {"matrix_coefficients", s.matrix_coefficients},
              {"chroma_loc_info_present_flag", s.chroma_loc_info_present_flag},
              {"chroma_sample_loc_type_top_field", s.chroma_sample_loc_type_top_field},
              {"chroma_sample_loc_type_bottom_field", s.chroma_sample_loc_type_bottom_field},
              {"timing_info_present_flag", s.timing_info_present_flag}, {"num_units_in_tick", s.num_units_in_tick},
              {"time_scale", s.time_scale}, {"fixed_frame_rate_flag", s.fixed_frame_rate_flag},
              {"nal_hrd_parameters_present_flag", s.nal_hrd_parameters_present_flag},
              {"vcl_hrd_parameters_present_flag", s.vcl_hrd_parameters_present_flag},
              {"low_delay_hrd_flag", s.low_delay_hrd_flag}, {"pic_struct_present_flag", s.pic_struct_present_flag},
              {"bitstream_restriction_flag", s.bitstream_restriction_flag},
              {"motion_vectors_over_pic_boundaries_flag", s.motion_vectors_over_pic_boundaries_flag},
              {"max_bytes_per_pic_denom", s.max_bytes_per_pic_denom}, {"max_bits_per_mb_denom", s.max_bits_per_mb_denom},
              {"log2_max_mv_length_horizontal", s.log2_max_mv_length_horizontal},
              {"log2_max_mv_length_vertical", s.log2_max_mv_length_vertical},
              {"max_num_reorder_frames", s.num_reorder_frames}, {"max_dec_frame_buffering", s.max_dec_frame_buffering}};
  // Only code 255 has its own width and height in the stream, so the two keys exist for that code
  // alone.
  if (s.aspect_ratio_idc == 255) {
    f["sar_width"] = s.sar_width;
    f["sar_height"] = s.sar_height;
  }
  // The trace uses the same names for the NAL and the VCL parameters, and CompareFields looks at
  // the first occurrence only. The NAL ones come first in the stream, so only these are entered.
  if (s.nal_hrd_parameters_present_flag) AddHrd(f, s.nalHrd);
  return f;
}

// CompareWithTrace demands that exactly these 15 entries are compared. Whoever adds or removes one
// has to change that number too.
Fields FieldsOf(const H264HdrPictParSet& p) {
  return {{"pic_parameter_set_id", p.pic_parameter_set_id}, {"seq_parameter_set_id", p.seq_parameter_set_id},
          {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
          {"bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag},
          {"num_slice_groups_minus1", p.num_slice_groups_minus1},
          {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1},
          {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1},
          {"weighted_pred_flag", p.weighted_pred_flag}, {"weighted_bipred_idc", p.weighted_bipred_idc},
          {"pic_init_qp_minus26", p.pic_init_qp_minus26}, {"pic_init_qs_minus26", p.pic_init_qs_minus26},
          {"chroma_qp_index_offset", p.chroma_qp_index_offset},
          {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
          {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
          {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag}};
}

Fields FieldsOf(const H264HdrSlice& s) {
  Fields f = {{"nal_ref_idc", s.nal_ref_idc}, {"nal_unit_type", s.nal_unit_type},
              {"first_mb_in_slice", s.first_mb_in_slice}, {"slice_type", s.slice_type},
              {"pic_parameter_set_id", s.pic_parameter_set_id}, {"frame_num", s.frame_num},
              {"field_pic_flag", s.field_pic_flag}, {"bottom_field_flag", s.bottom_field_flag},
              {"idr_pic_id", s.idr_pic_id}, {"pic_order_cnt_lsb", s.pic_order_cnt_lsb},
              {"delta_pic_order_cnt_bottom", s.delta_pic_order_cnt_bottom},
              {"delta_pic_order_cnt[0]", s.delta_pic_order_cnt[0]}, {"delta_pic_order_cnt[1]", s.delta_pic_order_cnt[1]},
              {"redundant_pic_cnt", s.redundant_pic_cnt},
              {"direct_spatial_mv_pred_flag", s.direct_spatial_mv_pred_flag},
              {"num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag}};
  // Without the override flag the slice header carries no reference counts, and the defaults of
  // the picture parameter set apply. The second list exists for B slices only.
  if (s.num_ref_idx_active_override_flag) {
    f["num_ref_idx_l0_active_minus1"] = s.num_ref_idx_l0_active_minus1;
    if (s.IsBiPredicted()) f["num_ref_idx_l1_active_minus1"] = s.num_ref_idx_l1_active_minus1;
  }
  return f;
}

Fields FieldsOf(const H264HdrSEI& sei) {
  Fields f;
  // The keys of a message are entered only if the parse marked it valid, so default values of an
  // absent message are not compared with the trace.
  if (sei.bufferingPeriod.valid) {
    f["seq_parameter_set_id"] = sei.bufferingPeriod.seq_parameter_set_id;
    for (uint32_t i = 0; i < sei.bufferingPeriod.nalCpbCount; ++i) {
      f[Indexed("initial_cpb_removal_delay", i)] = sei.bufferingPeriod.nal_initial_cpb_removal_delay[i];
      f[Indexed("initial_cpb_removal_delay_offset", i)] = sei.bufferingPeriod.nal_initial_cpb_removal_delay_offset[i];
    }
  }
  const H264PictureTiming& timing = sei.pictureTiming;
  if (timing.valid) {
    f["cpb_removal_delay"] = timing.cpb_removal_delay;
    f["dpb_output_delay"] = timing.dpb_output_delay;
    f["pic_struct"] = timing.pic_struct;
    for (int32_t i = 0; i < timing.clockTimestampCount; ++i) {
      f[Indexed("clock_timestamp_flag", static_cast<uint32_t>(i))] = timing.clockTimestamps[i].clock_timestamp_flag;
    }
  }
  return f;
}

// Compares the fields both sides know; returns how many were compared.
size_t CompareFields(const Fields& ours, const TracedUnit& traced, const std::string& where) {
  size_t compared = 0;
  std::map<std::string, int> seen;
  for (const auto& field : traced.fields) {
    // An SEI with several messages repeats names; only the first counts.
    if (seen[field.name]++ != 0) continue;
    const auto it = ours.find(field.name);
    // A traced name that our map lacks is passed over without an error. The returned count is the
    // guard against comparing too little, and the callers hold it against a minimum or an exact
    // number.
    if (it == ours.end()) continue;
    EXPECT_EQ(it->second, field.value) << field.name << " in " << traced.kind << " " << where;
    ++compared;
  }
  return compared;
}

// The SEI messages trace_headers shows that lie whole in the first 512
// bytes after the NAL header byte: the ones the SEI parse reads and lists.
std::vector<uint32_t> ListedPayloadTypes(const TracedUnit& traced, const H264HdrSeqParSet& sps) {
  std::vector<uint32_t> types;
  // Collects the 0xFF bytes in front of a type or size, each worth 255. A size of 300 is written
  // as one such byte and a last byte of 45. The sum is cleared after each use because both numbers
  // share the field name.
  int64_t run = 0;
  int64_t type = 0;
  for (const auto& field : traced.fields) {
    if (field.name == "ff_byte") run += 255;
    if (field.name == "last_payload_type_byte") {
      type = run + field.value;
      run = 0;
    }
    if (field.name == "last_payload_size_byte") {
      const int64_t size = run + field.value;
      run = 0;
      // Field positions count bits from the start of the unit. Adding 8 steps over the size byte,
      // and taking off 1 leaves out the NAL header byte. A size byte at bit 16 with size 300 gives
      // 24 / 8 - 1 + 300 = 302, which is within 512.
      const int64_t end = (field.position + 8) / 8 - 1 + size;
      // Messages lie one behind the other, so once one ends outside the area every later one does
      // too.
      if (end > static_cast<int64_t>(H264HdrSEI::kWorkAreaBytes)) break;
      // Type 1 is picture timing. It is expected in the list only when the SPS has timing
      // information.
      if (type == 1 && !sps.timing_info_present_flag) continue;
      // Higher types are not expected in the list, but the loop goes on, since a lower type may
      // follow them.
      if (type <= 18) types.push_back(static_cast<uint32_t>(type));
    }
  }
  return types;
}

// Where each access unit begins: its first unit after the last slice of
// the one before, or its first slice.
struct Picture {
  uint64_t position;
  bool key;
  char type;
  // Number of IDR pictures up to this one, less one. Order counts start again at each IDR picture,
  // so they can be compared only within one period.
  int idrPeriod;
  int32_t poc;
};

// Groups units into pictures in decoding order. A delimiter at 0, an SPS at 6 and the first slice
// at 700 make one picture at position 0, as ffprobe counts the leading units into the packet.
std::vector<Picture> Pictures(const std::vector<Unit>& units) {
  std::vector<Picture> pictures;
  int64_t pendingStart = -1;
  int idrPeriod = -1;
  for (const Unit& unit : units) {
    if (unit.state != Slice) {
      // Only the first unit after a slice sets the start; the units that follow it belong to the
      // same access unit.
      if (pendingStart < 0) pendingStart = static_cast<int64_t>(unit.position);
      continue;
    }
    if (unit.newPicture) {
      // Counting begins at -1, so the first IDR picture opens period 0. Pictures before any IDR
      // picture stay in period -1.
      if (unit.slice.IsIdr()) ++idrPeriod;
      const char type = unit.slice.IsIntra() ? 'I' : unit.slice.IsBiPredicted() ? 'B' : 'P';
      pictures.push_back({pendingStart >= 0 ? static_cast<uint64_t>(pendingStart) : unit.position,
                          unit.slice.IsIdr(), type, idrPeriod, unit.poc});
    } else if (!pictures.empty() && pictures.back().type == 'I' && !unit.slice.IsIntra()) {
      // A picture takes the type of its first slice. If that was intra and a later slice is not,
      // the picture as a whole counts as P or B. A picture that is already P or B keeps its type.
      pictures.back().type = unit.slice.IsBiPredicted() ? 'B' : 'P';
    }
    // Cleared after every slice, not just the first of a picture. A unit between two slices of one
    // picture would otherwise be taken for the start of the next.
    pendingStart = -1;
  }
  return pictures;
}

void CompareWithTrace(const std::string& path, const std::vector<Unit>& units) {
  const auto bytes = test::read_file(path);
  const auto starts = test_h264::NalUnitStarts(bytes);
  const auto traced = test_h264::TraceHeaders(path);
  // Traced units and start codes are paired by index below, which only works when both lists have
  // the same length.
  ASSERT_EQ(traced.size(), starts.size());
  std::map<uint64_t, const Unit*> byStart;
  for (const Unit& unit : units) {
    const bool fourByte = unit.position + 1 < bytes.size() && bytes[unit.position + 2] == 0;
    // NalUnitStarts gives the three-byte start code, while an event may begin at the extra zero of
    // a four-byte one. For 00 00 00 01 at 100 the third byte is 0 and the key is 101. For 00 00 01
    // at 100 the key stays 100.
    byStart[unit.position + (fourByte ? 1 : 0)] = &unit;
  }
  // Points into units and follows the trace, so an SEI is judged by the last SPS before it. It is
  // null until the first one, and the SEI case checks for that.
  const H264HdrSeqParSet* sps = nullptr;
  size_t slices = 0;
  for (size_t i = 0; i < traced.size(); ++i) {
    const int64_t type = traced[i].Get("nal_unit_type");
    const std::string where = "unit " + std::to_string(i) + " at " + std::to_string(starts[i]);
    const auto found = byStart.find(starts[i]);
    // Events are expected for slices (1 and 5), SEI (6), parameter sets (7 and 8) and delimiters
    // (9). A unit of any other type must have caused no event.
    if (type != 1 && type != 5 && (type < 6 || type > 9)) {
      EXPECT_EQ(found, byStart.end()) << where;
      continue;
    }
    ASSERT_NE(found, byStart.end()) << "type " << type << " " << where;
    const Unit& unit = *found->second;
    switch (type) {
      case 7:
        ASSERT_EQ(unit.state, SeqParSet) << where;
        // How many fields an SPS holds depends on its flags, so a lower limit is checked instead
        // of an exact number.
        EXPECT_GT(CompareFields(FieldsOf(unit.sps), traced[i], where), 30u);
        sps = &unit.sps;
        break;
      case 8:
        ASSERT_EQ(unit.state, PictParSet) << where;
        EXPECT_EQ(CompareFields(FieldsOf(unit.pps), traced[i], where), 15u);
        break;
      case 6:
        ASSERT_EQ(unit.state, SEI) << where;
        ASSERT_NE(sps, nullptr);
        EXPECT_EQ(unit.sei.payloadTypes, ListedPayloadTypes(traced[i], *sps)) << where;
        // The count is ignored here because an SEI may hold only messages without fields in our
        // map. The list of payload types above already shows that it was read.
        CompareFields(FieldsOf(unit.sei), traced[i], where);
        break;
      case 9:
        EXPECT_EQ(unit.state, AccessUD) << where;
        break;
      default:
        ASSERT_EQ(unit.state, Slice) << where;
        // Every slice header has at least these six: nal_ref_idc, nal_unit_type,
        // first_mb_in_slice, slice_type, pic_parameter_set_id and frame_num. The others depend on
        // the slice and its parameter sets.
        EXPECT_GE(CompareFields(FieldsOf(unit.slice), traced[i], where), 6u);
        ++slices;
        break;
    }
  }
  // Keeps the test from passing on a stream where hardly any slice was compared. Each clip used
  // here has at least 12 pictures.
  EXPECT_GT(slices, 10u);
}

// What CompareWithFfprobe needs ffprobe to list.
constexpr const char* kPictureEntries = "packet=pos,flags:frame=pkt_pos,pict_type";

void CompareWithFfprobe(test::ProbeSections& probed, const std::vector<Picture>& pictures) {
  const auto& packets = probed["packet"];
  ASSERT_EQ(pictures.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(std::to_string(pictures[i].position), packets[i].get("pos")) << "picture " << i;
    // ffprobe puts a 'K' first in the flags of a key packet. Here only IDR pictures count as key.
    EXPECT_EQ(pictures[i].key, packets[i].get("flags")[0] == 'K') << "picture " << i;
  }
  // Display order: by picture order count within each IDR period.
  std::vector<Picture> shown = pictures;
  // Decoded counts 0, 6, 2, 4 are shown as 0, 2, 4, 6. The period is compared first, since a
  // picture with count 6 still comes before the IDR picture with count 0 that follows it.
  std::stable_sort(shown.begin(), shown.end(), [](const Picture& a, const Picture& b) {
    return a.idrPeriod != b.idrPeriod ? a.idrPeriod < b.idrPeriod : a.poc < b.poc;
  });
  const auto& frames = probed["frame"];
  ASSERT_EQ(shown.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(std::to_string(shown[i].position), frames[i].get("pkt_pos")) << "frame " << i;
    EXPECT_EQ(std::string(1, shown[i].type), frames[i].get("pict_type")) << "frame " << i;
  }
}

// Offsets of the units of a length-prefixed stream.
std::vector<uint64_t> LengthPrefixedStarts(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> starts;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    starts.push_back(at);
    // The length is four bytes, highest first, and does not count itself: 00 00 00 17 at offset 0
    // means 23 bytes, so the next unit is at 27. The size_t casts keep a first byte of 0x80 or
    // more from being shifted into the sign of an int.
    at += 4 + (size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
  }
  return starts;
}

void CompareLengthPrefixed(const std::string& mp4, const std::string& samples, const std::vector<Unit>& annexB) {
  const auto bytes = test::read_file(samples);
  ASSERT_GT(bytes.size(), 1000u);
  std::vector<Unit> expected;
  for (const Unit& unit : annexB) {
    // The length-prefixed reading is expected to report parameter sets and slices only. With the
    // other events taken out, both lists can be compared index by index.
    if (unit.state != SEI && unit.state != AccessUD) expected.push_back(unit);
  }
  std::vector<uint64_t> sampleEnds;
  uint64_t end = 0;
  for (const auto& packet : test_parsing::Probe(mp4, "-show_entries packet=size")) {
    // Adds up the packet sizes: packets of 500 and 300 bytes end at 500 and 800.
    sampleEnds.push_back(end += std::stoull(packet.Get("size")));
  }
  // Holds only if the samples file is the packets back to back. Otherwise the ends above would not
  // mark sample boundaries in it.
  ASSERT_EQ(end, bytes.size());
  const auto starts = LengthPrefixedStarts(bytes);
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const std::vector<Unit> units = ReadLengthPrefixed(bytes, seed);
    // Has to stop the test on a mismatch, as the loop below indexes expected with the same i.
    ASSERT_EQ(units.size(), expected.size()) << seed;
    size_t picture = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const Unit& ours = units[i];
      const Unit& theirs = expected[i];
      ASSERT_EQ(ours.state, theirs.state) << i;
      EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), ours.position)) << i;
      if (ours.state == SeqParSet) {
        EXPECT_EQ(FieldsOf(ours.sps), FieldsOf(theirs.sps)) << i;
      }
      if (ours.state == PictParSet) {
        EXPECT_EQ(FieldsOf(ours.pps), FieldsOf(theirs.pps)) << i;
      }
      if (ours.state != Slice) continue;
      EXPECT_EQ(FieldsOf(ours.slice), FieldsOf(theirs.slice)) << i;
      EXPECT_EQ(ours.newPicture, theirs.newPicture) << i;
      EXPECT_EQ(ours.poc, theirs.poc) << i;
      // Each picture starts in the next sample.
      const size_t sample = static_cast<size_t>(
          std::upper_bound(sampleEnds.begin(), sampleEnds.end(), ours.position) - sampleEnds.begin());
      // Ends are exclusive: with ends 500 and 800, position 499 lies in sample 0 and position 500
      // in sample 1. The first slice of picture n must lie in sample n.
      if (ours.newPicture) {
        EXPECT_EQ(sample, picture++) << i;
      } else {
        // The counter has already moved past the current picture, so a further slice lies in
        // sample picture - 1. Adding on the left avoids an unsigned wrap when the counter is 0.
        EXPECT_EQ(sample + 1, picture) << i;
      }
    }
    // Every sample must have brought a picture, the last one included.
    EXPECT_EQ(picture, sampleEnds.size());
  }
}

// The picture order count of every slice in decoding order from the
// decoder's trace ("poc:top/bottom"). Its type-0 counts start at 65536 after
// an IDR picture (its prevPicOrderCntMsb); the standard's start at 0.
std::vector<std::pair<int64_t, int64_t>> TracedPocs(const std::string& path) {
  const auto output = test::run_command("ffmpeg -hide_banner -nostdin -threads 1 -debug pict -i " +
                                        test::shell_quote(path) + " -f null - 2>&1")
                          .output;
  std::vector<std::pair<int64_t, int64_t>> pocs;
  bool decoding = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The decoder also runs while ffmpeg probes the input. Its lines up to this mark are left out,
    // or the first slices would be listed twice.
    if (line.find("Stream mapping:") != std::string::npos) decoding = true;
    const size_t poc = line.find(" poc:");
    if (!decoding || line.find("] slice:") == std::string::npos || poc == std::string::npos) continue;
    long long top = 0, bottom = 0;
    if (std::sscanf(line.c_str() + poc, " poc:%lld/%lld", &top, &bottom) == 2) pocs.emplace_back(top, bottom);
  }
  return pocs;
}

// Each slice's picture order count equals the decoder's: a frame's is the
// smaller of its two fields', a field's its own.
void ComparePocs(const std::string& path, const std::vector<Unit>& units, const H264HdrSeqParSet& sps) {
  const auto traced = TracedPocs(path);
  const int64_t offset = sps.pic_order_cnt_type == 0 ? 65536 : 0;
  std::vector<int64_t> theirs, ours;
  for (const Unit& unit : units) {
    // The size of ours is also the index of the next traced entry, so this test keeps the access
    // below in range.
    if (unit.state != Slice || ours.size() >= traced.size()) continue;
    const auto [top, bottom] = traced[ours.size()];
    // A frame traced as 65544/65545 gives min - 65536 = 8. In a field picture only the count of
    // its own parity is used.
    theirs.push_back((!unit.slice.field_pic_flag     ? std::min(top, bottom)
                      : unit.slice.bottom_field_flag ? bottom
                                                     : top) -
                     offset);
    ours.push_back(unit.poc);
  }
  // Fails when the decoder traced more slices than the units hold.
  EXPECT_EQ(ours.size(), traced.size());
  EXPECT_EQ(ours, theirs);
}

class H264Streams : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(H264Streams, AgreeWithFfmpeg) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const auto& [name, arguments] = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string path = test_parsing::MakeClip(dir, std::string(name) + ".h264", arguments);
  ASSERT_FALSE(path.empty()) << arguments;
  const auto bytes = test::read_file(path);

  H264StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_TRUE(detector.IsDetected());
  // The stream's rate, its packets and its frames from one ffprobe run.
  auto probed =
      test::probe_sections(path, std::string("-show_entries stream=r_frame_rate:") + kPictureEntries);
  // One frame lasts 10^7 / r_frame_rate units of 100 ns.
  const auto& streams = probed["stream"];
  ASSERT_EQ(streams.size(), 1u);
  uint64_t num = 0, den = 1;
  ASSERT_EQ(std::sscanf(streams[0].get("r_frame_rate").c_str(), "%lu/%lu", &num, &den), 2);
  // The product is formed first and the division truncates: 25/1 gives 400000, and 30000/1001
  // gives 10010000000 / 30000 = 333666.
  EXPECT_EQ(detector.GetSeqParSet().GetFrameDuration(), 10000000 * den / num);

  const std::vector<Unit> whole = ReadAnnexB(bytes, 0);
  CompareWithTrace(path, whole);
  ComparePocs(path, whole, detector.GetSeqParSet());
  const std::vector<Picture> pictures = Pictures(whole);
  CompareWithFfprobe(probed, pictures);
  // The same stream cut at other places must give the same units as the first reading, so the
  // results must not depend on where a block ends.
  for (uint32_t seed : {1u, 2u}) {
    const std::vector<Unit> chunked = ReadAnnexB(bytes, seed);
    ASSERT_EQ(chunked.size(), whole.size()) << seed;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(chunked[i].position, whole[i].position) << seed << " " << i;
      EXPECT_EQ(chunked[i].poc, whole[i].poc) << seed << " " << i;
    }
  }

  const std::string mp4 = dir + "/" + name + ".mp4";
  const std::string samples = dir + "/" + name + ".nalu";
  // The first run copies the stream into an MP4 file, which stores NAL units with a length in
  // front. The second writes the packets of that track as they are, so the lengths stay in the
  // data. With && one exit code covers both runs.
  ASSERT_EQ(test::run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + test::shell_quote(path) +
                              " -c copy -fflags +bitexact " + test::shell_quote(mp4) + " && ffmpeg -hide_banner "
                              "-loglevel error -nostdin -y -i " + test::shell_quote(mp4) +
                              " -map 0:v -c copy -f data " + test::shell_quote(samples))
                .exit_code,
            0);
  CompareLengthPrefixed(mp4, samples, whole);
}

// The clips reach different branches: "aud=1" gives delimiters, "nal-hrd" the HRD fields, and no B
// pictures order count type 2, whose offset in ComparePocs is 0. Four slices to a picture reach
// the code for further slices. 350x286 is no multiple of 16 and needs cropping.
INSTANTIATE_TEST_SUITE_P(
    Libx264, H264Streams,
    ::testing::Values(
        std::pair{"bframes_aud", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -pix_fmt yuv420p "
                                 "-c:v libx264 -bf 3 -g 12 -x264opts aud=1"},
        // High profile: a Main profile SPS of this size has 22 bytes, under
        // the 24 that the length-prefixed path asks for.
        std::pair{"poc2_ntsc", "-f lavfi -i testsrc=size=320x240:rate=30000/1001 -frames:v 30 -pix_fmt yuv420p "
                               "-c:v libx264 -bf 0 -g 15 -profile:v high -x264opts colorprim=bt709"},
        std::pair{"mbaff_hrd", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -pix_fmt yuv420p "
                               "-c:v libx264 -bf 2 -flags +ildct+ilme -x264opts "
                               "nal-hrd=vbr:pic-struct=1:bitrate=600:vbv-maxrate=800:vbv-bufsize=1200:tff=1"},
        std::pair{"yuv444_ids", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 20 -pix_fmt yuv444p "
                                "-c:v libx264 -bf 1 -x264opts sps-id=3:cqm4i=16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
        // Three B pictures and many IDR periods; the last pictures end the
        // stream with no start code behind them.
        std::pair{"b3_short_gops", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 45 -pix_fmt yuv420p "
                                   "-c:v libx264 -g 8 -x264opts bframes=3:b-adapt=0:b-pyramid=none"},
        std::pair{"slices_vui", "-f lavfi -i testsrc=size=350x286:rate=30000/1001 -frames:v 20 -pix_fmt yuv420p "
                                "-c:v libx264 -bf 2 -x264opts slices=4:sar=16/11:overscan=show:videoformat=pal:"
                                "fullrange=on:colorprim=bt470bg:transfer=bt470bg:colormatrix=bt470bg:chromaloc=2"}));

TEST(H264StreamsJoined, SeveralParameterSetIds) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  const std::string first = test_parsing::MakeClip(
      dir, "a.h264", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 8 -c:v libx264 -bf 2 -x264opts sps-id=2");
  const std::string second = test_parsing::MakeClip(
      dir, "b.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -c:v libx264 -bf 0 -x264opts sps-id=9");
  ASSERT_FALSE(first.empty() || second.empty());
  auto bytes = test::read_file(first);
  const auto more = test::read_file(second);
  // Annex B streams can be joined byte by byte, as each part begins with a start code. The second
  // part opens with an IDR picture, so its order counts fall into a new period.
  bytes.insert(bytes.end(), more.begin(), more.end());
  const std::string joined = dir + "/joined.h264";
  // The tools read files, so the joined bytes go to disk for them, while ReadAnnexB takes the same
  // bytes from memory.
  test::write_file(joined, bytes);
  const std::vector<Unit> units = ReadAnnexB(bytes, 1);
  CompareWithTrace(joined, units);
  auto probed = test::probe_sections(joined, std::string("-show_entries ") + kPictureEntries);
  CompareWithFfprobe(probed, Pictures(units));
  std::vector<uint32_t> ids;
  for (const Unit& unit : units) {
    if (unit.state == SeqParSet) ids.push_back(unit.sps.seq_parameter_set_id);
  }
  // Each part has one SPS, and they must come in stream order with the ids given to the encoder.
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 9}));
}

// A progressive High stream without B slices marked Constrained High
// (constraint_set4_flag and constraint_set5_flag set in its SPS, which the
// encoder leaves clear): every unit and picture is still read.
TEST(H264StreamsConstrained, ConstrainedHighIsRead) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  const std::string made = test_parsing::MakeClip(
      dir, "high.h264", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -pix_fmt yuv420p -c:v libx264 "
                        "-bf 0 -profile:v high");
  ASSERT_FALSE(made.empty());
  auto bytes = test::read_file(made);
  size_t marked = 0;
  for (size_t start : test_h264::NalUnitStarts(bytes)) {
    // The start is that of a three-byte code, so byte 3 is the NAL header, whose low five bits are
    // the type: 7 is an SPS. Byte 4 is profile_idc, 100 for High, and byte 5 holds the constraint
    // flags.
    if (start + 5 < bytes.size() && (bytes[start + 3] & 0x1F) == 7 && bytes[start + 4] == 100) {
      // The flags run down from the highest bit, set0 being 0x80, so set4 is 0x08 and set5 is
      // 0x04. Setting bits in place keeps the length, and no other offset moves.
      bytes[start + 5] |= 0x0C;
      ++marked;
    }
  }
  // Without a changed SPS the rest would only test an ordinary High stream.
  ASSERT_GT(marked, 0u);
  const std::string path = dir + "/constrained_high.h264";
  test::write_file(path, bytes);
  const std::vector<Unit> units = ReadAnnexB(bytes, 1);
  CompareWithTrace(path, units);
  ASSERT_FALSE(units.empty());
  // Relies on the SPS being the first unit of the stream. In another unit the sps member would
  // hold only default values.
  EXPECT_EQ(units.front().sps.constraint_set4_flag, 1);
  EXPECT_EQ(units.front().sps.constraint_set5_flag, 1);
  ComparePocs(path, units, units.front().sps);
  EXPECT_EQ(Pictures(units).size(), 12u);
}

// Every prefix of the first bytes and every cut near a NAL unit boundary
// (where the parses meet units cut short) goes through every parse, each
// piece copied to a block of its exact size.
TEST(H264Truncated, StreamsCutAnywhereAreHandledSafely) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string path = test_parsing::MakeClip(
      test::scratch_dir(), "cut.h264",
      "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 6 -c:v libx264 -bf 2 -flags +ildct+ilme "
      "-x264opts aud=1:nal-hrd=vbr:pic-struct=1:bitrate=300:vbv-maxrate=400:vbv-bufsize=600:slices=2");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  const auto probe = [&bytes](size_t begin, size_t end) {
    // Empty pieces are passed on as well, as the prefix of length 0 and each cut of length 0 make
    // one.
    const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
    test_parsing::ProbeEverything(piece.data(), static_cast<uint32_t>(piece.size()));
  };
  for (size_t end = 0; end <= std::min<size_t>(bytes.size(), 400); ++end) probe(0, end);
  const auto starts = test_h264::NalUnitStarts(bytes);
  for (size_t k = 0; k < std::min<size_t>(starts.size(), 24); ++k) {
    // Lengths count from the three-byte start code: 3 ends right behind it, 4 takes in the NAL
    // header byte, and 700 goes beyond the 512 bytes that the SEI parse reads. A cut may run into
    // the units that follow, and the end of the file limits it.
    for (size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 40, 70, 700}) {
      probe(starts[k], std::min(bytes.size(), starts[k] + length));
    }
  }
}

}  // namespace
