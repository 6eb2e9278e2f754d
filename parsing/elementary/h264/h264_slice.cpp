/*
 * Reads slice headers and follows them in stream order to find picture starts and picture order
 * counts. ParseWith measures the start code and passes the rest to ParseNalUnit, which checks the
 * NAL header byte and lets ReadBody take the fields. H264StateSlices::Update then computes the
 * count for the slice, compares the slice with previous_, and calls StartPicture only if a new
 * frame or field begins. The order counts build on values kept from earlier slices, so skipped or
 * reordered calls change later results.
 */
#include "parsing/elementary/h264/h264_slice.h"

#include <algorithm>

namespace SPL_H264 {
namespace {

bool IsSliceType(uint8_t type) { return type == NalSlice || type == NalIdrSlice; }

// The type-1 sums of 8.2.1.2 wrap like the 32-bit values they stand for.
int64_t AsPoc(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

bool H264HdrSlice::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

bool H264HdrSlice::ParseWith(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps,
                             const H264HdrPictParSet& pps) {
  *this = H264HdrSlice();
  if (!sps.IsValid() || !pps.IsValid()) {
    return false;
  }
  startCodeLength = static_cast<uint8_t>(H264StartCodeLength(data, size));
  if (startCodeLength == 0) {
    return false;
  }
  // ParseNalUnit resets the whole object, startCodeLength included, so the length is held here and
  // put back after it succeeds.
  const uint8_t startCode = startCodeLength;
  if (!ParseNalUnit(data + startCode, size - startCode, sps, pps)) {
    return false;
  }
  startCodeLength = startCode;
  return true;
}

// The SPS and PPS are used without a validity check. After a failure the fields read so far may
// remain, but SetValid has not been called.
bool H264HdrSlice::ParseNalUnit(const uint8_t* nal, uint32_t size, const H264HdrSeqParSet& sps,
                                const H264HdrPictParSet& pps) {
  *this = H264HdrSlice();
  if (!nal || size < 1) {
    return false;
  }
  StoreNalHeader(nal[0]);
  // The top bit of the header byte is the forbidden zero bit. nal_unit_type comes from
  // StoreNalHeader, so that call must precede this test.
  if ((nal[0] & 0x80) != 0 || !IsSliceType(nal_unit_type) || !ReadBody(nal, size, sps, pps)) {
    return false;
  }
  SetValid();
  return true;
}

// Each read starts where the last one ended, so the order of the reads is the syntax order and
// cannot change. Fields the stream omits keep their defaults.
bool H264HdrSlice::ReadBody(const uint8_t* nal, uint32_t size, const H264HdrSeqParSet& sps,
                            const H264HdrPictParSet& pps) {
  H264PayloadReader reader(nal + 1, size - 1);
  first_mb_in_slice = reader.ReadUE();
  const uint32_t type = reader.ReadUE();
  if (type > kMaxSliceType) {
    return false;
  }
  slice_type = static_cast<uint8_t>(type);
  pic_parameter_set_id = reader.ReadUE();
  // The width comes from the SPS: log2_max_frame_num_minus4 of 0 means 4 bits, so frame_num runs
  // from 0 to 15.
  frame_num = reader.ReadBitsChecked(sps.log2_max_frame_num_minus4 + 4);
  if (!sps.frame_mbs_only_flag) {
    field_pic_flag = ReadFlag(reader);
    if (field_pic_flag) {
      bottom_field_flag = ReadFlag(reader);
    }
  }
  if (nal_unit_type == NalIdrSlice) {
    idr_pic_id = reader.ReadUE();
  }
  // Only a frame carries a separate delta for its bottom field; a single field has just its own
  // count.
  const bool bottomDeltas = pps.pic_order_present_flag && !field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb = reader.ReadBitsChecked(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (bottomDeltas) {
      delta_pic_order_cnt_bottom = reader.ReadSE();
    }
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    delta_pic_order_cnt[0] = reader.ReadSE();
    if (bottomDeltas) {
      delta_pic_order_cnt[1] = reader.ReadSE();
    }
  }
  if (pps.redundant_pic_cnt_present_flag) {
    redundant_pic_cnt = reader.ReadUE();
  }
  // This test and the next rely on slice_type, stored above.
  if (IsBiPredicted()) {
    direct_spatial_mv_pred_flag = ReadFlag(reader);
  }
  if (IsPredicted() || IsBiPredicted()) {
    // Without the override both counts stay 0; the defaults of the PPS are not copied in.
    num_ref_idx_active_override_flag = ReadFlag(reader);
    if (num_ref_idx_active_override_flag) {
      num_ref_idx_l0_active_minus1 = reader.ReadUE();
      if (IsBiPredicted()) {
        num_ref_idx_l1_active_minus1 = reader.ReadUE();
      }
    }
  }
  return !reader.IsOverrun();
}

// No frame_num equals -1, so the first field after a reset is taken as a new picture.
void H264StateSlices::Reset() {
  previousFieldFrameNum_ = -1;
  previous_.Reset();
  runningPoc_ = 0;
  newPicture_ = 1;
  topFieldSeen_ = bottomFieldSeen_ = 0;
  picOrderCntMsb_ = prevPicOrderCntLsb_ = prevPicOrderCntMsb_ = prevFrameNum_ = 0;
  topFieldOrderCnt_ = bottomFieldOrderCnt_ = picturePoc_ = 0;
  frameNumOffset_ = prevFrameNumOffset_ = 0;
}

// A header that is not valid counts as a change, which makes the first slice after a reset start a
// picture. first_mb_in_slice plays no part.
bool H264StateSlices::IsFirstSliceOfPicture(const H264HdrSlice& previous, const H264HdrSlice& current,
                                            const H264HdrSeqParSet& sps) {
  if (!previous.IsValid() || !current.IsValid() || !sps.IsValid()) {
    return true;
  }
  // For nal_ref_idc only the step between zero and non-zero matters: 1 against 2 is no change, 0
  // against 1 is.
  if (previous.IsIdr() != current.IsIdr() || (previous.nal_ref_idc == 0) != (current.nal_ref_idc == 0)) {
    return true;
  }
  // Tells apart two IDR pictures in a row, whose other fields may be equal.
  if (previous.IsIdr() && current.IsIdr() && previous.idr_pic_id != current.idr_pic_id) {
    return true;
  }
  if (previous.pic_parameter_set_id != current.pic_parameter_set_id ||
      previous.frame_num != current.frame_num || previous.field_pic_flag != current.field_pic_flag) {
    return true;
  }
  // field_pic_flag is known to be equal in both headers by now.
  if (current.field_pic_flag && previous.bottom_field_flag != current.bottom_field_flag) {
    return true;
  }
  if (sps.pic_order_cnt_type == 0) {
    return previous.pic_order_cnt_lsb != current.pic_order_cnt_lsb ||
           previous.delta_pic_order_cnt_bottom != current.delta_pic_order_cnt_bottom;
  }
  if (sps.pic_order_cnt_type == 1) {
    return previous.delta_pic_order_cnt[0] != current.delta_pic_order_cnt[0] ||
           previous.delta_pic_order_cnt[1] != current.delta_pic_order_cnt[1];
  }
  // POC type 2 has no order count fields in the slice header, so nothing is left to compare.
  return false;
}

// A frame_num lower than the previous one is taken as a wrap. With maxFrameNum 16, going from 15
// to 0 adds 16 to the offset.
int64_t H264StateSlices::NextFrameNumOffset(const H264HdrSlice& slice, int64_t maxFrameNum) const {
  if (slice.IsIdr()) {
    return 0;
  }
  return slice.frame_num < prevFrameNum_ ? prevFrameNumOffset_ + maxFrameNum : prevFrameNumOffset_;
}

// ITU-T H.264 8.2.1.1.
void H264StateSlices::ComputeType0(const H264HdrSlice& slice, int64_t maxLsb) {
  const int64_t lsb = slice.pic_order_cnt_lsb;
  if (slice.IsIdr()) {
    prevPicOrderCntMsb_ = prevPicOrderCntLsb_ = 0;
  }
  // A jump of half the range or more is read as a wrap. With maxLsb 16, an lsb of 2 after 14
  // differs by 12, so the high part grows by 16 and the count goes from 14 to 18.
  if (lsb < prevPicOrderCntLsb_ && prevPicOrderCntLsb_ - lsb >= maxLsb / 2) {
    picOrderCntMsb_ = prevPicOrderCntMsb_ + maxLsb;
  } else if (lsb > prevPicOrderCntLsb_ && lsb - prevPicOrderCntLsb_ > maxLsb / 2) {
    // The reverse case: an lsb of 14 after 2 belongs to the cycle before, so a high part of 16
    // drops to 0.
    picOrderCntMsb_ = prevPicOrderCntMsb_ - maxLsb;
  } else {
    picOrderCntMsb_ = prevPicOrderCntMsb_;
  }
  if (!slice.field_pic_flag) {
    topFieldOrderCnt_ = picOrderCntMsb_ + lsb;
    bottomFieldOrderCnt_ = topFieldOrderCnt_ + slice.delta_pic_order_cnt_bottom;
    picturePoc_ = std::min(topFieldOrderCnt_, bottomFieldOrderCnt_);
  } else if (!slice.bottom_field_flag) {
    picturePoc_ = topFieldOrderCnt_ = picOrderCntMsb_ + lsb;
  } else {
    picturePoc_ = bottomFieldOrderCnt_ = picOrderCntMsb_ + lsb;
  }
  prevFrameNum_ = slice.frame_num;
  // Only reference pictures become the base for the next lsb comparison. Further slices of the
  // same picture then find an equal lsb and get the same count.
  if (slice.nal_ref_idc != 0) {
    prevPicOrderCntLsb_ = lsb;
    prevPicOrderCntMsb_ = picOrderCntMsb_;
  }
}

// ITU-T H.264 8.2.1.2, in wrapping unsigned arithmetic.
void H264StateSlices::ComputeType1(const H264HdrSlice& slice, const H264HdrSeqParSet& sps, int64_t maxFrameNum) {
  frameNumOffset_ = NextFrameNumOffset(slice, maxFrameNum);
  const uint32_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
  // A cycle of 0 forces absFrameNum to 0, which also keeps the division by cycle below from being
  // reached.
  uint64_t absFrameNum = cycle != 0 ? static_cast<uint64_t>(frameNumOffset_) + slice.frame_num : 0;
  if (slice.nal_ref_idc == 0 && absFrameNum > 0) {
    --absFrameNum;
  }
  uint64_t expectedDeltaPerCycle = 0;
  for (uint32_t i = 0; i < cycle; ++i) {
    // Widening to signed 64 bits first keeps negative offsets right: -2 becomes 2^64 - 2, and
    // adding that subtracts 2 modulo 2^64.
    expectedDeltaPerCycle += static_cast<uint64_t>(int64_t{sps.offset_for_ref_frame[i]});
  }
  uint64_t expected = 0;
  // Whole cycles first, then the offsets up to the position within the cycle. With offsets 2 and 4
  // and absFrameNum 5, cycleCount is 2 and inCycle is 0, so expected is 2 * 6 + 2 = 14.
  if (absFrameNum > 0) {
    const uint64_t cycleCount = (absFrameNum - 1) / cycle;
    const uint64_t inCycle = (absFrameNum - 1) % cycle;
    expected = cycleCount * expectedDeltaPerCycle;
    for (uint64_t i = 0; i <= inCycle; ++i) {
      expected += static_cast<uint64_t>(int64_t{sps.offset_for_ref_frame[i]});
    }
  }
  if (slice.nal_ref_idc == 0) {
    expected += static_cast<uint64_t>(int64_t{sps.offset_for_non_ref_pic});
  }
  const auto delta0 = static_cast<uint64_t>(int64_t{slice.delta_pic_order_cnt[0]});
  const auto delta1 = static_cast<uint64_t>(int64_t{slice.delta_pic_order_cnt[1]});
  const auto topToBottom = static_cast<uint64_t>(int64_t{sps.offset_for_top_to_bottom_field});
  if (!slice.field_pic_flag) {
    topFieldOrderCnt_ = AsPoc(expected + delta0);
    bottomFieldOrderCnt_ = AsPoc(expected + delta0 + topToBottom + delta1);
    picturePoc_ = std::min(topFieldOrderCnt_, bottomFieldOrderCnt_);
  } else if (!slice.bottom_field_flag) {
    picturePoc_ = topFieldOrderCnt_ = AsPoc(expected + delta0);
  } else {
    // A bottom field sends its own delta as the first one, so delta1 is not added here.
    picturePoc_ = bottomFieldOrderCnt_ = AsPoc(expected + topToBottom + delta0);
  }
  prevFrameNum_ = slice.frame_num;
  prevFrameNumOffset_ = frameNumOffset_;
}

// ITU-T H.264 8.2.1.3.
void H264StateSlices::ComputeType2(const H264HdrSlice& slice, int64_t maxFrameNum) {
  frameNumOffset_ = NextFrameNumOffset(slice, maxFrameNum);
  int64_t poc = 0;
  if (!slice.IsIdr()) {
    // Output order follows decoding order. With offset 0 and frame_num 3, a reference picture gets
    // 6 and a non-reference picture 5, just below it.
    poc = 2 * (frameNumOffset_ + slice.frame_num) - (slice.nal_ref_idc == 0 ? 1 : 0);
  }
  if (!slice.field_pic_flag) {
    topFieldOrderCnt_ = bottomFieldOrderCnt_ = poc;
  } else if (!slice.bottom_field_flag) {
    topFieldOrderCnt_ = poc;
  } else {
    bottomFieldOrderCnt_ = poc;
  }
  picturePoc_ = poc;
  if (slice.nal_ref_idc != 0) {
    prevFrameNum_ = slice.frame_num;
  }
  prevFrameNumOffset_ = frameNumOffset_;
}

// The minus4 fields are exponents: 0 gives a range of 16. An unknown POC type returns false with
// the state untouched.
bool H264StateSlices::ComputePictureOrderCount(const H264HdrSlice& slice, const H264HdrSeqParSet& sps) {
  const int64_t maxLsb = int64_t{1} << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  const int64_t maxFrameNum = int64_t{1} << (sps.log2_max_frame_num_minus4 + 4);
  switch (sps.pic_order_cnt_type) {
    case 0: ComputeType0(slice, maxLsb); return true;
    case 1: ComputeType1(slice, sps, maxFrameNum); return true;
    case 2: ComputeType2(slice, maxFrameNum); return true;
    default: return false;
  }
}

// Also runs for the second field of a pair: runningPoc_ then takes that field's count, while
// newPicture_ stays at the 0 set by Update.
void H264StateSlices::StartPicture(const H264HdrSlice& slice) {
  // 8.2.1 already carries the count across lsb wraps (PicOrderCntMsb) and
  // frame_num wraps (FrameNumOffset); any further unwrapping would take a
  // legal jump for a wrap.
  runningPoc_ = static_cast<int32_t>(static_cast<uint64_t>(picturePoc_));
  if (!slice.field_pic_flag) {
    newPicture_ = 1;
  } else {
    // Two fields of opposite parity with one frame_num make one picture;
    // a field whose parity was already seen starts the next.
    if (slice.frame_num != previousFieldFrameNum_ || (slice.IsIdr() && previous_.IsValid() && !previous_.IsIdr())) {
      newPicture_ = 1;
      topFieldSeen_ = bottomFieldSeen_ = 0;
    }
    uint8_t& seen = slice.bottom_field_flag ? bottomFieldSeen_ : topFieldSeen_;
    if (seen) {
      newPicture_ = 1;
      topFieldSeen_ = bottomFieldSeen_ = 0;
    }
    // Must come after the clearing above. seen refers to one of the two flags just cleared, and
    // this field has to count as seen in the picture it starts.
    seen = 1;
  }
  previousFieldFrameNum_ = slice.frame_num;
}

// picturePoc_ changes with each slice whose count is computed, but runningPoc_ copies it only at
// the first slice of a frame or field.
void H264StateSlices::Update(const H264HdrSlice& slice, const H264HdrSeqParSet& sps) {
  if (!sps.IsValid()) {
    return;
  }
  // With no usable POC type, each slice counts as a new picture one higher than the last. The
  // unsigned addition avoids signed overflow.
  if (!ComputePictureOrderCount(slice, sps)) {
    ++picturePoc_;
    runningPoc_ = static_cast<int32_t>(static_cast<uint32_t>(runningPoc_) + 1);
    newPicture_ = 1;
    return;
  }
  newPicture_ = 0;
  if (IsFirstSliceOfPicture(previous_, slice, sps)) {
    StartPicture(slice);
  }
  // Replaced last, because both the comparison and StartPicture need the slice before this one.
  previous_ = slice;
}

}  // namespace SPL_H264
