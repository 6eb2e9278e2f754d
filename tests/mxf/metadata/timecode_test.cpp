/*
 * Checks the two frame-count-to-timecode functions against worked values, rejected arguments and
 * an independent counter. The counter test walks a full day for nine combinations of rate, field
 * counting and drop-frame. It converts each count directly and compares the result with a counter
 * that only ever steps by one, so an arithmetic slip at a second, minute, hour or day boundary
 * shows up as a mismatch.
 */
#include "mxf/metadata/timecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mxf/klv/mxf_errors.h"

namespace {

// The separator before the frames is ';' for drop-frame and ':' otherwise, so a string comparison
// also checks the drop_frame flag.
std::string Text(const MXFTimecode& tc) {
  char text[32];
  snprintf(text, sizeof(text), "%02u:%02u:%02u%c%02u", tc.hours, tc.minutes, tc.seconds,
           tc.drop_frame ? ';' : ':', tc.frames);
  return text;
}

std::string NonDrop(uint32_t num, uint32_t den, int32_t frames, bool field_rate) {
  MXFTimecode tc{};
  EXPECT_EQ(mxf_frames_to_timecode(num, den, &tc, frames, field_rate), 0);
  return Text(tc);
}

std::string Drop(uint32_t num, uint32_t den, int32_t frames, bool field_rate) {
  MXFTimecode tc{};
  EXPECT_EQ(mxf_frames_to_dropframe_timecode(num, den, &tc, frames, field_rate), 0);
  return Text(tc);
}

// With field_rate set, the count is of fields and the timecode runs at half the rate: 121 fields
// at 60 give 60 whole frames, which at 30 a second is 00:00:02:00. Without it, 121 frames at 60
// leave one over, 00:00:02:01.
TEST(Timecode, Examples) {
  EXPECT_EQ(NonDrop(25, 1, 90061, false), "01:00:02:11");
  EXPECT_EQ(NonDrop(50, 1, 100, true), "00:00:02:00");
  EXPECT_EQ(NonDrop(50, 1, 100, false), "00:00:02:00");
  EXPECT_EQ(NonDrop(60, 1, 121, true), "00:00:02:00");
  EXPECT_EQ(NonDrop(60, 1, 121, false), "00:00:02:01");
  EXPECT_EQ(NonDrop(30000, 1001, 1800, false), "00:01:00:00");
  EXPECT_EQ(Drop(30000, 1001, 1800, false), "00:01:00;02");
  // Ten drop-frame minutes skip two numbers in nine of them: 10 * 60 * 30 - 9 * 2 = 17982 frames,
  // so this count lands exactly on minute 10.
  EXPECT_EQ(Drop(30000, 1001, 17982, false), "00:10:00;00");
  EXPECT_EQ(Drop(30000, 1001, 1799, false), "00:00:59;29");
  EXPECT_EQ(Drop(60000, 1001, 3600, true), "00:01:00;02");
}

TEST(Timecode, BadRatesAndCountsFailCleanly) {
  MXFTimecode tc{};
  EXPECT_EQ(mxf_frames_to_timecode(0, 1, &tc, 10, false), kMXFBadArgument);
  EXPECT_EQ(mxf_frames_to_timecode(0, 0, &tc, 10, false), kMXFBadArgument);
  EXPECT_EQ(mxf_frames_to_timecode(25, 0, &tc, 10, false), kMXFBadArgument);
  EXPECT_EQ(mxf_frames_to_timecode(1, 3, &tc, 10, false), kMXFBadArgument);  // rounds to 0 fps
  EXPECT_EQ(mxf_frames_to_timecode(25, 1, &tc, -1, false), kMXFBadArgument);
  EXPECT_EQ(mxf_frames_to_dropframe_timecode(0, 0, &tc, 10, false), kMXFBadArgument);
  EXPECT_EQ(mxf_frames_to_dropframe_timecode(30000, 1001, &tc, -5, false), kMXFBadArgument);
  // A null output is accepted and still returns 0 when the rate and count are valid.
  EXPECT_EQ(mxf_frames_to_timecode(25, 1, nullptr, 10, false), 0);
  EXPECT_EQ(mxf_frames_to_dropframe_timecode(30000, 1001, nullptr, 10, false), 0);
}

// A timecode counter that steps one frame at a time, the way a timecode
// generator runs; in drop-frame mode it skips frame numbers 0 and 1 at the
// start of every minute except minutes 0, 10, 20, 30, 40 and 50 (SMPTE 12M).
struct Counter {
  uint32_t fps;
  bool drop;
  MXFTimecode tc{};

  void Step() {
    if (++tc.frames < fps) return;
    tc.frames = 0;
    if (++tc.seconds == 60) {
      tc.seconds = 0;
      if (++tc.minutes == 60) {
        tc.minutes = 0;
        tc.hours = static_cast<uint8_t>((tc.hours + 1) % 24);
      }
      // This runs after the minute has moved on, so it tests the new minute. Frame 1799 is
      // 00:00:59;29 and the next step gives 00:01:00;02, while a step into minute 10 or into a new
      // hour stays at frame 0.
      if (drop && tc.minutes % 10 != 0) tc.frames = 2;
    }
  }
};

bool Same(const MXFTimecode& a, const MXFTimecode& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.frames == b.frames &&
         a.drop_frame == b.drop_frame;
}

struct DayCase {
  uint32_t num, den;
  bool field_rate, drop;
  uint32_t counter_fps;
  uint32_t counts_per_frame;  // 2 when the count is of fields
};

TEST(Timecode, AWholeDayAgreesWithAFrameCounter) {
  const DayCase cases[] = {
      {25, 1, false, false, 25, 1},      {30000, 1001, false, false, 30, 1},
      {30000, 1001, false, true, 30, 1}, {50, 1, false, false, 50, 1},
      {50, 1, true, false, 25, 2},       {60000, 1001, false, false, 60, 1},
      {60000, 1001, true, false, 30, 2}, {60, 1, true, false, 30, 2},
      {60000, 1001, true, true, 30, 2},
  };
  for (const DayCase& c : cases) {
    Counter counter{c.counter_fps, c.drop};
    counter.tc.drop_frame = c.drop ? 1 : 0;
    // Drop frame loses 108 frame numbers an hour.
    const uint32_t frames_per_day = (c.counter_fps * 3600 - (c.drop ? 108 : 0)) * 24;
    uint32_t mismatches = 0;
    // One frame past the day checks the wrap to 00:00:00:00.
    for (uint32_t frame = 0; frame <= frames_per_day; ++frame) {
      for (uint32_t part = 0; part < c.counts_per_frame; ++part) {
        // Both fields of a frame must give the same timecode: frame 60 is checked with counts 120
        // and 121. The counter therefore steps once per frame, outside this loop.
        const int32_t count = static_cast<int32_t>(frame * c.counts_per_frame + part);
        MXFTimecode tc{};
        const int32_t result = c.drop
                                   ? mxf_frames_to_dropframe_timecode(c.num, c.den, &tc, count, c.field_rate)
                                   : mxf_frames_to_timecode(c.num, c.den, &tc, count, c.field_rate);
        if (result != 0 || !Same(tc, counter.tc)) {
          // Only the first three mismatches of a case are printed, as one wrong rule could
          // otherwise report millions of lines; the total is checked after the loop.
          if (++mismatches <= 3) {
            ADD_FAILURE() << c.num << "/" << c.den << (c.drop ? " drop" : "") << " count " << count
                          << ": got " << Text(tc) << ", counter " << Text(counter.tc);
          }
        }
      }
      counter.Step();
    }
    EXPECT_EQ(mismatches, 0u) << c.num << "/" << c.den;
  }
}

}  // namespace
