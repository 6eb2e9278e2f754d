// Recognises an H.264 elementary stream in Annex-B form: an SPS, a PPS and
// a slice that parses with them. Keeps the parameter sets, with their start
// codes, as the codec header.
#pragma once

#include <cstdint>

#include "parsing/core/stream.h"
#include "parsing/elementary/h264/h264_headers.h"
#include "parsing/elementary/h264/h264_slice.h"

namespace SPL_H264 {

class H264StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  H264StreamDescriptor() = default;
  H264StreamDescriptor(const H264StreamDescriptor& source) = default;
  H264StreamDescriptor& operator=(const H264StreamDescriptor& source) = default;

  // False when the block has no SPS, no PPS after it, nothing after the
  // PPS, or a start code that begins no plausible NAL unit before a slice.
  // True with IsDetected() set once a slice parses; true without it when
  // the block ends first (more data may still decide).
  bool Detect(const uint8_t* data, uint32_t size);

  const H264HdrSeqParSet& GetSeqParSet() const { return sps_; }
  const H264HdrPictParSet& GetPictParSet() const { return pps_; }
  const H264HdrSlice& GetSlice() const { return slice_; }
  // Where a caller that probes again should continue.
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  H264HdrSeqParSet sps_;
  H264HdrPictParSet pps_;
  H264HdrSlice slice_;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_H264
