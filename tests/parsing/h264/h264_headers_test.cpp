// H.264 NAL unit headers and parameter sets on hand-written NAL units: the
// fields, the limits on every count that sizes a read, and what a failed
// parse leaves behind.
#include "parsing/elementary/h264/h264_headers.h"

#include <gtest/gtest.h>

#include "tests/parsing/h264/nal_writer.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using namespace test_h264;
using SPL_H264::H264HdrPictParSet;
using SPL_H264::H264HdrSeqParSet;

H264HdrSeqParSet ParsedSps(const SpsFields& f) {
  H264HdrSeqParSet sps;
  const Bytes bytes = Sps(f);
  EXPECT_TRUE(sps.Parse(bytes.data(), Size(bytes)));
  return sps;
}

bool SpsParses(const SpsFields& f) {
  H264HdrSeqParSet sps;
  const Bytes bytes = Sps(f);
  return sps.Parse(bytes.data(), Size(bytes));
}

TEST(H264Headers, StartCodesNeedTheNalHeaderByteBehindThem) {
  EXPECT_EQ(SPL_H264::H264StartCodeLength(Bytes{0, 0, 1, 0x67}.data(), 4), 3u);
  EXPECT_EQ(SPL_H264::H264StartCodeLength(Bytes{0, 0, 0, 1, 0x67}.data(), 5), 4u);
  EXPECT_EQ(SPL_H264::H264StartCodeLength(Bytes{0, 0, 1}.data(), 3), 0u);
  EXPECT_EQ(SPL_H264::H264StartCodeLength(Bytes{0, 0, 0, 1}.data(), 4), 0u);
  EXPECT_EQ(SPL_H264::H264StartCodeLength(nullptr, 100), 0u);

  SPL_H264::H264HdrNU nu;
  for (uint8_t type = 0; type < 32; ++type) {
    const Bytes unit = {0, 0, 1, static_cast<uint8_t>(0x60 | type)};
    EXPECT_EQ(nu.Parse(unit.data(), Size(unit)), type >= 1 && type <= 12) << int(type);
  }
  const Bytes forbidden = {0, 0, 0, 1, 0x81};
  EXPECT_FALSE(nu.Parse(forbidden.data(), Size(forbidden)));
  EXPECT_EQ(nu.startCodeLength, 4);

  // The delimiter is recognised by its type alone.
  SPL_H264::H264HdrAccessUD aud;
  const Bytes delimiter = {0, 0, 0, 1, 0x89, 0xF0};
  EXPECT_TRUE(aud.Parse(delimiter.data(), Size(delimiter)));
  EXPECT_EQ(aud.startCodeLength, 4);
  EXPECT_FALSE(aud.Parse(delimiter.data(), 4));
}

TEST(H264Headers, SequenceParameterSetFields) {
  SpsFields f;
  f.id = 3;
  f.log2MaxFrameNumMinus4 = 5;
  f.log2MaxPocLsbMinus4 = 2;
  f.frameMbsOnly = false;
  f.vui = true;
  f.aspectRatioIdc = 255;
  f.sarWidth = 4;
  f.sarHeight = 3;
  f.nalHrd = true;
  f.cpbCntMinus1 = 1;
  f.picStruct = true;
  const H264HdrSeqParSet sps = ParsedSps(f);
  EXPECT_EQ(sps.profile_idc, 100);
  EXPECT_EQ(sps.level_idc, 40);
  EXPECT_EQ(sps.seq_parameter_set_id, 3u);
  EXPECT_EQ(sps.chroma_format_idc, 1u);
  EXPECT_EQ(sps.log2_max_frame_num_minus4, 5u);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 2u);
  EXPECT_EQ(sps.num_ref_frames, 2u);
  EXPECT_EQ(sps.pic_width_in_mbs_minus1, 44u);
  EXPECT_EQ(sps.pic_height_in_map_units_minus1, 35u);
  EXPECT_EQ(sps.frame_mbs_only_flag, 0);
  EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
  EXPECT_EQ(sps.aspect_ratio_idc, 255u);
  EXPECT_EQ(sps.sar_width, 4u);
  EXPECT_EQ(sps.sar_height, 3u);
  EXPECT_EQ(sps.num_units_in_tick, 1u);
  EXPECT_EQ(sps.time_scale, 50u);
  EXPECT_EQ(sps.fixed_frame_rate_flag, 1);
  ASSERT_EQ(sps.nal_hrd_parameters_present_flag, 1);
  EXPECT_EQ(sps.nalHrd.cpb_cnt_minus1, 1u);
  EXPECT_EQ(sps.nalHrd.bit_rate_value_minus1[1], 1000u);
  EXPECT_EQ(sps.nalHrd.cpb_size_value_minus1[1], 2000u);
  EXPECT_EQ(sps.nalHrd.cpb_removal_delay_length_minus1, 23u);
  EXPECT_EQ(sps.nalHrd.time_offset_length, 24u);
  EXPECT_EQ(sps.pic_struct_present_flag, 1);
  EXPECT_EQ(sps.startCodeLength, 4);
  EXPECT_EQ(sps.nal_ref_idc, 3);
}

TEST(H264Headers, SequenceParameterSetLimits) {
  // constraint_set4_flag (Progressive High, Constrained High) and
  // constraint_set5_flag are read; the two reserved bits after them are
  // kept as they come.
  for (uint8_t bits : {8, 4, 12, 1, 3}) {
    SpsFields f;
    f.constraintLowBits = bits;
    const H264HdrSeqParSet sps = ParsedSps(f);
    ASSERT_TRUE(sps.IsValid()) << int(bits);
    EXPECT_EQ(sps.constraint_set4_flag, bits >> 3) << int(bits);
    EXPECT_EQ(sps.constraint_set5_flag, (bits >> 2) & 1) << int(bits);
    EXPECT_EQ(sps.reserved_zero_2bits, bits & 3) << int(bits);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 44u) << int(bits);
  }
  // Read widths and shift counts: at most 12 each.
  SpsFields f;
  f.log2MaxFrameNumMinus4 = 12;
  f.log2MaxPocLsbMinus4 = 12;
  EXPECT_TRUE(SpsParses(f));
  f.log2MaxFrameNumMinus4 = 13;
  EXPECT_FALSE(SpsParses(f));
  f.log2MaxFrameNumMinus4 = 30;
  EXPECT_FALSE(SpsParses(f));
  f.log2MaxFrameNumMinus4 = 0;
  f.log2MaxPocLsbMinus4 = 13;
  EXPECT_FALSE(SpsParses(f));
  // A POC cycle of more than 128 offsets fails before any is stored.
  SpsFields cycle;
  cycle.pocType = 1;
  cycle.offsetsForRefFrame.assign(128, -2);
  EXPECT_EQ(ParsedSps(cycle).offset_for_ref_frame[127], -2);
  cycle.offsetsForRefFrame.push_back(5);
  EXPECT_FALSE(SpsParses(cycle));
  cycle.offsetsForRefFrame.clear();
  cycle.cycleLengthOverride = 0xFFFFFFFFu;
  EXPECT_FALSE(SpsParses(cycle));
  // At most 32 CPBs: more would leave the rest of the VUI misaligned.
  SpsFields hrd;
  hrd.vui = true;
  hrd.nalHrd = true;
  hrd.cpbCntMinus1 = 31;
  EXPECT_EQ(ParsedSps(hrd).nalHrd.bit_rate_value_minus1[31], 1000u);
  hrd.cpbCntMinus1 = 32;
  EXPECT_FALSE(SpsParses(hrd));
}

TEST(H264Headers, SequenceParameterSetSizeAndStartCodes) {
  SpsFields f;
  f.profile = 66;
  f.padTo = 22;  // a NAL unit of 23 bytes
  const Bytes nal = NalUnit(3, 7, SpsRbsp(f));
  ASSERT_EQ(nal.size(), 23u);
  H264HdrSeqParSet sps;
  EXPECT_TRUE(sps.ParseNalUnit(nal.data(), Size(nal)));
  // The smallest SPS its syntax allows (Baseline, every value 0 or absent).
  NalWriter tiny;
  tiny.U(8, 66).U(8, 0).U(8, 10).UE(0).UE(0).UE(2).UE(1).U(1, 0).UE(0).UE(0).U(1, 1).U(1, 0).U(1, 0).U(1, 0);
  const Bytes smallest = NalUnit(3, 7, tiny.Rbsp());
  ASSERT_LT(smallest.size(), 10u);
  ASSERT_TRUE(sps.ParseNalUnit(smallest.data(), Size(smallest)));
  EXPECT_EQ(sps.pic_order_cnt_type, 2u);
  EXPECT_FALSE(sps.ParseNalUnit(smallest.data(), Size(smallest) - 1));
  // The same unit with more stream data behind it in the caller's block.
  const Bytes followed = test_parsing::Join({AnnexB(nal), Bytes{0, 0, 1, 0x68, 0xCE, 0x38, 0x80}});
  EXPECT_TRUE(sps.Parse(followed.data(), Size(followed)));

  // nal_ref_idc after a 3-byte start code.
  const Bytes three = AnnexB(NalUnit(3, 7, SpsRbsp({})), false);
  ASSERT_TRUE(sps.Parse(three.data(), Size(three)));
  EXPECT_EQ(sps.nal_ref_idc, 3);
  EXPECT_EQ(sps.startCodeLength, 3);

  // Every cut of a unit fails cleanly.
  SpsFields vui;
  vui.vui = true;
  vui.padTo = 0;
  const Bytes whole = NalUnit(3, 7, SpsRbsp(vui));
  for (size_t cut = 0; cut + 1 < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_FALSE(sps.ParseNalUnit(part.data(), Size(part))) << cut;
  }
}

TEST(H264Headers, FailedOrShorterParseLeavesNothingOfTheLastOne) {
  SpsFields withTiming;
  withTiming.vui = true;
  withTiming.nalHrd = true;
  withTiming.picStruct = true;
  H264HdrSeqParSet sps;
  const Bytes first = Sps(withTiming);
  ASSERT_TRUE(sps.Parse(first.data(), Size(first)));
  // A valid SPS without VUI clears the timing and HRD fields the SEI reads by.
  const Bytes plain = Sps();
  ASSERT_TRUE(sps.Parse(plain.data(), Size(plain)));
  EXPECT_EQ(sps.time_scale, 0u);
  EXPECT_EQ(sps.nal_hrd_parameters_present_flag, 0);
  EXPECT_EQ(sps.nalHrd.cpb_removal_delay_length_minus1, 0u);
  EXPECT_EQ(sps.pic_struct_present_flag, 0);
  // A direct parse that fails leaves the object invalid.
  ASSERT_TRUE(sps.Parse(first.data(), Size(first)));
  SpsFields bad;
  bad.log2MaxPocLsbMinus4 = 20;
  const Bytes refused = NalUnit(3, 7, SpsRbsp(bad));
  EXPECT_FALSE(sps.ParseNalUnit(refused.data(), Size(refused)));
  EXPECT_FALSE(sps.IsValid());
  EXPECT_EQ(sps.time_scale, 0u);

  H264HdrPictParSet pps;
  const Bytes goodPps = Pps();
  ASSERT_TRUE(pps.Parse(goodPps.data(), Size(goodPps)));
  const Bytes cut = NalUnit(3, 8, Bytes{0x80});
  EXPECT_FALSE(pps.ParseNalUnit(cut.data(), 1));
  EXPECT_FALSE(pps.IsValid());
}

// A failed parse is remembered by the bytes it loaded: the same unit again
// fails with the same fields, while a unit that only shares a prefix (a
// longer one after a cut, another SPS) is parsed afresh.
TEST(H264Headers, RepeatedRejectedSpsFailsAlikeAndOthersParseAnew) {
  SpsFields bad;
  bad.log2MaxPocLsbMinus4 = 20;
  bad.vui = true;  // bytes behind the failing field
  const Bytes refused = NalUnit(1, 7, SpsRbsp(bad));
  const Bytes refusedAnnexB = AnnexB(refused);
  H264HdrSeqParSet fresh;
  ASSERT_FALSE(fresh.ParseNalUnit(refused.data(), Size(refused)));
  const auto expectAsFresh = [&fresh](const H264HdrSeqParSet& sps) {
    EXPECT_FALSE(sps.IsValid());
    EXPECT_EQ(sps.startCodeLength, fresh.startCodeLength);
    EXPECT_EQ(sps.nal_ref_idc, fresh.nal_ref_idc);
    EXPECT_EQ(sps.nal_unit_type, fresh.nal_unit_type);
    EXPECT_EQ(sps.profile_idc, fresh.profile_idc);
    EXPECT_EQ(sps.chroma_format_idc, fresh.chroma_format_idc);
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, fresh.log2_max_pic_order_cnt_lsb_minus4);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, fresh.pic_width_in_mbs_minus1);
    EXPECT_EQ(sps.time_scale, fresh.time_scale);
  };

  H264HdrSeqParSet sps;
  const Bytes good = Sps();
  const Bytes otherPps = Pps();
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(sps.ParseNalUnit(refused.data(), Size(refused))) << round;
    expectAsFresh(sps);
    // From a start code too, after a unit of another type in between.
    EXPECT_FALSE(sps.Parse(otherPps.data(), Size(otherPps)));
    EXPECT_FALSE(sps.Parse(refusedAnnexB.data(), Size(refusedAnnexB))) << round;
    expectAsFresh(sps);
    EXPECT_FALSE(sps.Parse(otherPps.data(), Size(otherPps)));
    EXPECT_FALSE(sps.ParseNalUnit(refused.data(), Size(refused))) << round;
    expectAsFresh(sps);
  }
  ASSERT_TRUE(sps.Parse(good.data(), Size(good)));
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 0u);

  // A unit cut short fails at its end; the whole unit behind the same bytes
  // still parses, and so does each longer cut that reaches a decision.
  SpsFields vui;
  vui.vui = true;
  vui.padTo = 0;
  const Bytes whole = NalUnit(3, 7, SpsRbsp(vui));
  for (size_t cut = 1; cut + 1 < whole.size(); ++cut) {
    EXPECT_FALSE(sps.ParseNalUnit(whole.data(), static_cast<uint32_t>(cut))) << cut;
    EXPECT_TRUE(sps.ParseNalUnit(whole.data(), Size(whole))) << cut;
    EXPECT_FALSE(sps.ParseNalUnit(whole.data(), static_cast<uint32_t>(cut))) << cut;
    EXPECT_FALSE(sps.ParseNalUnit(whole.data(), static_cast<uint32_t>(cut))) << cut;
    EXPECT_TRUE(sps.ParseNalUnit(whole.data(), Size(whole))) << cut;
  }
  // A copy of an object that rejected a unit rejects it alike.
  ASSERT_FALSE(sps.ParseNalUnit(refused.data(), Size(refused)));
  H264HdrSeqParSet copy = sps;
  EXPECT_FALSE(copy.ParseNalUnit(refused.data(), Size(refused)));
  expectAsFresh(copy);
  EXPECT_TRUE(copy.ParseNalUnit(good.data() + 4, Size(good) - 4));
}

TEST(H264Headers, SampleAspectRatiosFromTheTable) {
  struct Case {
    uint32_t idc, width, height;
  };
  for (Case c :
       {Case{0, 0, 0}, {1, 1, 1}, {2, 12, 11}, {13, 160, 99}, {14, 0, 0}, {16, 0, 0}, {255, 64, 45}}) {
    SpsFields f;
    f.vui = true;
    f.aspectRatioIdc = c.idc;
    f.sarWidth = 64;
    f.sarHeight = 45;
    const H264HdrSeqParSet sps = ParsedSps(f);
    EXPECT_EQ(sps.sar_width, c.width) << c.idc;
    EXPECT_EQ(sps.sar_height, c.height) << c.idc;
  }
}

TEST(H264Headers, FrameDurations) {
  struct Case {
    bool vui;
    uint32_t tick, scale;
    uint64_t heightMinus1;
    bool frameMbsOnly;
    uint32_t duration;
  };
  const Case cases[] = {
      {true, 1001, 30000, 35, true, 667333},   {true, 1001, 60000, 35, true, 333666},
      {true, 1, 50, 67, true, 400000},         {false, 0, 0, 67, true, 333333},
      {false, 0, 0, 35, true, 400000},         {false, 0, 0, 17, false, 400000},
      {true, 1, 0, 35, true, 400000},          {true, 0xFFFFFFFF, 1, 67, true, 333333},  // would wrap
      {true, 1, 0xFFFFFFFF, 17, true, 400000},                                           // rounds to 0
  };
  for (const Case& c : cases) {
    SpsFields f;
    f.vui = c.vui;
    f.numUnitsInTick = c.tick;
    f.timeScale = c.scale;
    f.heightMapUnitsMinus1 = c.heightMinus1;
    f.frameMbsOnly = c.frameMbsOnly;
    EXPECT_EQ(ParsedSps(f).GetFrameDuration(), c.duration) << c.tick << "/" << c.scale;
  }
  EXPECT_EQ(H264HdrSeqParSet().GetFrameDuration(), 333333u);
}

TEST(H264Headers, ScalingLists) {
  SpsFields f;
  f.scalingDeltas.resize(8);
  f.scalingDeltas[0] = {-8};                                     // nextScale 0 at once: the default matrix
  for (int j = 0; j < 16; ++j) f.scalingDeltas[1].push_back(1);  // 9, 10, ... 24
  f.scalingDeltas[2] = {8, -16};                                 // 16, then 0: 16 repeats
  f.scalingDeltas[3] = {-1000, 1, -33};  // (8 - 1000) mod 256 = 32, then 33 to the end
  f.scalingDeltas[6] = {4, 0, -12};      // 12, 12, 0: 12 repeats
  const H264HdrSeqParSet sps = ParsedSps(f);
  EXPECT_EQ(sps.seq_scaling_matrix_present_flag, 1);
  EXPECT_EQ(sps.useDefaultScalingMatrixFlag[0], 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sps.ScalingList4x4[0][i], 8);
  // Values in scan order land column by column: the third goes to element 1.
  const int scan[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps.ScalingList4x4[1][scan[j]], 9 + j);
  EXPECT_EQ(sps.useDefaultScalingMatrixFlag[1], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sps.ScalingList4x4[2][i], 16);
  EXPECT_EQ(sps.ScalingList4x4[3][0], 32);
  EXPECT_EQ(sps.ScalingList4x4[3][15], 33);
  EXPECT_EQ(sps.seq_scaling_list_present_flag[4], 0);
  EXPECT_EQ(sps.ScalingList4x4[4][0], 0);
  EXPECT_EQ(sps.ScalingList8x8[0][0], 12);
  EXPECT_EQ(sps.ScalingList8x8[0][63], 12);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 0u);
}

TEST(H264Headers, LaterHighProfilesReadChromaFormatAndTwelveListsFor444) {
  SpsFields f;
  f.profile = 244;
  f.chromaFormat = 3;
  f.scalingDeltas.resize(12);
  f.scalingDeltas[11] = {-8};
  f.log2MaxFrameNumMinus4 = 3;
  const H264HdrSeqParSet sps = ParsedSps(f);
  EXPECT_EQ(sps.chroma_format_idc, 3u);
  EXPECT_EQ(sps.useDefaultScalingMatrixFlag[11], 1);
  EXPECT_EQ(sps.log2_max_frame_num_minus4, 3u);
  EXPECT_EQ(sps.pic_width_in_mbs_minus1, 44u);
}

TEST(H264Headers, PictureParameterSetFieldsAndSliceGroups) {
  H264HdrPictParSet pps;
  const auto parses = [&](const PpsFields& f) {
    const Bytes bytes = Pps(f);
    return pps.Parse(bytes.data(), Size(bytes));
  };
  PpsFields f;
  f.id = 7;
  f.picOrderPresent = true;
  f.redundantPicCnt = true;
  ASSERT_TRUE(parses(f));
  EXPECT_EQ(pps.pic_parameter_set_id, 7u);
  EXPECT_EQ(pps.entropy_coding_mode_flag, 1);
  EXPECT_EQ(pps.pic_order_present_flag, 1);
  EXPECT_EQ(pps.num_ref_idx_l0_active_minus1, 2u);
  EXPECT_EQ(pps.weighted_pred_flag, 1);
  EXPECT_EQ(pps.weighted_bipred_idc, 2);
  EXPECT_EQ(pps.pic_init_qp_minus26, -3);
  EXPECT_EQ(pps.chroma_qp_index_offset, -2);
  EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
  EXPECT_EQ(pps.redundant_pic_cnt_present_flag, 1);

  for (uint64_t mapType : {0, 2, 3, 4, 5, 6}) {
    PpsFields groups;
    groups.sliceGroupsMinus1 = 3;
    groups.mapType = mapType;
    groups.picSizeInMapUnitsMinus1 = 98;
    ASSERT_TRUE(parses(groups)) << mapType;
    EXPECT_EQ(pps.slice_group_map_type, mapType);
    EXPECT_EQ(pps.pic_init_qp_minus26, -3) << mapType;
    EXPECT_EQ(pps.redundant_pic_cnt_present_flag, 0) << mapType;
  }
  EXPECT_EQ(pps.pic_size_in_map_units_minus1, 98u);
  PpsFields bad;
  bad.sliceGroupsMinus1 = 8;
  EXPECT_FALSE(parses(bad));
  bad.sliceGroupsMinus1 = 7;
  bad.mapType = 7;
  EXPECT_FALSE(parses(bad));
  // Type 6 with more slice_group_id bits announced than the data holds.
  bad.mapType = 6;
  bad.picSizeInMapUnitsMinus1 = 0xFFFFFFF0u;
  EXPECT_FALSE(parses(bad));
  bad.sliceGroupsMinus1 = 0xFFFFFFFFu;
  EXPECT_FALSE(parses(bad));
}

}  // namespace
