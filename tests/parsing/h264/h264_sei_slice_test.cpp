// H.264 SEI messages, slice headers and the picture state on hand-written
// NAL units: buffering period and picture timing with every pic_struct, the
// 512-byte work area, slice fields, picture order counts of the three types,
// field pairing, and arithmetic on extreme stream values.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/h264/h264_sei.h"
#include "parsing/elementary/h264/h264_slice.h"
#include "tests/parsing/h264/nal_writer.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using namespace test_h264;
using SPL_H264::H264HdrPictParSet;
using SPL_H264::H264HdrSEI;
using SPL_H264::H264HdrSeqParSet;
using SPL_H264::H264HdrSlice;
using SPL_H264::H264StateSlices;

H264HdrSeqParSet MakeSps(const SpsFields& f) {
  H264HdrSeqParSet sps;
  const Bytes bytes = Sps(f);
  EXPECT_TRUE(sps.Parse(bytes.data(), Size(bytes)));
  return sps;
}

H264HdrPictParSet MakePps(const PpsFields& f) {
  H264HdrPictParSet pps;
  const Bytes bytes = Pps(f);
  EXPECT_TRUE(pps.Parse(bytes.data(), Size(bytes)));
  return pps;
}

struct Message {
  uint32_t type;
  Bytes payload;
};

// An SEI NAL unit in Annex-B form; sizeOverride replaces a message's size.
Bytes SeiUnit(const std::vector<Message>& messages, int64_t sizeOverride = -1) {
  Bytes rbsp;
  const auto number = [&rbsp](uint64_t value) {
    for (; value >= 255; value -= 255) rbsp.push_back(0xFF);
    rbsp.push_back(static_cast<uint8_t>(value));
  };
  for (const Message& m : messages) {
    number(m.type);
    number(sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : m.payload.size());
    rbsp.insert(rbsp.end(), m.payload.begin(), m.payload.end());
  }
  rbsp.push_back(0x80);
  return AnnexB(NalUnit(0, 6, rbsp));
}

// A picture timing payload with clock timestamps for the given pic_struct.
Bytes PictureTiming(uint32_t picStruct, bool delays, uint32_t delayBits, uint32_t timeOffsetLength) {
  NalWriter w;
  if (delays) w.U(delayBits, 1234).U(delayBits, 56);
  w.U(4, picStruct);
  const int counts[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  for (int i = 0; i < counts[picStruct]; ++i) {
    w.Flag(true).U(2, 1).Flag(false).U(5, 4).Flag(i == 0).Flag(false).Flag(false).U(8, 20 + i);
    if (i == 0) {
      w.U(6, 59).U(6, 58).U(5, 23);
    } else {
      w.Flag(true).U(6, 30 + i).Flag(true).U(6, 2).Flag(false);
    }
    if (timeOffsetLength) w.U(timeOffsetLength, 777);
  }
  return w.Rbsp();
}

TEST(H264Sei, BufferingPeriodAndMessageList) {
  SpsFields f;
  f.vui = true;
  f.nalHrd = true;
  f.cpbCntMinus1 = 1;
  const H264HdrSeqParSet sps = MakeSps(f);
  // initial delay lengths: 24 bits each, two CPBs.
  const Bytes period = NalWriter().UE(0).U(24, 90000).U(24, 100).U(24, 45000).U(24, 7).Rbsp();
  H264HdrSEI sei;
  const Bytes unit = SeiUnit({{0, period}});
  ASSERT_TRUE(sei.ParseWith(unit.data(), Size(unit), sps));
  EXPECT_EQ(sei.payloadTypes, std::vector<uint32_t>{0});
  ASSERT_EQ(sei.bufferingPeriod.valid, 1);
  EXPECT_EQ(sei.bufferingPeriod.nalCpbCount, 2u);
  EXPECT_EQ(sei.bufferingPeriod.nal_initial_cpb_removal_delay[0], 90000u);
  EXPECT_EQ(sei.bufferingPeriod.nal_initial_cpb_removal_delay_offset[0], 100u);
  EXPECT_EQ(sei.bufferingPeriod.nal_initial_cpb_removal_delay[1], 45000u);
  EXPECT_EQ(sei.bufferingPeriod.vclCpbCount, 0u);
  EXPECT_EQ(sei.startCodeLength, 4);

  // User data, then picture timing: both listed, in order.
  f.picStruct = true;
  const H264HdrSeqParSet withPicStruct = MakeSps(f);
  const Bytes both = SeiUnit({{5, Bytes(40, 0xAB)}, {1, PictureTiming(0, true, 24, 24)}});
  ASSERT_TRUE(sei.ParseWith(both.data(), Size(both), withPicStruct));
  EXPECT_EQ(sei.payloadTypes, (std::vector<uint32_t>{5, 1}));
  EXPECT_TRUE(sei.HasPayloadType(1));
  EXPECT_FALSE(sei.HasPayloadType(0));
  EXPECT_EQ(sei.pictureTiming.cpb_removal_delay, 1234u);
  EXPECT_EQ(sei.pictureTiming.dpb_output_delay, 56u);
  EXPECT_EQ(sei.bufferingPeriod.valid, 0);

  // An SPS that is not valid, or the wrong NAL type, refuses the SEI.
  EXPECT_FALSE(sei.ParseWith(unit.data(), Size(unit), H264HdrSeqParSet()));
  const Bytes slice = AnnexB(SliceNal({}));
  EXPECT_FALSE(sei.ParseWith(slice.data(), Size(slice), sps));
  EXPECT_FALSE(sei.Parse(unit.data(), Size(unit)));
}

TEST(H264Sei, PictureTimingForEveryPicStruct) {
  SpsFields f;
  f.vui = true;
  f.nalHrd = true;
  f.picStruct = true;
  f.cpbRemovalDelayLengthMinus1 = 15;
  f.dpbOutputDelayLengthMinus1 = 15;
  f.timeOffsetLength = 10;
  const H264HdrSeqParSet sps = MakeSps(f);
  const int counts[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  const float factors[9] = {1, 1, 1, 1, 1, 1.5f, 1.5f, 2, 3};
  for (uint32_t picStruct = 0; picStruct < 9; ++picStruct) {
    H264HdrSEI sei;
    const Bytes unit = SeiUnit({{1, PictureTiming(picStruct, true, 16, 10)}});
    ASSERT_TRUE(sei.ParseWith(unit.data(), Size(unit), sps)) << picStruct;
    const auto& timing = sei.pictureTiming;
    ASSERT_EQ(timing.valid, 1) << picStruct;
    EXPECT_EQ(timing.pic_struct, picStruct);
    EXPECT_EQ(timing.clockTimestampCount, counts[picStruct]);
    EXPECT_EQ(timing.durationFactor, factors[picStruct]);
    EXPECT_EQ(timing.cpb_removal_delay, 1234u);
    const auto& full = timing.clockTimestamps[0];
    EXPECT_EQ(full.full_timestamp_flag, 1);
    EXPECT_EQ(full.ct_type, 1);
    EXPECT_EQ(full.counting_type, 4);
    EXPECT_EQ(full.n_frames, 20);
    EXPECT_EQ(full.seconds_value, 59);
    EXPECT_EQ(full.minutes_value, 58);
    EXPECT_EQ(full.hours_value, 23);
    EXPECT_EQ(full.time_offset, 777u);
    if (counts[picStruct] > 1) {
      const auto& partial = timing.clockTimestamps[counts[picStruct] - 1];
      EXPECT_EQ(partial.seconds_flag, 1);
      EXPECT_EQ(partial.seconds_value, 30 + counts[picStruct] - 1);
      EXPECT_EQ(partial.minutes_flag, 1);
      EXPECT_EQ(partial.minutes_value, 2);
      EXPECT_EQ(partial.hours_flag, 0);
      EXPECT_EQ(partial.time_offset, 777u);
    }
    EXPECT_EQ(sei.payloadTypes, std::vector<uint32_t>{1});
  }
  // Reserved pic_struct values: the message is not kept or listed.
  H264HdrSEI sei;
  const Bytes reserved = SeiUnit({{1, NalWriter().U(16, 1).U(16, 2).U(4, 9).Rbsp()}});
  ASSERT_TRUE(sei.ParseWith(reserved.data(), Size(reserved), sps));
  EXPECT_TRUE(sei.payloadTypes.empty());
  EXPECT_EQ(sei.pictureTiming.valid, 0);

  // Without HRD the time offset is 24 bits long; without pic_struct the
  // picture lasts one frame period.
  SpsFields noHrd;
  noHrd.vui = true;
  noHrd.picStruct = true;
  const Bytes noDelays = SeiUnit({{1, PictureTiming(3, false, 0, 24)}});
  ASSERT_TRUE(sei.ParseWith(noDelays.data(), Size(noDelays), MakeSps(noHrd)));
  EXPECT_EQ(sei.pictureTiming.clockTimestamps[1].time_offset, 777u);
  EXPECT_EQ(sei.pictureTiming.cpb_removal_delay, 0u);
  SpsFields plain;
  plain.vui = true;
  const Bytes empty = SeiUnit({{1, Bytes{0x80}}});
  ASSERT_TRUE(sei.ParseWith(empty.data(), Size(empty), MakeSps(plain)));
  EXPECT_EQ(sei.pictureTiming.valid, 1);
  EXPECT_EQ(sei.pictureTiming.durationFactor, 1.0f);
  EXPECT_EQ(sei.pictureTiming.clockTimestampCount, 0);
  // No timing information in the SPS: picture timing is skipped.
  plain.timing = false;
  ASSERT_TRUE(sei.ParseWith(empty.data(), Size(empty), MakeSps(plain)));
  EXPECT_TRUE(sei.payloadTypes.empty());
}

TEST(H264Sei, SizesAndTheWorkArea) {
  SpsFields f;
  f.vui = true;
  const H264HdrSeqParSet sps = MakeSps(f);
  const Bytes timing = Bytes{0x80};
  H264HdrSEI sei;
  // A zero size fails the SEI, even after good messages.
  Bytes zero = SeiUnit({{5, Bytes(20, 1)}, {1, timing}});
  zero[5 + 20 + 2 + 1] = 0;  // the second message's size byte
  EXPECT_FALSE(sei.ParseWith(zero.data(), Size(zero), sps));
  EXPECT_FALSE(sei.IsValid());
  EXPECT_TRUE(sei.payloadTypes.empty());

  // A message that runs past the first 512 bytes ends the parse cleanly,
  // with the messages before it (as ffmpeg's x264 streams begin).
  const Bytes bigFirst = SeiUnit({{5, Bytes(700, 0x41)}, {1, timing}});
  ASSERT_TRUE(sei.ParseWith(bigFirst.data(), Size(bigFirst), sps));
  EXPECT_TRUE(sei.payloadTypes.empty());
  const Bytes crossing = SeiUnit({{1, timing}, {5, Bytes(400, 0x41)}, {6, Bytes(200, 0x41)}});
  ASSERT_TRUE(sei.ParseWith(crossing.data(), Size(crossing), sps));
  EXPECT_EQ(sei.payloadTypes, (std::vector<uint32_t>{1, 5}));
  // A size larger than all the data given: the same.
  const Bytes overlong = SeiUnit({{1, timing}, {5, Bytes(10, 0x41)}}, -1);
  Bytes cut(overlong.begin(), overlong.end() - 4);
  ASSERT_TRUE(sei.ParseWith(cut.data(), Size(cut), sps));
  EXPECT_EQ(sei.payloadTypes, std::vector<uint32_t>{1});
  // Headers only, or nothing after the NAL header byte.
  const Bytes bare = {0, 0, 1, 0x06};
  ASSERT_TRUE(sei.ParseWith(bare.data(), Size(bare), sps));
  EXPECT_TRUE(sei.payloadTypes.empty());

  // Escapes are taken out before the messages are read.
  SpsFields hrd = f;
  hrd.nalHrd = true;
  const Bytes period = NalWriter().UE(0).U(24, 0).U(24, 1).Rbsp();  // 80 00 00 00 00 00 01 80
  const Bytes escaped = SeiUnit({{0, period}, {4, Bytes{0, 0, 2}}});
  ASSERT_TRUE(sei.ParseWith(escaped.data(), Size(escaped), MakeSps(hrd)));
  EXPECT_EQ(sei.bufferingPeriod.nal_initial_cpb_removal_delay_offset[0], 1u);
  EXPECT_EQ(sei.payloadTypes, (std::vector<uint32_t>{0, 4}));

  // Every cut of a unit parses or fails without reading past it.
  const Bytes whole = SeiUnit({{0, period}, {5, Bytes(30, 9)}, {1, timing}});
  for (size_t end = 0; end <= whole.size(); ++end) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(end));
    sei.ParseWith(part.data(), Size(part), MakeSps(hrd));
  }
}

TEST(H264Sei, CopyUnescapedStopsAfterAStartCodePrefix) {
  const Bytes src = {0x11, 0, 0, 3, 0, 0, 0, 3, 1, 0x22, 0, 0, 1, 0x65, 0x88};
  uint8_t dst[32] = {};
  ASSERT_EQ(SPL_H264::h264_copy_unescaped(src.data(), Size(src), dst), 11u);
  EXPECT_EQ(Bytes(dst, dst + 11), (Bytes{0x11, 0, 0, 0, 0, 0, 1, 0x22, 0, 0, 1}));
  EXPECT_EQ(SPL_H264::h264_copy_unescaped(src.data(), 4, dst), 3u);
}

TEST(H264Slice, FieldsUnderEveryParameterSet) {
  SpsFields spsFields;
  spsFields.log2MaxFrameNumMinus4 = 2;
  spsFields.log2MaxPocLsbMinus4 = 3;
  spsFields.frameMbsOnly = false;
  PpsFields ppsFields;
  ppsFields.picOrderPresent = true;
  ppsFields.redundantPicCnt = true;
  const H264HdrSeqParSet sps = MakeSps(spsFields);
  const H264HdrPictParSet pps = MakePps(ppsFields);

  SliceFields s;
  s.nalType = 5;
  s.refIdc = 3;
  s.firstMb = 396;
  s.sliceType = 6;
  s.frameNum = 37;
  s.idrPicId = 9;
  s.pocLsb = 101;
  s.deltaBottom = -3;
  s.redundantPicCnt = 2;
  H264HdrSlice slice;
  const Bytes unit = AnnexB(SliceNal(s, spsFields, ppsFields), false);
  ASSERT_TRUE(slice.ParseWith(unit.data(), Size(unit), sps, pps));
  EXPECT_EQ(slice.startCodeLength, 3);
  EXPECT_EQ(slice.nal_ref_idc, 3);
  EXPECT_EQ(slice.first_mb_in_slice, 396u);
  EXPECT_EQ(slice.slice_type, 6);
  EXPECT_EQ(slice.frame_num, 37u);
  EXPECT_EQ(slice.field_pic_flag, 0);
  EXPECT_EQ(slice.idr_pic_id, 9u);
  EXPECT_EQ(slice.pic_order_cnt_lsb, 101u);
  EXPECT_EQ(slice.delta_pic_order_cnt_bottom, -3);
  EXPECT_EQ(slice.redundant_pic_cnt, 2u);
  EXPECT_EQ(slice.direct_spatial_mv_pred_flag, 1);
  EXPECT_EQ(slice.num_ref_idx_active_override_flag, 1);
  EXPECT_EQ(slice.num_ref_idx_l0_active_minus1, 3u);
  EXPECT_EQ(slice.num_ref_idx_l1_active_minus1, 1u);
  EXPECT_TRUE(slice.IsBiPredicted());
  EXPECT_TRUE(slice.IsIdrOrIntra());
  EXPECT_FALSE(slice.IsIntra());

  // A bottom field: no bottom delta; POC type 1 reads its deltas.
  s = SliceFields();
  s.field = s.bottom = true;
  s.sliceType = 2;
  s.pocLsb = 5;
  ASSERT_TRUE(slice.ParseNalUnit(SliceNal(s, spsFields, ppsFields).data(),
                                 Size(SliceNal(s, spsFields, ppsFields)), sps, pps));
  EXPECT_EQ(slice.field_pic_flag, 1);
  EXPECT_EQ(slice.bottom_field_flag, 1);
  EXPECT_EQ(slice.pic_order_cnt_lsb, 5u);
  EXPECT_TRUE(slice.IsIntra());
  SpsFields type1;
  type1.pocType = 1;
  type1.offsetsForRefFrame = {2};
  s = SliceFields();
  s.delta0 = -7;
  s.delta1 = 4;
  const Bytes nal1 = SliceNal(s, type1, ppsFields);
  ASSERT_TRUE(slice.ParseNalUnit(nal1.data(), Size(nal1), MakeSps(type1), pps));
  EXPECT_EQ(slice.delta_pic_order_cnt[0], -7);
  EXPECT_EQ(slice.delta_pic_order_cnt[1], 4);
}

TEST(H264Slice, RefusedInputs) {
  const H264HdrSeqParSet sps = MakeSps({});
  const H264HdrPictParSet pps = MakePps({});
  H264HdrSlice slice;
  SliceFields s;
  s.padTo = 0;
  const Bytes shortUnit = AnnexB(SliceNal(s));
  // A short slice at the end of a stream parses as it stands.
  ASSERT_LT(shortUnit.size(), 68u);
  EXPECT_TRUE(slice.ParseWith(shortUnit.data(), Size(shortUnit), sps, pps));
  EXPECT_TRUE(slice.ParseNalUnit(shortUnit.data() + 4, Size(shortUnit) - 4, sps, pps));
  const Bytes padded = test_parsing::Padded(shortUnit, 68, 0x5A);
  EXPECT_TRUE(slice.ParseWith(padded.data(), Size(padded), sps, pps));
  EXPECT_FALSE(slice.ParseWith(padded.data(), Size(padded), H264HdrSeqParSet(), pps));
  EXPECT_FALSE(slice.ParseWith(padded.data(), Size(padded), sps, H264HdrPictParSet()));
  EXPECT_FALSE(slice.Parse(padded.data(), Size(padded)));

  for (uint64_t type : {10, 11, 255, 256}) {
    s = SliceFields();
    s.sliceType = type;
    const Bytes unit = AnnexB(SliceNal(s));
    EXPECT_EQ(slice.ParseWith(unit.data(), Size(unit), sps, pps), type == 10) << type;
  }
  // Other NAL types, the forbidden bit.
  s = SliceFields();
  Bytes unit = AnnexB(SliceNal(s));
  unit[4] = 0x66;
  EXPECT_FALSE(slice.ParseWith(unit.data(), Size(unit), sps, pps));
  unit[4] = 0xC1;
  EXPECT_FALSE(slice.ParseWith(unit.data(), Size(unit), sps, pps));
  // A direct parse cut short fails and leaves the header invalid.
  const Bytes nal = SliceNal(s);
  ASSERT_TRUE(slice.ParseNalUnit(nal.data(), Size(nal), sps, pps));
  EXPECT_FALSE(slice.ParseNalUnit(nal.data(), 2, sps, pps));
  EXPECT_FALSE(slice.IsValid());
}

// Feeds slices through the state; returns the running POC after each and
// whether it began a new picture.
struct Fed {
  std::vector<int32_t> pocs;
  std::vector<bool> newPictures;
};
Fed Feed(const SpsFields& spsFields, const std::vector<SliceFields>& slices,
         const PpsFields& ppsFields = {}) {
  const H264HdrSeqParSet sps = MakeSps(spsFields);
  const H264HdrPictParSet pps = MakePps(ppsFields);
  H264StateSlices state;
  Fed fed;
  for (const SliceFields& s : slices) {
    H264HdrSlice slice;
    const Bytes nal = SliceNal(s, spsFields, ppsFields);
    EXPECT_TRUE(slice.ParseNalUnit(nal.data(), Size(nal), sps, pps));
    state.Update(slice, sps);
    fed.pocs.push_back(state.GetPictureOrderCount());
    fed.newPictures.push_back(state.IsNewPicture());
  }
  return fed;
}

SliceFields Frame(uint64_t frameNum, uint64_t lsb, uint8_t refIdc = 2, uint8_t nalType = 1) {
  SliceFields s;
  s.frameNum = frameNum;
  s.pocLsb = lsb;
  s.refIdc = refIdc;
  s.nalType = nalType;
  return s;
}

TEST(H264StateSlices, PocType0WrapsAndIdrs) {
  SpsFields f;  // MaxPicOrderCntLsb 16
  const Fed fed =
      Feed(f, {Frame(0, 0, 3, 5), Frame(1, 4), Frame(2, 8), Frame(3, 12), Frame(4, 0), Frame(5, 4)});
  EXPECT_EQ(fed.pocs, (std::vector<int32_t>{0, 4, 8, 12, 16, 20}));
  EXPECT_EQ(fed.newPictures, std::vector<bool>(6, true));
  // An IDR counts from its own lsb (8.2.1.1: only the previous values are 0).
  EXPECT_EQ(Feed(f, {Frame(0, 6, 3, 5)}).pocs, std::vector<int32_t>{6});
  // Slices of one picture; the second IDR with another idr_pic_id is new.
  SliceFields second = Frame(0, 0, 3, 5);
  second.firstMb = 10;
  SliceFields nextIdr = Frame(0, 0, 3, 5);
  nextIdr.idrPicId = 1;
  EXPECT_EQ(Feed(f, {Frame(0, 0, 3, 5), second, nextIdr}).newPictures,
            (std::vector<bool>{true, false, true}));
  // B pictures (non-reference) show between their references.
  const Fed reordered = Feed(f, {Frame(0, 0, 3, 5), Frame(1, 6), Frame(2, 2, 0), Frame(2, 4, 0)});
  EXPECT_EQ(reordered.pocs, (std::vector<int32_t>{0, 6, 2, 4}));
}

// Legal jumps of more than half the lsb range between pictures are no
// wraps: only PicOrderCntMsb (type 0) and FrameNumOffset (types 1 and 2)
// carry the count on.
TEST(H264StateSlices, LargeStepsAreNoWraps) {
  SpsFields type0;  // MaxPicOrderCntLsb 16, three B pictures between references
  const Fed bFrames =
      Feed(type0, {Frame(0, 0, 3, 5), Frame(1, 8), Frame(2, 2, 0), Frame(2, 4, 0), Frame(2, 6, 0),
                   Frame(2, 0), Frame(3, 10, 0), Frame(3, 12, 0), Frame(3, 14, 0), Frame(3, 8)});
  EXPECT_EQ(bFrames.pocs, (std::vector<int32_t>{0, 8, 2, 4, 6, 16, 10, 12, 14, 24}));

  SpsFields type1;
  type1.pocType = 1;
  type1.offsetsForRefFrame = {10};
  EXPECT_EQ(Feed(type1, {Frame(0, 0, 3, 5), Frame(1, 0), Frame(2, 0), Frame(3, 0)}).pocs,
            (std::vector<int32_t>{0, 10, 20, 30}));

  SpsFields type2;
  type2.pocType = 2;
  std::vector<SliceFields> type2Frames = {Frame(0, 0, 3, 5)};
  for (uint64_t n = 1; n < 12; ++n) type2Frames.push_back(Frame(n, 0));
  EXPECT_EQ(Feed(type2, type2Frames).pocs.back(), 22);
}

TEST(H264StateSlices, FieldPairs) {
  SpsFields f;
  f.frameMbsOnly = false;
  const auto field = [](uint64_t frameNum, bool bottom, uint64_t lsb, uint8_t nalType = 1) {
    SliceFields s = Frame(frameNum, lsb, 2, nalType);
    s.field = true;
    s.bottom = bottom;
    return s;
  };
  // Top then bottom with one frame_num make one picture (the second field
  // of an IDR is not IDR); a second slice of the bottom field is no new
  // picture either; nor a top field after it with another POC.
  SliceFields bottomSecondSlice = field(0, true, 1);
  bottomSecondSlice.firstMb = 20;
  const Fed fed = Feed(f, {field(0, false, 0, 5), field(0, true, 1), bottomSecondSlice, field(1, false, 4),
                           field(1, true, 5), field(2, true, 9), field(2, false, 8), field(2, false, 12)});
  EXPECT_EQ(fed.newPictures, (std::vector<bool>{true, false, false, true, false, true, false, true}));
  EXPECT_EQ(fed.pocs, (std::vector<int32_t>{0, 1, 1, 4, 5, 9, 8, 12}));

  // The same structure with POC type 1 and field offsets.
  SpsFields type1 = f;
  type1.pocType = 1;
  type1.offsetForTopToBottomField = 1;
  type1.offsetsForRefFrame = {4};
  const Fed fields1 =
      Feed(type1, {field(0, false, 0, 5), field(0, true, 0), field(1, false, 0), field(1, true, 0)});
  EXPECT_EQ(fields1.newPictures, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(fields1.pocs, (std::vector<int32_t>{0, 1, 4, 5}));
}

TEST(H264StateSlices, PocTypes1And2) {
  SpsFields type1;
  type1.pocType = 1;
  type1.offsetForNonRefPic = -1;
  type1.offsetsForRefFrame = {2};
  EXPECT_EQ(Feed(type1, {Frame(0, 0, 3, 5), Frame(1, 0), Frame(2, 0, 0), Frame(2, 0)}).pocs,
            (std::vector<int32_t>{0, 2, 1, 4}));

  SpsFields type2;
  type2.pocType = 2;
  EXPECT_EQ(Feed(type2, {Frame(0, 0, 3, 5), Frame(1, 0), Frame(2, 0), Frame(3, 0, 0)}).pocs,
            (std::vector<int32_t>{0, 2, 4, 5}));
  EXPECT_EQ(Feed(type2, {Frame(0, 0, 3, 5), Frame(1, 0), Frame(2, 0), Frame(3, 0)}).pocs.back(), 6);
  // frame_num wraps at MaxFrameNum (16): the offset carries on.
  std::vector<SliceFields> wrap = {Frame(0, 0, 3, 5)};
  for (uint64_t n = 1; n < 20; ++n) wrap.push_back(Frame(n % 16, 0));
  EXPECT_EQ(Feed(type2, wrap).pocs.back(), 38);
}

TEST(H264StateSlices, ExtremeStreamValuesDoNotOverflow) {
  // Offsets at the ends of their range over a long cycle, and frame_num
  // wrapping many times: the sums wrap instead of overflowing.
  SpsFields type1;
  type1.pocType = 1;
  type1.log2MaxFrameNumMinus4 = 12;
  type1.offsetForNonRefPic = -2147483647;
  type1.offsetForTopToBottomField = 2147483647;
  type1.offsetsForRefFrame.assign(128, 2147483647);
  std::vector<SliceFields> slices = {Frame(0, 0, 3, 5)};
  for (uint64_t n = 1; n < 200; ++n) {
    SliceFields s = Frame((n * 40000) % 65536, 0, n % 3 == 0 ? 0 : 2);
    s.delta0 = n % 2 ? 2147483647 : -2147483647;
    slices.push_back(s);
  }
  EXPECT_EQ(Feed(type1, slices).pocs.size(), 200u);

  // lsb jumps that move PicOrderCntMsb by half the range every time.
  SpsFields type0;
  type0.log2MaxPocLsbMinus4 = 12;
  std::vector<SliceFields> jumps = {Frame(0, 0, 3, 5)};
  for (uint64_t n = 1; n < 3000; ++n) jumps.push_back(Frame(n % 16, (n * 32768) % 65536));
  EXPECT_EQ(Feed(type0, jumps).pocs.size(), 3000u);
}

}  // namespace
