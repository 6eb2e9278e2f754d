/*
 * Turns frame counts into timecode fields and the current local time into an MXF time stamp. Both
 * converters refuse bad input before writing anything, halve a field count into frames where
 * asked, and pass total minutes, seconds and frames to StoreTimecode, which wraps the hours at 24.
 */
#include "mxf/metadata/timecode.h"

#include <ctime>

#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/unique_ids.h"

namespace {

constexpr uint32_t kDropFramesPerTenMinutes = 17982;  // 10 x 1800 - 9 x 2
constexpr uint32_t kDropFramesPerMinute = 1798;       // 1800 - 2

void StoreTimecode(MXFTimecode* out, bool drop_frame, uint32_t total_minutes, uint32_t seconds,
                   uint32_t frames) {
  out->drop_frame = drop_frame ? 1 : 0;
  out->hours = static_cast<uint8_t>((total_minutes / 60) % 24);
  out->minutes = static_cast<uint8_t>(total_minutes % 60);
  out->seconds = static_cast<uint8_t>(seconds);
  out->frames = static_cast<uint8_t>(frames);
}

}  // namespace

int32_t mxf_frames_to_timecode(uint32_t rate_numerator, uint32_t rate_denominator, MXFTimecode* out,
                               int32_t frames, bool field_rate) {
  if (frames < 0 || rate_denominator == 0) return kMXFBadArgument;
  double rate = static_cast<double>(rate_numerator) / rate_denominator;
  uint32_t count = static_cast<uint32_t>(frames);
  if (field_rate && (rate_numerator == 50 || rate_numerator == 60 || rate_numerator == 60000)) {
    rate /= 2;
    count /= 2;
  }
  // Rounding gives the frame numbers per second: 30000/1001 is about 29.97 and counts as 30. A
  // rate such as 1/3 rounds to 0 and must be refused before the divisions below.
  const uint32_t frame_rate = static_cast<uint32_t>(rate + 0.5);
  if (frame_rate == 0) return kMXFBadArgument;
  if (out == nullptr) return 0;
  const uint32_t total_seconds = count / frame_rate;
  StoreTimecode(out, false, total_seconds / 60, total_seconds % 60, count % frame_rate);
  return 0;
}

int32_t mxf_frames_to_dropframe_timecode(uint32_t rate_numerator, uint32_t rate_denominator, MXFTimecode* out,
                                         int32_t frames, bool field_rate) {
  if (frames < 0 || rate_numerator == 0 || rate_denominator == 0) return kMXFBadArgument;
  if (out == nullptr) return 0;
  uint32_t count = static_cast<uint32_t>(frames);
  if (field_rate && rate_numerator == 60000) count /= 2;
  uint32_t minutes = 10 * (count / kDropFramesPerTenMinutes);
  uint32_t frame_in_block = count % kDropFramesPerTenMinutes;
  // The first minute of a ten-minute block has 1800 frames, the others 1798 with numbers starting
  // at 2. Count 1800 leaves rest 0 and gives 00:01:00 frame 2; count 3597 leaves rest 1797, number
  // 1799, so 00:01:59 frame 29; count 3598 starts minute 2 at frame 2.
  if (frame_in_block > 1799) {
    ++minutes;
    uint32_t rest = frame_in_block - 1800;
    minutes += rest / kDropFramesPerMinute;
    rest %= kDropFramesPerMinute;
    frame_in_block = rest + 2;
  }
  StoreTimecode(out, true, minutes, frame_in_block / 30, frame_in_block % 30);
  return 0;
}

void mxf_local_timestamp(uint8_t out[8]) {
  const time_t now = mxf_now();
  struct tm local = {};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  // The year is split high byte first, so 2024 is stored as 07 E8.
  out[0] = static_cast<uint8_t>(year >> 8);
  out[1] = static_cast<uint8_t>(year);
  out[2] = static_cast<uint8_t>(local.tm_mon + 1);
  out[3] = static_cast<uint8_t>(local.tm_mday);
  out[4] = static_cast<uint8_t>(local.tm_hour);
  out[5] = static_cast<uint8_t>(local.tm_min);
  out[6] = static_cast<uint8_t>(local.tm_sec);
  out[7] = 0;
}
