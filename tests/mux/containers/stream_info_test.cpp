// Stream readers over a hand-built samples table: the key frame, preroll and
// last sample of a range, seeks past the end, the codec header, and the
// collector's walk in file order.
#include "mux/containers/stream_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "tests/mux/support/samples_tables.h"

namespace {

using test::add_record;
using test::interleaved_table;

// One picture or sound step of the tables, 0.125 s x 10,000,000 = 1,250,000. Records carry their
// times in seconds, while SeekTo, preroll_time and the preroll entries use these units.
constexpr int64_t kEighth = 1250000;  // 100 ns units

// Stands in for both the source a stream reads from and the input it restarts. It keeps the
// arguments of each ReadFrom and Restart call in order, and answers IsReady and GetPosition from
// fields the test sets. A read does not move position, so a test must change that field itself.
struct FakeSource : IStreamSource {
  bool ready = true;
  uint64_t position = 0;
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  std::vector<uint32_t> restarts;

  int32_t ReadFrom(uint64_t at, uint32_t flag) override {
    reads.emplace_back(at, flag);
    return 0;
  }
  int32_t Restart(uint32_t mode) override {
    restarts.push_back(mode);
    return 0;
  }
  bool IsReady() override { return ready; }
  uint64_t GetPosition() override { return position; }
};

class StreamInfoTest : public ::testing::Test {
 protected:
  // In this table track 1 is the video, with key frames numbered 0 and 2 at offsets 1000 and 5000,
  // and track 2 is the sound. The expected offsets in the tests below come from it.
  void SetUp() override { interleaved_table(table_); }
  CSamplesTable table_;
  FakeSource source_;
  FakeSource input_;
};

TEST_F(StreamInfoTest, VideoSeekStartsAtTheKeyFrameWithThePicturesBeforeTheRange) {
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  // The fourth picture (a B of the second group) to the third.
  ASSERT_EQ(video.SeekTo(3 * kEighth, 2 * kEighth), 0);
  // The range starts at picture 3, but decoding must start at its key frame, picture 2. The end is
  // looked up by itself, so an end before the start still gives picture 2.
  EXPECT_EQ(video.key_frame_number(), 2u);
  EXPECT_EQ(video.key_frame_position(), 5000u);
  EXPECT_EQ(video.end_number(), 2u);
  // Preroll times count from the start of the range: the key frame lies at 2/8 s and the range at
  // 3/8 s, which gives -1/8 s. An entry pairs that time with the picture's file offset.
  EXPECT_EQ(video.preroll_time(), -kEighth);
  // The sound record between them is not the track's.
  EXPECT_EQ(video.preroll(), (std::vector<PrerollEntry>{{-kEighth, 5000}}));

  // A key frame starts a range without preroll.
  ASSERT_EQ(video.SeekTo(2 * kEighth, 3 * kEighth), 0);
  EXPECT_EQ(video.key_frame_number(), 2u);
  EXPECT_EQ(video.end_number(), 3u);
  EXPECT_EQ(video.preroll_time(), 0);
  EXPECT_TRUE(video.preroll().empty());

  // A key frame at offset 0 of the file is found too.
  CSamplesTable from_zero;
  // Two pictures, the key frame at offset 0 and a dependent one at offset 10. Offset 0 is a real
  // position here, so it must not be taken for "no key frame found".
  add_record(from_zero, {.track_id = 1, .handler = kHandlerVideo, .offset = 0, .size = 10, .duration = 0.125,
                         .end = 0.125, .frame_type = 1});
  add_record(from_zero, {.track_id = 1, .handler = kHandlerVideo, .number = 1, .offset = 10, .size = 10,
                         .duration = 0.125, .start = 0.125, .end = 0.25, .frame_type = 2});
  CStreamInfoVideo first(&source_, &input_, &from_zero, 1);
  // The table ends at 0.25 s and the seek asks for 0.375 s. The result is still 0, so the return
  // code does not tell a caller whether a sample was found.
  ASSERT_EQ(first.SeekTo(3 * kEighth, 5 * kEighth), 0);  // nothing there
  ASSERT_EQ(first.SeekTo(kEighth, kEighth), 0);
  EXPECT_EQ(first.key_frame_position(), 0u);
  EXPECT_EQ(first.key_frame_number(), 0u);
  EXPECT_EQ(first.preroll(), (std::vector<PrerollEntry>{{-kEighth, 0}}));
}

TEST_F(StreamInfoTest, ARangeRunningPastTheEndEndsAtTheTracksLastSample) {
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  // The end asked for is 12.5 s, while the last picture, number 3, ends at 0.5 s.
  ASSERT_EQ(video.SeekTo(kEighth, 100 * kEighth), 0);
  EXPECT_EQ(video.end_number(), 3u);
  EXPECT_EQ(video.key_frame_number(), 0u);
  EXPECT_EQ(video.key_frame_position(), 1000u);
  EXPECT_EQ(video.preroll(), (std::vector<PrerollEntry>{{-kEighth, 1000}}));
}

TEST_F(StreamInfoTest, ASeekPastTheLastSampleChangesNothing) {
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  ASSERT_EQ(video.SeekTo(3 * kEighth, 3 * kEighth), 0);
  // The last picture ends at 4/8 s, so this start matches no sample. The values checked next are
  // those of the seek before it, not cleared ones.
  ASSERT_EQ(video.SeekTo(4 * kEighth, 5 * kEighth), 0);
  EXPECT_EQ(video.key_frame_number(), 2u);
  EXPECT_EQ(video.key_frame_position(), 5000u);
  EXPECT_EQ(video.end_number(), 3u);
  EXPECT_EQ(video.preroll().size(), 1u);

  // No record belongs to track 7. The seek succeeds all the same and the end number keeps its
  // initial 0.
  CStreamInfoVideo unknown_track(&source_, &input_, &table_, 7);
  EXPECT_EQ(unknown_track.SeekTo(0, kEighth), 0);
  EXPECT_EQ(unknown_track.end_number(), 0u);
}

TEST_F(StreamInfoTest, AKeyFrameMissingFromTheTableStartsDecodingAtTheFirstRecord) {
  // The record names a key frame at offset 500, but the first video record lies at 1000, so the
  // lookup cannot succeed.
  add_record(table_, {.track_id = 1, .handler = kHandlerVideo, .number = 4, .offset = 9000, .key_frame_offset = 500,
                      .size = 1000, .duration = 0.125, .start = 0.5, .end = 0.625});
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  ASSERT_EQ(video.SeekTo(4 * kEighth, 4 * kEighth), 0);
  EXPECT_EQ(video.key_frame_position(), 1000u);
  EXPECT_EQ(video.key_frame_number(), 0u);
  // Pictures 0 to 3 all come before the range. The first is four steps early, 0 - 4/8 s, hence -4
  // x kEighth at offset 1000.
  EXPECT_EQ(video.preroll().size(), 4u);
  EXPECT_EQ(video.preroll().front(), (PrerollEntry{-4 * kEighth, 1000}));
}

TEST_F(StreamInfoTest, SoundStartsAtItsOwnSample) {
  CStreamInfoAudio sound(&source_, &input_, &table_, 2);
  ASSERT_EQ(sound.SeekTo(2 * kEighth, 3 * kEighth), 0);
  // Sound needs no earlier sample to decode from, so the key frame values name the first sample of
  // the range itself and the preroll stays empty.
  EXPECT_EQ(sound.key_frame_number(), 2u);
  EXPECT_EQ(sound.key_frame_position(), 6000u);
  EXPECT_EQ(sound.end_number(), 3u);
  EXPECT_TRUE(sound.preroll().empty());
  EXPECT_EQ(sound.ReadFromKeyFrame(), 0);
  EXPECT_EQ(source_.reads, (std::vector<std::pair<uint64_t, uint32_t>>{{6000, 1}}));
}

TEST_F(StreamInfoTest, ResetsForgetTheSeekAndRestartTheInput) {
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  ASSERT_EQ(video.SeekTo(3 * kEighth, 3 * kEighth), 0);
  EXPECT_EQ(video.ResetRange(), 0);
  // ResetRange clears what the seek found but keeps the times that were asked for.
  EXPECT_EQ(video.reported_start(), 3 * kEighth);
  EXPECT_EQ(video.reported_end(), 3 * kEighth);
  EXPECT_EQ(video.key_frame_number(), 0u);
  EXPECT_EQ(video.key_frame_position(), 0u);
  EXPECT_EQ(video.end_number(), 0u);
  EXPECT_EQ(video.preroll_time(), 0);
  EXPECT_TRUE(video.preroll().empty());
  EXPECT_EQ(video.Reset(), 0);
  // The two resets restart the input twice in all, both times with mode 0; SeekTo adds no restart
  // of its own.
  EXPECT_EQ(input_.restarts, (std::vector<uint32_t>{0, 0}));

  // Without source, input and table, resetting and seeking have nothing to do and give 0. Only the
  // read needs a source and reports the null.
  CStreamInfoAudio detached(nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(detached.Reset(), 0);
  EXPECT_EQ(detached.SeekTo(0, 0), 0);
  EXPECT_EQ(detached.ReadFromKeyFrame(), kMuxNullArgument);
}

TEST_F(StreamInfoTest, TheCodecHeaderIsCopiedBeforeTheOldOneGoes) {
  CStreamInfoVideo video(&source_, &input_, &table_, 1);
  const uint8_t header[] = {0, 0, 1, 0xB3, 9};
  EXPECT_EQ(video.SetCodecHeader(nullptr, 4), kMuxNullArgument);
  ASSERT_EQ(video.SetCodecHeader(header, sizeof(header)), 0);
  EXPECT_EQ(video.codec_header_size(), sizeof(header));
  // Replacing it by a part of itself reads the old block before freeing it.
  ASSERT_EQ(video.SetCodecHeader(video.codec_header() + 2, 3), 0);
  ASSERT_EQ(video.codec_header_size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(video.codec_header(), video.codec_header() + 3),
            (std::vector<uint8_t>{1, 0xB3, 9}));
  // A size of 0 drops the header even though the pointer is not null.
  ASSERT_EQ(video.SetCodecHeader(header, 0), 0);
  EXPECT_EQ(video.codec_header_size(), 0u);
}

TEST_F(StreamInfoTest, TheCollectorReadsTheReadyStreamFurthestBehind) {
  // Each stream gets a source of its own, so the test can tell which one was read. Both still
  // share input_.
  FakeSource video_source;
  FakeSource sound_source;
  video_source.position = 7000;
  sound_source.position = 4000;
  CStreamInfoCollector collector;
  EXPECT_EQ(collector.Add(nullptr), kMuxNullArgument);
  ASSERT_EQ(collector.Add(std::make_unique<CStreamInfoVideo>(&video_source, &input_, &table_, 1)), 0);
  ASSERT_EQ(collector.Add(std::make_unique<CStreamInfoAudio>(&sound_source, &input_, &table_, 2)), 0);
  ASSERT_EQ(collector.SeekAll(3 * kEighth, 3 * kEighth), 0);

  // Sound stands at 4000 and video at 7000, so the sound is read first. The position only picks
  // the stream: the read itself goes to the offset found by the seek, 8000.
  CStreamInfoBase* next = collector.ReadNext();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->track_id(), 2u);
  EXPECT_EQ(sound_source.reads, (std::vector<std::pair<uint64_t, uint32_t>>{{8000, 1}}));

  // The fake positions have not moved and the sound is still furthest behind. Only its not being
  // ready lets the video have its turn.
  sound_source.ready = false;
  next = collector.ReadNext();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->track_id(), 1u);
  EXPECT_EQ(video_source.reads, (std::vector<std::pair<uint64_t, uint32_t>>{{5000, 1}}));

  video_source.ready = false;
  EXPECT_EQ(collector.ReadNext(), nullptr);
  EXPECT_EQ(collector.ResetAll(), 0);
  // One restart for each of the two streams, both on the shared input.
  EXPECT_EQ(input_.restarts.size(), 2u);
  collector.DeleteAll();
  EXPECT_EQ(collector.size(), 0u);
}

}  // namespace
