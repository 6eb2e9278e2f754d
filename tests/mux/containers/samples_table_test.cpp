// The samples table over hand-built records: track totals, bit rates, the
// cursor, every time-lookup mode and the text dump.
#include "mux/containers/samples_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "tests/mux/support/samples_tables.h"

namespace {

using test::add_record;
using test::dump_text;
using test::interleaved_table;

// Checks the samples table with records whose sums and positions are easy to work out by hand.
// Most tests fill it with two interleaved tracks of four 0.125-second samples, track 1 at offsets
// 1000 to 7000 and track 2 at 2000 to 8000. Per-track totals, a single cursor shared by all
// tracks, time lookups and the text dump are then read from the same records. Since the cursor is
// shared, a lookup or walk for one track changes where the next call for another begins, so the
// order of calls within a test matters.
TEST(SamplesTableTest, TracksCountTheirSamplesSizesAndDurations) {
  CSamplesTable table;
  interleaved_table(table);
  EXPECT_EQ(table.GetSampleCount(1), 4u);
  EXPECT_EQ(table.GetSampleCount(2), 4u);
  EXPECT_EQ(table.GetSampleCount(9), 0u);
  EXPECT_EQ(table.GetTotalSampleCount(3), 8u);
  EXPECT_EQ(table.GetTotalSampleCount(2), 4u);
  EXPECT_EQ(table.GetTrackSize(1), 4000u);
  EXPECT_EQ(table.GetTrackSize(9), 0u);
  EXPECT_DOUBLE_EQ(table.GetTrackDuration(2), 0.5);
  EXPECT_EQ(table.FindTrack(9), nullptr);
  EXPECT_EQ(table.AddSample(nullptr), kMuxNullArgument);

  uint32_t flag = 99;
  EXPECT_EQ(table.GetTrackDataFlag(1, &flag), 0);
  EXPECT_EQ(flag, static_cast<uint32_t>(kTrackDataUnknown));
  EXPECT_EQ(table.SetTrackDataFlag(1, kTrackDataShuffled, {2}), 0);
  EXPECT_EQ(table.GetTrackDataFlag(1, &flag), 0);
  EXPECT_EQ(flag, static_cast<uint32_t>(kTrackDataShuffled));
  EXPECT_EQ(table.FindTrack(1)->shuffled_with, std::vector<uint32_t>{2});
  EXPECT_EQ(table.GetTrackDataFlag(9, &flag), kMuxNullArgument);
  EXPECT_EQ(table.SetTrackDataFlag(9, kTrackDataSolid, {}), kMuxNullArgument);
  EXPECT_EQ(table.SetTrackDataFlag(1, 3, {}), kMuxFileError);
}

TEST(SamplesTableTest, BitRatesAreClampedAndZeroWithoutADuration) {
  CSamplesTable table;
  interleaved_table(table);
  // 4000 bytes are 32000 bits, and over 0.5 s that is 64000 per second. The second argument
  // divides the rate, so 2.0 halves it, and zero or negative values give 0.
  EXPECT_EQ(table.GetBitRate(1, 1.0), 64000u);  // 4000 bytes in half a second
  EXPECT_EQ(table.GetBitRate(1, 2.0), 32000u);
  EXPECT_EQ(table.GetBitRate(1, 0.0), 0u);
  EXPECT_EQ(table.GetBitRate(1, -1.0), 0u);
  EXPECT_EQ(table.GetBitRate(9, 1.0), 0u);
  // This record has no duration, so the track offers nothing to divide by and the rate is 0.
  add_record(table, {.track_id = 5, .handler = FourCC("odsm"), .offset = 10, .size = 100});
  EXPECT_EQ(table.GetBitRate(5, 1.0), 0u);
  // 32 billion bits in a millisecond is far beyond 32 bits, so the result stops at the largest
  // unsigned value instead of wrapping.
  add_record(table, {.track_id = 6, .handler = kHandlerVideo, .offset = 20, .size = 4000000000u, .duration = 0.001});
  EXPECT_EQ(table.GetBitRate(6, 1.0), 4294967295u);
}

TEST(SamplesTableTest, TheCursorWalksATrackInFileOrder) {
  CSamplesTable table;
  // On an empty table the cursor calls answer with null rather than failing.
  EXPECT_EQ(table.MoveCursorToFirst(), nullptr);
  EXPECT_EQ(table.MoveCursorToLast(), nullptr);
  EXPECT_EQ(table.NextSampleOfTrack(1), nullptr);
  interleaved_table(table);
  std::vector<int64_t> offsets;
  while (const SampleRecord* r = table.NextSampleOfTrack(2)) offsets.push_back(r->offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{2000, 4000, 6000, 8000}));
  // The last record belongs to track 2, so the search for track 1 that follows finds nothing: it
  // looks forward from the cursor and does not wrap around.
  EXPECT_EQ(table.MoveCursorToLast()->offset, 8000);
  EXPECT_EQ(table.NextSampleOfTrack(1), nullptr);
  EXPECT_EQ(table.MoveCursorToFirst()->offset, 1000);
  // The record under the cursor is returned first and the cursor then moves past it, which is why
  // two calls in a row give numbers 0 and 1.
  EXPECT_EQ(table.NextSampleOfTrack(1)->number, 0u);
  EXPECT_EQ(table.NextSampleOfTrack(1)->number, 1u);
}

// One probe of the time lookup: the track and time asked for, and the file offset of the record
// expected back.
struct Lookup {
  uint32_t track;
  double t;
  int64_t offset;  // -1: no sample
};

TEST(SamplesTableTest, LookupsFindTheSamplePlayingAtATime) {
  CSamplesTable table;
  interleaved_table(table);
  // A record without a duration lasts one second from its own start.
  add_record(table, {.track_id = 3, .handler = FourCC("odsm"), .offset = 9000, .start = 2.0, .end = 2.0});
  // Video and sound are probed half a sample late against a window a third
  // of a sample late: 0.25 s lands in the third sample.
  const Lookup lookups[] = {
      {1, 0.0, 1000},  {1, 0.1, 1000}, {1, 0.11, 3000}, {1, 0.25, 5000}, {1, 0.375, 7000},
      {1, 0.47, 7000}, {1, 0.48, -1},  {1, 9.0, -1},    {2, 0.25, 6000}, {9, 0.0, -1},
      {3, 2.0, 9000},  {3, 2.99, 9000}, {3, 3.0, -1},   {3, 1.99, -1},   {3, 0.5, -1},
  };
  // With 0.125 s samples the probe adds 0.0625 and the window shifts by about 0.0417. At 0.1 the
  // probe 0.1625 is still below the first window's end of 0.1667; at 0.11 it is 0.1725 and falls
  // in the second. The last window ends near 0.5417, so 0.47 still finds a sample and 0.48 does
  // not.
  for (const Lookup& l : lookups) {
    CSamplesTable::Position found = table.FindByTime(l.track, l.t, SampleLookup::kFind);
    // The end position has no record behind it and must not be dereferenced, so it is mapped to -1
    // first.
    int64_t offset = found == table.end() ? -1 : found->second->offset;
    EXPECT_EQ(offset, l.offset) << "track " << l.track << " at " << l.t;
  }
}

TEST(SamplesTableTest, LookupModesMoveTheCursorToTheSampleOrItsKeyFrame) {
  CSamplesTable table;
  interleaved_table(table);
  table.MoveCursorToFirst();
  // A plain find returns a position and leaves the cursor where it was.
  table.FindByTime(1, 0.375, SampleLookup::kFind);
  EXPECT_EQ(table.NextSampleOfTrack(1)->offset, 1000);  // stayed

  // The cursor lands on the found record itself, so the next call for the track returns it.
  table.FindByTime(1, 0.375, SampleLookup::kMoveCursor);
  EXPECT_EQ(table.NextSampleOfTrack(1)->offset, 7000);

  table.FindByTime(1, 0.375, SampleLookup::kMoveToKeyFrame);  // a B picture of the second group
  EXPECT_EQ(table.NextSampleOfTrack(1)->offset, 5000);
  table.FindByTime(1, 0.25, SampleLookup::kMoveToKeyFrame);  // a key frame is its own
  EXPECT_EQ(table.NextSampleOfTrack(1)->offset, 5000);

  // The previous call left the sample at 7000 still ahead of the cursor. Getting null now shows
  // that a failed lookup moves the cursor to the end instead of leaving it in place.
  table.FindByTime(1, 9.0, SampleLookup::kMoveToKeyFrame);  // nothing there
  EXPECT_EQ(table.NextSampleOfTrack(1), nullptr);
}

TEST(SamplesTableTest, AKeyFrameMissingFromTheTableStopsTheWalkAtTheFirstRecord) {
  CSamplesTable table;
  interleaved_table(table);
  // The record names a key frame at offset 500, but the lowest offset in the table is 1000, so the
  // backward walk can find no match.
  add_record(table, {.track_id = 1, .handler = kHandlerVideo, .number = 4, .offset = 9000, .key_frame_offset = 500,
                     .size = 1000, .duration = 0.125, .start = 0.5, .end = 0.625});
  table.FindByTime(1, 0.5, SampleLookup::kMoveToKeyFrame);
  // Asking for track 2 reveals the position: its first record, at 2000, is returned only if the
  // cursor stood before it.
  EXPECT_EQ(table.NextSampleOfTrack(2)->offset, 2000);  // the cursor was on the first record
  CSamplesTable::Position last = std::prev(table.end());
  // The same walk called directly. Without a match it stops at the first record, and starting from
  // the end position it returns the end without walking.
  EXPECT_EQ(table.WalkBackToOffset(last, 500), table.begin());
  EXPECT_EQ(table.WalkBackToOffset(table.end(), 500), table.end());
}

TEST(SamplesTableTest, ClearForgetsEverythingAndBorrowedRecordsStayTheOwners) {
  CSamplesTable table;
  interleaved_table(table);
  table.Clear();
  EXPECT_EQ(table.GetSampleCount(1), 0u);
  EXPECT_EQ(table.MoveCursorToFirst(), nullptr);

  // Sized in full beforehand, so the addresses handed to the table stay valid while it is in use.
  std::vector<SampleRecord> records(3);
  {
    // With true the table merely refers to the records. These live inside a vector, so deleting
    // one through the table would corrupt the heap. The inner scope destroys the table while the
    // records still exist, which makes the check after it possible.
    CSamplesTable borrowed(true);
    for (uint32_t i = 0; i < records.size(); ++i) {
      records[i].track_id = 1;
      records[i].number = i;
      records[i].offset = i * 100;
      ASSERT_EQ(borrowed.AddSample(&records[i]), 0);
    }
    EXPECT_EQ(borrowed.GetSampleCount(1), 3u);
  }  // the sanitizer build fails here if the table deleted them
  EXPECT_EQ(records[2].offset, 200);
}

// Expected text for golden_records. Records appear in file-offset order, the per-track sections in
// track-id order. Offsets are printed in full as decimals, with the low 32 bits in hexadecimal
// beside them: 4886718345 is 0x123456789 and shows as 23456789. Frame types 1, 2 and 3 print as I,
// P and B, other values as Unknown. The video and audio totals leave out the tracks of other
// types.
const char* const kGoldenDump =
    "----------------------------------\n"
    "----------------------------------\n"
    "Type\t\tObject descriptor\n"
    "Track ID \t3\n"
    "Number \t\t0\t\n"
    "Offset \t\t10\t(A)\n"
    "Size   \t\t5\n"
    "Duration \t0.000000\n"
    "Time \t\t(1.000000, 1.000000)\n"
    "FrameType\tP\n"
    "----------------------------------\n"
    "Type\t\tScene descriptor\n"
    "Track ID \t4\n"
    "Number \t\t0\t\n"
    "Offset \t\t20\t(14)\n"
    "Size   \t\t6\n"
    "Duration \t0.000000\n"
    "Time \t\t(0.000000, 0.000000)\n"
    "FrameType\tB\n"
    "----------------------------------\n"
    "Type\t\tUnknown\n"
    "Track ID \t5\n"
    "Number \t\t0\t\n"
    "Offset \t\t30\t(1E)\n"
    "Size   \t\t7\n"
    "Duration \t0.000000\n"
    "Time \t\t(0.000000, 0.000000)\n"
    "FrameType\tUnknown\n"
    "----------------------------------\n"
    "Type\t\tVideo\n"
    "Track ID \t1\n"
    "Number \t\t0\t\n"
    "Offset \t\t4886718345\t(23456789)\n"
    "KFOffset \t4886718345\t(23456789)\n"
    "Size   \t\t4000000000\n"
    "Duration \t0.040000\n"
    "Time \t\t(0.000000, 0.040000)\n"
    "FrameType\tI\n"
    "----------------------------------\n"
    "Type\t\tVideo\n"
    "Track ID \t1\n"
    "Number \t\t1\t\n"
    "Offset \t\t8886718345\t(11B08F89)\n"
    "KFOffset \t4886718345\t(23456789)\n"
    "Size   \t\t1000000000\n"
    "Duration \t0.040000\n"
    "Time \t\t(0.040000, 0.080000)\n"
    "FrameType\tP\n"
    "----------------------------------\n"
    "Type\t\tAudio\n"
    "Track ID \t2\n"
    "Number \t\t0\t\n"
    "Offset \t\t9886718345\t(4D4B5989)\n"
    "Size   \t\t192\n"
    "Duration \t0.040000\n"
    "Time \t\t(0.000000, 0.040000)\n"
    "Skipped \tTrue\n"
    "FrameType\tUnknown\n"
    "\n"
    "----------------------------------\n"
    "\tTrack samples count\n"
    "----------------------------------\n"
    "Track[1]\t\t2\n"
    "Track[2]\t\t1\n"
    "Track[3]\t\t1\n"
    "Track[4]\t\t1\n"
    "Track[5]\t\t1\n"
    "\n"
    "\n"
    "----------------------------------\n"
    "Total video count \t2\n"
    "Total audio count \t1\n"
    "----------------------------------\n"
    "\n"
    "----------------------------------\n"
    "\t   Track size\n"
    "----------------------------------\n"
    "Track[1]\t\t5000000000\n"
    "Track[2]\t\t192\n"
    "Track[3]\t\t5\n"
    "Track[4]\t\t6\n"
    "Track[5]\t\t7\n"
    "\n"
    "----------------------------------\n"
    "Total video size \t5000000000\n"
    "Total audio size \t192\n"
    "----------------------------------\n"
    "\n"
    "----------------------------------\n"
    "\tTrack data flag\n"
    "----------------------------------\n"
    "Track[1] Solid\n"
    "Track[2] Shuffled\n"
    "Track[3] Unknown\n"
    "Track[4] Unknown\n"
    "Track[5] Unknown\n"
    "\n"
    "\n"
    "----------------------------------\n"
    "\tShuffled with tracks\n"
    "----------------------------------\n"
    "Track[1] None\n"
    "Track[2] 1,3\n"
    "Track[3] None\n"
    "Track[4] None\n"
    "Track[5] None\n";

// Tracks are added as 3, 4, 5, 1, 2, so that file order and track order differ in the dump.
// Handlers and frame types are varied to reach the different labels, the Unknown ones included.
void golden_records(CSamplesTable& table) {
  add_record(table, {.track_id = 3, .handler = FourCC("odsm"), .offset = 10, .size = 5, .start = 1.0, .end = 1.0,
                     .frame_type = 2});
  add_record(table, {.track_id = 4, .handler = FourCC("sdsm"), .offset = 20, .size = 6, .frame_type = 3});
  add_record(table, {.track_id = 5, .handler = FourCC("text"), .offset = 30, .size = 7, .frame_type = 9});
  // Both the offset and the end of this record lie beyond 32 bits, and so do those of the records
  // after it. Each next offset is the previous one plus its size: 4886718345 + 4000000000 =
  // 8886718345.
  add_record(table, {.track_id = 1, .handler = kHandlerVideo, .offset = 4886718345, .key_frame_offset = 4886718345,
                     .size = 4000000000u, .duration = 0.04, .end = 0.04, .frame_type = 1});
  // Together with the first video sample this brings track 1 to 5000000000 bytes, a sum that a
  // 32-bit counter could not hold.
  add_record(table, {.track_id = 1, .handler = kHandlerVideo, .number = 1, .offset = 8886718345,
                     .key_frame_offset = 4886718345, .size = 1000000000u, .duration = 0.04, .start = 0.04,
                     .end = 0.08, .frame_type = 2});
  // The skipped mark adds a line that the other records do not have, and the unset frame type
  // prints as Unknown.
  add_record(table, {.track_id = 2, .handler = kHandlerSound, .offset = 9886718345, .size = 192, .duration = 0.04,
                     .end = 0.04, .skipped = 1});
}

TEST(SamplesTableTest, DumpWritesEveryRecordAndTrackWithWideOffsetsAndSizes) {
  CSamplesTable table;
  golden_records(table);
  // Two tracks get a flag and the other three keep the initial one, so the flag section shows
  // Solid, Shuffled and Unknown.
  ASSERT_EQ(table.SetTrackDataFlag(1, kTrackDataSolid, {}), 0);
  // The partner list is printed joined by commas, as "1,3"; tracks without partners print None.
  ASSERT_EQ(table.SetTrackDataFlag(2, kTrackDataShuffled, {1, 3}), 0);
  EXPECT_EQ(dump_text(table), kGoldenDump);
  EXPECT_EQ(dump_text(table), kGoldenDump);  // dumping twice counts the totals afresh
}

TEST(SamplesTableTest, DumpOfABorrowingTableLeavesTheTrackSectionsOut) {
  std::vector<SampleRecord> records(1);
  records[0] = {.track_id = 2, .handler = kHandlerSound, .offset = 64, .size = 192, .duration = 0.5, .end = 0.5};
  // A borrowing table still prints its records and the video and audio totals; what is missing are
  // the headings and rows for each track.
  CSamplesTable table(true);
  ASSERT_EQ(table.AddSample(&records[0]), 0);
  EXPECT_EQ(dump_text(table),
            "----------------------------------\n"
            "Type\t\tAudio\n"
            "Track ID \t2\n"
            "Number \t\t0\t\n"
            "Offset \t\t64\t(40)\n"
            "Size   \t\t192\n"
            "Duration \t0.500000\n"
            "Time \t\t(0.000000, 0.500000)\n"
            "FrameType\tUnknown\n"
            "\n"
            "\n"
            "----------------------------------\n"
            "Total video count \t0\n"
            "Total audio count \t1\n"
            "----------------------------------\n"
            "\n"
            "----------------------------------\n"
            "Total video size \t0\n"
            "Total audio size \t192\n"
            "----------------------------------\n");
}

TEST(SamplesTableTest, DumpOfAnEmptyTable) {
  // This table owns its records, so the track headings appear even with no rows beneath them, and
  // the totals print as zeros.
  CSamplesTable table;
  EXPECT_EQ(dump_text(table),
            "\n"
            "----------------------------------\n"
            "\tTrack samples count\n"
            "----------------------------------\n"
            "\n"
            "\n"
            "----------------------------------\n"
            "Total video count \t0\n"
            "Total audio count \t0\n"
            "----------------------------------\n"
            "\n"
            "----------------------------------\n"
            "\t   Track size\n"
            "----------------------------------\n"
            "\n"
            "----------------------------------\n"
            "Total video size \t0\n"
            "Total audio size \t0\n"
            "----------------------------------\n"
            "\n"
            "----------------------------------\n"
            "\tTrack data flag\n"
            "----------------------------------\n"
            "\n"
            "\n"
            "----------------------------------\n"
            "\tShuffled with tracks\n"
            "----------------------------------\n");
}

}  // namespace
