// H.264 SEI NAL units: the buffering period and picture timing messages
// (ITU-T H.264 D.1.1, D.1.2), which need the SPS for their field lengths,
// and the list of the payload types met.
#pragma once

#include <cstdint>
#include <vector>

#include "parsing/elementary/h264/h264_headers.h"

namespace SPL_H264 {

// Copies up to n bytes, dropping each emulation-prevention 03 that follows
// 00 00; stops after a start code prefix 00 00 01 (copied with it). Returns
// the bytes written.
uint32_t h264_copy_unescaped(const uint8_t* src, uint32_t n, uint8_t* dst);

struct H264ClockTimestamp {
  uint8_t clock_timestamp_flag = 0;
  uint8_t ct_type = 0;
  uint8_t nuit_field_based_flag = 0;
  uint8_t counting_type = 0;
  uint8_t full_timestamp_flag = 0;
  uint8_t discontinuity_flag = 0;
  uint8_t cnt_dropped_flag = 0;
  uint8_t n_frames = 0;
  uint8_t seconds_flag = 0;
  uint8_t seconds_value = 0;
  uint8_t minutes_flag = 0;
  uint8_t minutes_value = 0;
  uint8_t hours_flag = 0;
  uint8_t hours_value = 0;
  uint32_t time_offset = 0;
};

struct H264PictureTiming {
  uint8_t valid = 0;
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  uint32_t pic_struct = 0;
  int32_t clockTimestampCount = 0;
  // Frame periods the picture is shown for.
  float durationFactor = 1.0f;
  H264ClockTimestamp clockTimestamps[3];
};

struct H264BufferingPeriod {
  static constexpr uint32_t kMaxCpbCount = H264HrdParameters::kMaxCpbCount;

  uint8_t valid = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t nalCpbCount = 0;
  uint32_t nal_initial_cpb_removal_delay[kMaxCpbCount] = {};
  uint32_t nal_initial_cpb_removal_delay_offset[kMaxCpbCount] = {};
  uint32_t vclCpbCount = 0;
  uint32_t vcl_initial_cpb_removal_delay[kMaxCpbCount] = {};
  uint32_t vcl_initial_cpb_removal_delay_offset[kMaxCpbCount] = {};
};

class H264HdrSEI : public H264HdrCommon {
 public:
  // Bytes of the NAL unit, after its header byte, that the parse looks at.
  static constexpr uint32_t kWorkAreaBytes = 512;

  void Reset() override;
  // Needs the SPS: use ParseWith.
  bool Parse(const uint8_t* data, uint32_t size);
  // data begins with a start code. Messages are read while they lie whole
  // in the first 512 bytes of the NAL unit; one that runs past them ends the
  // parse with the messages before it. A payload size of 0 fails the parse.
  bool ParseWith(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps);
  bool HasPayloadType(uint32_t type) const;

  H264PictureTiming pictureTiming;
  H264BufferingPeriod bufferingPeriod;
  // Types 0 to 18 met in the last parse, in stream order (types 0 and 1 when
  // their message was read).
  std::vector<uint32_t> payloadTypes;

 private:
  bool ReadMessage(uint32_t type, const uint8_t* payload, uint32_t size, const H264HdrSeqParSet& sps);
  bool ReadBufferingPeriod(SPL::BitstreamReader& reader, const H264HdrSeqParSet& sps);
  // False when the reader ran out; *stored false for a message not kept.
  bool ReadPictureTiming(SPL::BitstreamReader& reader, const H264HdrSeqParSet& sps, bool* stored);
};

}  // namespace SPL_H264
