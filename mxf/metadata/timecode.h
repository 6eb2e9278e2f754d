// Frame counts as SMPTE 12M timecodes, and MXF time stamps.
#pragma once

#include <cstdint>

struct MXFTimecode {
  uint8_t drop_frame;
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t frames;
};

// Non-drop-frame timecode. With field_rate and a numerator of 50, 60 or 60000
// the count is of fields: it is halved and the rate counted in frames.
// -30 for a negative count or a rate that rounds to no frames per second;
// a null out does nothing.
int32_t mxf_frames_to_timecode(uint32_t rate_numerator, uint32_t rate_denominator, MXFTimecode* out,
                               int32_t frames, bool field_rate);

// 29.97 drop-frame timecode (frame numbers 0 and 1 skipped at the start of
// every minute not a multiple of ten). field_rate with numerator 60000 halves
// the count. -30 for a negative count or a zero rate.
int32_t mxf_frames_to_dropframe_timecode(uint32_t rate_numerator, uint32_t rate_denominator, MXFTimecode* out,
                                         int32_t frames, bool field_rate);

// MXF time stamp of the current local time: year (u16 big-endian), month,
// day, hour, minute, second, quarter-milliseconds 0.
void mxf_local_timestamp(uint8_t out[8]);
