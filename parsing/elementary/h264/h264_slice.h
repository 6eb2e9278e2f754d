// H.264 slice headers (ITU-T H.264 7.3.3, up to the reference-index
// override) and the picture state that tells where a new picture begins and
// what its picture order count is.
#pragma once

#include <cstdint>

#include "parsing/elementary/h264/h264_headers.h"

namespace SPL_H264 {

class H264HdrSlice : public H264HdrCommon {
 public:
  static constexpr uint32_t kMaxSliceType = 10;

  // Needs the parameter sets: use ParseWith or ParseNalUnit.
  bool Parse(const uint8_t* data, uint32_t size);
  // data begins with a start code; at least 68 bytes to the end of the
  // caller's data, and both parameter sets valid.
  bool ParseWith(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps,
                 const H264HdrPictParSet& pps);
  // nal points at the NAL header byte; the caller checks the parameter sets.
  bool ParseNalUnit(const uint8_t* nal, uint32_t size, const H264HdrSeqParSet& sps,
                    const H264HdrPictParSet& pps);

  bool IsIntra() const { return slice_type == 2 || slice_type == 4 || slice_type == 7 || slice_type == 9; }
  bool IsPredicted() const { return slice_type == 0 || slice_type == 3 || slice_type == 5 || slice_type == 8; }
  bool IsBiPredicted() const { return slice_type == 1 || slice_type == 6; }
  bool IsIdr() const { return nal_unit_type == NalIdrSlice; }
  bool IsIdrOrIntra() const { return IsIdr() || IsIntra(); }

  uint32_t first_mb_in_slice = 0;
  uint8_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint8_t field_pic_flag = 0;
  uint8_t bottom_field_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {};
  uint32_t redundant_pic_cnt = 0;
  uint8_t direct_spatial_mv_pred_flag = 0;
  uint8_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;

 private:
  bool ReadBody(const uint8_t* nal, uint32_t size, const H264HdrSeqParSet& sps, const H264HdrPictParSet& pps);
};

// Fed every slice header with its SPS, in stream order. A picture here is
// a frame or a pair of complementary fields.
class H264StateSlices {
 public:
  H264StateSlices() { Reset(); }
  virtual ~H264StateSlices() = default;

  // Nothing happens when the SPS is not valid.
  void Update(const H264HdrSlice& slice, const H264HdrSeqParSet& sps);
  // True when the slice of the last Update began a new picture.
  bool IsNewPicture() const { return newPicture_ != 0; }
  // The picture order count of the current picture (ITU-T H.264 8.2.1).
  int32_t GetPictureOrderCount() const { return runningPoc_; }
  void Reset();

  // ITU-T H.264 7.4.1.2.4: whether current starts a new primary coded
  // picture after previous.
  static bool IsFirstSliceOfPicture(const H264HdrSlice& previous, const H264HdrSlice& current,
                                    const H264HdrSeqParSet& sps);

 private:
  // The picture order count of the slice's picture (8.2.1); false for a POC
  // type this state does not follow.
  bool ComputePictureOrderCount(const H264HdrSlice& slice, const H264HdrSeqParSet& sps);
  void ComputeType0(const H264HdrSlice& slice, int64_t maxLsb);
  void ComputeType1(const H264HdrSlice& slice, const H264HdrSeqParSet& sps, int64_t maxFrameNum);
  void ComputeType2(const H264HdrSlice& slice, int64_t maxFrameNum);
  int64_t NextFrameNumOffset(const H264HdrSlice& slice, int64_t maxFrameNum) const;
  void StartPicture(const H264HdrSlice& slice);

  int64_t previousFieldFrameNum_ = -1;
  H264HdrSlice previous_;
  int32_t runningPoc_ = 0;
  uint8_t newPicture_ = 1;
  uint8_t topFieldSeen_ = 0;
  uint8_t bottomFieldSeen_ = 0;
  // Working values of 8.2.1, kept in 64 bits: stream values cannot make
  // them overflow.
  int64_t picOrderCntMsb_ = 0;
  int64_t prevPicOrderCntLsb_ = 0;
  int64_t prevPicOrderCntMsb_ = 0;
  int64_t prevFrameNum_ = 0;
  int64_t topFieldOrderCnt_ = 0;
  int64_t bottomFieldOrderCnt_ = 0;
  int64_t picturePoc_ = 0;
  int64_t frameNumOffset_ = 0;
  int64_t prevFrameNumOffset_ = 0;
};

}  // namespace SPL_H264
