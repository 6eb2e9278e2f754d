// Sample buffers and their manager: parser choice, collection modes, the
// ready set and its round robin, edit-unit boundaries, byte counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "tests/mux/support/parser_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kVideoFrame = 400000;  // 25 frames per second
constexpr int64_t kMp3Frame = 240000;    // 1152 samples at 48 kHz
constexpr uint32_t kMp3FrameBytes = 384;  // 128 kb/s at 48 kHz

// n MPEG-1 layer III frames, 128 kb/s, 48 kHz.
Bytes mp3_frames(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes frame(kMp3FrameBytes, static_cast<uint8_t>(0x11 + i));
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x94;
    frame[3] = 0x00;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

Bytes dv_frames(int n, uint32_t frame_size) {
  Bytes out(static_cast<size_t>(n) * frame_size);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i / frame_size);
  return out;
}

int32_t add(CBuffersManager& manager, uint32_t track, const Bytes& bytes) {
  return manager.AddData(track, bytes.data(), static_cast<uint32_t>(bytes.size()), kTimeUnknown, kTimeUnknown);
}

TEST(BufferedSample, KeepsACopyAndItsDuration) {
  const Bytes bytes{1, 2, 3};
  auto sample = CBufferedSample::Create(bytes.data(), 3, 10, 25);
  ASSERT_TRUE(sample);
  uint8_t* data = nullptr;
  EXPECT_EQ(sample->GetData(&data), 3);
  EXPECT_NE(data, bytes.data());
  EXPECT_EQ(Bytes(data, data + 3), bytes);
  EXPECT_EQ(sample->duration, 15);

  EXPECT_EQ(sample->SetData(bytes.data() + 1, 2), kMuxOk);
  EXPECT_EQ(sample->GetData(&data), 2);
  EXPECT_EQ(data[0], 2);
  BlockPtr owned = sample->DetachData();
  EXPECT_EQ(sample->GetData(&data), 0);

  auto empty = CBufferedSample::Create(bytes.data(), 0, kTimeUnknown, kTimeUnknown);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetData(&data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(empty->duration, 0);  // unknown times give no duration
  EXPECT_EQ(CBufferedSample::Create(bytes.data(), 1, 0, kTimeUnknown)->duration, 0);
}

TEST(BuffersManager, ChoosesTheParserByCodec) {
  CBuffersManager manager;
  // A code outside the table gets the MPEG audio parser.
  CBuffer* other = manager.SetUpTrack(test::track_of(kHandlerSound, FourCC("xyz "), 0, 0, 1), kMp3Frame);
  ASSERT_NE(other, nullptr);
  add(manager, 1, mp3_frames(3));
  EXPECT_EQ(other->queued(), 2u);  // the last frame waits for the end of stream
  EXPECT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecH264, 0, 0, 2), kVideoFrame), nullptr);
  EXPECT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG4, 0, 0, 3), kVideoFrame), nullptr);
  // A track set up again keeps its buffer.
  EXPECT_EQ(manager.SetUpTrack(test::track_of(kHandlerSound, kCodecMP3, 0, 0, 1), kMp3Frame), other);
  EXPECT_EQ(manager.AddData(9, nullptr, 0, 0, 0), kMuxNullArgument);
}

TEST(BuffersManager, SoundCutsByItsOwnDurationUntilVideoDictatesTheBoundaries) {
  CBuffersManager manager;
  CBuffer* sound = manager.SetUpTrack(test::track_of(kHandlerSound, kCodecMP3, 0, 0, 2), kMp3Frame);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->mode(), CBuffer::Mode::kByDuration);
  EXPECT_EQ(manager.NextBoundary(false), kMp3Frame);
  EXPECT_EQ(add(manager, 2, mp3_frames(2)), 10);  // one frame is a whole edit unit
  uint32_t count = 0;
  int64_t bytes = 0;
  sound->CountForEditUnit(&count, &bytes);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bytes, kMp3FrameBytes);
  sound->TakeFront();

  CBuffer* video =
      manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 1000, 1), kVideoFrame);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->mode(), CBuffer::Mode::kBySampleCount);
  EXPECT_EQ(sound->time_scale(), 25000u);
  EXPECT_EQ(manager.NextBoundary(false), kTimeUnknown);  // no video frame yet
  EXPECT_FALSE(sound->IsReady());

  // Frames of 24 ms against edit units of 40 ms: 2, 2, then 1 frame, the
  // excess of each edit unit counting towards the next.
  const Bytes frames = dv_frames(3, 1000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(manager.AddData(1, frames.data() + i * 1000, 1000, i * kVideoFrame, (i + 1) * kVideoFrame), 10);
  }
  add(manager, 2, mp3_frames(6));
  for (uint32_t expected : {2u, 2u, 1u}) {
    ASSERT_TRUE(sound->IsReady());
    sound->CountForEditUnit(&count, &bytes);
    EXPECT_EQ(count, expected);
    for (uint32_t i = 0; i < count; ++i) sound->TakeFront();
    EXPECT_EQ(manager.NextBoundary(true), kVideoFrame);
  }
  EXPECT_EQ(manager.NextBoundary(true), kTimeUnknown);
}

TEST(BuffersManager, Aes3IsCollectedOneUnitPerEditUnitAtTheVideoRate) {
  for (bool video_first : {false, true}) {
    SCOPED_TRACE(video_first ? "video first" : "sound first");
    CBuffersManager manager;
    const auto video = test::track_of(kHandlerVideo, kCodecDV, 25000, 1000, 1);
    const auto sound = test::track_of(kHandlerSound, kCodecAES3, 48000, 0, 2);
    if (video_first) {
      ASSERT_NE(manager.SetUpTrack(video, kVideoFrame), nullptr);
    }
    CBuffer* aes3 = manager.SetUpTrack(sound, -1);
    ASSERT_NE(aes3, nullptr);
    if (!video_first) {
      ASSERT_NE(manager.SetUpTrack(video, kVideoFrame), nullptr);
    }
    EXPECT_EQ(aes3->mode(), CBuffer::Mode::kBySampleCount);
    EXPECT_EQ(aes3->time_scale(), 25000u);
    EXPECT_EQ(add(manager, 2, Bytes(1920 * 2 * 2 + 5, 0)), 10);
    EXPECT_EQ(aes3->queued(), 2u);
    uint32_t count = 0;
    int64_t bytes = 0;
    aes3->CountForEditUnit(&count, &bytes);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 1920 * 2);
  }
}

TEST(BuffersManager, OnlyTheFirstVideoTrackPushesBoundaries) {
  CBuffersManager manager;
  manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 1000, 1), kVideoFrame);
  manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 1000, 2), kVideoFrame);
  manager.SetUpTrack(test::track_of(kHandlerSound, kCodecAES3, 48000, 0, 3), -1);
  add(manager, 1, dv_frames(2, 1000));
  add(manager, 2, dv_frames(2, 1000));
  add(manager, 3, Bytes(1920 * 2 * 2, 0));
  // Samples without times have no duration; only the two frames of track 1
  // are boundaries.
  EXPECT_EQ(manager.NextBoundary(true), 0);
  EXPECT_EQ(manager.NextBoundary(true), 0);
  EXPECT_EQ(manager.NextBoundary(true), kTimeUnknown);
}

TEST(BuffersManager, ReadySetRoundRobinPruneAndFlush) {
  CBuffersManager manager;
  for (uint32_t id : {1u, 2u, 3u}) {
    ASSERT_NE(manager.SetUpTrack(test::track_of(id == 2 ? kHandlerVideo : kHandlerSound,
                                                id == 2 ? kCodecDV : kCodecAES3, 25000, 1000, id),
                                 kVideoFrame),
              nullptr);
  }
  EXPECT_EQ(manager.NextReady(), nullptr);
  EXPECT_EQ(add(manager, 3, Bytes(3840, 0)), 10);
  // A single ready buffer is always the next one.
  EXPECT_EQ(manager.NextReady(), manager.Find(3));
  EXPECT_EQ(manager.NextReady(), manager.Find(3));
  EXPECT_EQ(add(manager, 1, Bytes(3840, 0)), 10);
  EXPECT_EQ(add(manager, 2, dv_frames(1, 1000)), 10);
  EXPECT_EQ(manager.ReadyCount(), 3u);
  EXPECT_EQ(manager.Find(2, true), manager.Find(2));

  // The video track first, then the others in track order, wrapping.
  EXPECT_EQ(manager.FindReadyByHandler(kHandlerVideo), manager.Find(2));
  EXPECT_EQ(manager.NextReady(), manager.Find(3));
  EXPECT_EQ(manager.NextReady(), manager.Find(1));
  EXPECT_EQ(manager.NextReady(), manager.Find(2));

  manager.Find(2)->TakeFront();
  manager.Prune();
  EXPECT_EQ(manager.ReadyCount(), 2u);
  EXPECT_EQ(manager.Find(2, true), nullptr);

  // A partial AES3 unit becomes the last unit at the end of stream.
  add(manager, 2, Bytes(10, 0));
  manager.Find(1)->TakeFront();
  add(manager, 1, Bytes(100, 0));
  manager.Prune();
  EXPECT_EQ(manager.ReadyCount(), 1u);
  manager.FlushAll();
  EXPECT_EQ(manager.ReadyCount(), 3u);
  EXPECT_EQ(manager.Find(1)->queued(), 1u);
  EXPECT_EQ(manager.Find(1)->Front()->size(), 100);
  // The partial DV frame is dropped; an empty buffer leaves the ready set.
  manager.Prune();
  EXPECT_EQ(manager.Find(2, true), nullptr);
  EXPECT_EQ(manager.ReadyCount(), 2u);
}

TEST(BuffersManager, TrackBytesCountEverySampleTakenOnce) {
  CBuffersManager manager;
  CBuffer* video = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 1000, 7), kVideoFrame);
  add(manager, 7, dv_frames(3, 1000));
  uint32_t count = 0;
  int64_t bytes = 0;
  video->CountForEditUnit(&count, &bytes);
  video->CountForEditUnit(&count, &bytes);
  EXPECT_EQ(manager.TrackBytes(7), 0);
  video->TakeFront();
  EXPECT_EQ(manager.TrackBytes(7), 1000);
  manager.FlushAll();
  while (video->TakeFront()) {
  }
  EXPECT_EQ(manager.TrackBytes(7), 3000);
  EXPECT_EQ(manager.TrackCount(), 1u);
  EXPECT_EQ(manager.TrackIdAt(0), 7u);
  EXPECT_EQ(manager.TrackIdAt(1), 0u);

  manager.Reset();
  EXPECT_EQ(manager.TrackBytes(7), 0);
  EXPECT_EQ(manager.ReadyCount(), 0u);
}

}  // namespace
