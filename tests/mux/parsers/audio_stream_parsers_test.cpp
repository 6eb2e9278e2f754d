// Audio units: AES3 cut in the video rate's sample cadence behind optional
// headers, MPEG audio frames checked against the next header, and the start
// times that units take from the chunks or from the unit before.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "mux/parsers/aac_stream_parser.h"
#include "mux/parsers/mpeg_audio_stream_parser.h"
#include "tests/mux/support/parser_feed.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_parsing::Join;

constexpr int64_t kAes3Unit = 213333;
constexpr int64_t kMp3FrameTicks = 240000;
constexpr uint32_t kMp3FrameSize = 384;

Bytes aes3_header(uint8_t size_code) {
  return {'A', 'E', 'S', '3', 12, static_cast<uint8_t>(size_code << 3), 0, 0};
}

// Unit sizes of an AES3 track at that time scale.
std::vector<int32_t> aes3_units(uint32_t time_scale, const Bytes& bytes, uint32_t chunk = 4096) {
  CBuffersManager manager;
  manager.SetUpTrack(test::track_of(kHandlerSound, kCodecAES3, time_scale), -1);
  std::vector<int32_t> sizes;
  for (const auto& s : test::feed_track(manager, 1, bytes, chunk, kAes3Unit).samples) sizes.push_back(s.size);
  return sizes;
}

TEST(Aes3StreamParser, UnitsFollowTheCadenceOfTheFrameRate) {
  struct Case {
    uint32_t time_scale;
    std::vector<int32_t> samples;  // per unit, five units
  };
  const Case cases[] = {
      {29970, {1602, 1601, 1602, 1601, 1602}}, {59940, {801, 801, 800, 801, 801}},
      {23970, {2002, 2002, 2002, 2002, 2002}}, {24000, {2000, 2000, 2000, 2000, 2000}},
      {25000, {1920, 1920, 1920, 1920, 1920}}, {30000, {1600, 1600, 1600, 1600, 1600}},
      {50000, {960, 960, 960, 960, 960}},      {60000, {800, 800, 800, 800, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_scale);
    int32_t ten_units = 0;
    for (int32_t n : c.samples) ten_units += 2 * n * 2;
    const auto sizes = aes3_units(c.time_scale, Bytes(static_cast<size_t>(ten_units), 0x42));
    ASSERT_EQ(sizes.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(sizes[i], c.samples[i % 5] * 2) << i;
  }
  // A rate outside the table delivers nothing.
  EXPECT_TRUE(aes3_units(48000, Bytes(20000, 0)).empty());
}

TEST(Aes3StreamParser, HeadersSetTheSampleSizeWhereverTheChunksEnd) {
  // 24-bit units, then a header that switches to 16-bit, then a short rest.
  const Bytes bytes =
      Join({aes3_header(2), Bytes(1920 * 3 * 2, 1), aes3_header(0), Bytes(1920 * 2, 2), Bytes(10, 3)});
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE(chunk);
    const auto sizes = aes3_units(25000, bytes, chunk);
    EXPECT_EQ(sizes, (std::vector<int32_t>{1920 * 3, 1920 * 3, 1920 * 2, 10}));
  }
  // 20-bit samples take three bytes.
  EXPECT_EQ(aes3_units(25000, Join({aes3_header(1), Bytes(1920 * 3, 1)})), std::vector<int32_t>{1920 * 3});
}

// Chunks of exactly one unit (as the multiplexer hands split sound on) are
// taken whole, without the shifted buffer: units, bytes and times are those
// of any other chunking, a unit that begins like a header included.
TEST(Aes3StreamParser, UnitSizedChunksGiveWhatAnyChunkingGives) {
  Bytes bytes;
  for (uint8_t unit = 0; unit < 6; ++unit) {
    Bytes samples(1920 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(unit * 37 + i);
    bytes = Join({bytes, samples});
  }
  // The fourth unit starts with a header that switches to 24-bit samples.
  const Bytes header = aes3_header(2);
  std::copy(header.begin(), header.end(), bytes.begin() + 3 * 1920 * 2);
  const auto feed = [&](uint32_t chunk) {
    CBuffersManager manager;
    manager.SetUpTrack(test::track_of(kHandlerSound, kCodecAES3, 25000), -1);
    return test::feed_track(manager, 1, bytes, chunk, kAes3Unit);
  };
  const test::TakenStream whole = feed(1920 * 2);
  ASSERT_EQ(whole.samples.size(), 5u);
  EXPECT_EQ(whole.samples[3].size, 1920 * 3);
  for (const uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE(chunk);
    const test::TakenStream other = feed(chunk);
    EXPECT_EQ(other.samples, whole.samples);
    EXPECT_EQ(other.bytes, whole.bytes);
  }
}

TEST(Aes3StreamParser, WaitsForTheVideoRateAndKeepsItsBytes) {
  CBuffersManager manager;
  CBuffer* sound = manager.SetUpTrack(test::track_of(kHandlerSound, kCodecAES3, 48000, 0, 2), -1);
  const Bytes unit(1920 * 2, 5);
  manager.AddData(2, unit.data(), static_cast<uint32_t>(unit.size()), kTimeUnknown, kTimeUnknown);
  EXPECT_EQ(sound->queued(), 0u);
  manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 144000, 1), 400000);
  EXPECT_EQ(manager.AddData(2, unit.data(), static_cast<uint32_t>(unit.size()), kTimeUnknown, kTimeUnknown),
            10);
  EXPECT_EQ(sound->queued(), 2u);
}

// n MPEG-1 layer III frames, 128 kb/s, 48 kHz, each filled with its number.
Bytes mp3_stream(int n, int first = 0) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes frame(kMp3FrameSize, static_cast<uint8_t>(first + i));
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x94;
    frame[3] = 0x00;
    out = Join({out, frame});
  }
  return out;
}

TEST(Mp3StreamParser, SkipsJunkAndFalseSyncsAndTakesTheLastFrameAtTheEnd) {
  // Junk with a false sync whose successor does not parse, then frames.
  const Bytes junk{0x00, 0xFF, 0xFB, 0x94, 0x00, 0x12, 0x34, 0xFF, 0xE0, 0x00};
  const Bytes frames = mp3_stream(4, 1);
  const Bytes bytes = Join({junk, frames});
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE(chunk);
    CBuffersManager manager;
    manager.SetUpTrack(test::track_of(kHandlerSound, kCodecMP3), kMp3FrameTicks);
    const test::TakenStream taken = test::feed_track(manager, 1, bytes, chunk, kMp3FrameTicks);
    ASSERT_EQ(taken.samples.size(), 4u);
    EXPECT_EQ(taken.bytes, frames);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(taken.samples[i].start, static_cast<int64_t>(i) * kMp3FrameTicks);
      EXPECT_EQ(taken.samples[i].duration, kMp3FrameTicks);
    }
  }
}

// An ADTS frame of that many bytes in all (header included), 48 kHz stereo.
Bytes adts_frame(uint32_t length, bool crc, uint8_t fill) {
  Bytes frame(length, fill);
  const uint8_t header[7] = {0xFF,
                             static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
                             0x4C,
                             static_cast<uint8_t>(0x80 | (length >> 11)),
                             static_cast<uint8_t>(length >> 3),
                             static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                             0xFC};
  std::copy(header, header + 7, frame.begin());
  return frame;
}

// Bytes fed one at a time: junk is dropped as soon as it is known to start
// no frame, so the parser holds at most about one frame however long the
// junk before the frames, and scans each byte a bounded number of times.
TEST(FramedAudioStreamParsers, HoldAtMostAFrameWhenFedByteByByte) {
  Bytes junk(40000);
  std::mt19937 random(47);
  for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());
  // The largest frame a header can announce (an ADTS frame), its header and
  // the scanner's look-ahead.
  constexpr uint32_t kMostHeld = 8191 + 7 + 8;
  struct Case {
    const char* name;
    uint32_t codec;
    Bytes frames;
  };
  const Case cases[] = {
      {"MPEG audio", kCodecMP3, mp3_stream(20)},
      {"AAC", kCodecAAC,
       Join({adts_frame(200, true, 1), adts_frame(300, false, 2), adts_frame(250, true, 3)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBuffersManager manager;
    CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerSound, c.codec), kMp3FrameTicks);
    ASSERT_NE(buffer, nullptr);
    std::unique_ptr<CStreamParserBase> parser;
    if (c.codec == kCodecMP3) {
      parser = std::make_unique<CStreamParserMP3>(*buffer);
    } else {
      parser = std::make_unique<CStreamParserAAC>(*buffer, 0);
    }
    const Bytes bytes = Join({junk, c.frames});
    uint32_t most_held = 0;
    for (uint8_t byte : bytes) {
      ASSERT_EQ(parser->AddData(&byte, 1, kTimeUnknown, kTimeUnknown), 0);
      most_held = std::max(most_held, parser->unread_bytes());
    }
    ASSERT_EQ(parser->Flush(), 0);
    EXPECT_LE(most_held, kMostHeld);
    Bytes taken;
    while (auto sample = buffer->TakeFront()) {
      uint8_t* data = nullptr;
      const int32_t size = sample->GetData(&data);
      taken.insert(taken.end(), data, data + size);
    }
    ASSERT_GE(taken.size(), c.frames.size());
    EXPECT_TRUE(std::equal(c.frames.begin(), c.frames.end(),
                           taken.end() - static_cast<std::ptrdiff_t>(c.frames.size())));
  }
}

TEST(AacStreamParser, RawModeLeavesOutTheHeaderAndItsCrc) {
  const Bytes bytes = Join({adts_frame(200, true, 1), adts_frame(300, false, 2), adts_frame(250, true, 3)});
  struct Case {
    uint32_t mode;
    std::vector<int32_t> sizes;
  };
  for (const Case& c : {Case{1, {191, 293, 241}}, Case{0, {200, 300, 250}}}) {
    SCOPED_TRACE(c.mode);
    CBuffersManager manager;
    BufferTrackDescriptor track = test::track_of(kHandlerSound, kCodecAAC);
    track.codec_argument = c.mode;
    ASSERT_NE(manager.SetUpTrack(track, 213333), nullptr);
    const test::TakenStream taken = test::feed_track(manager, 1, bytes, 7, 213333);
    std::vector<int32_t> sizes;
    for (const auto& s : taken.samples) sizes.push_back(s.size);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(taken.bytes.front(), c.mode == 1 ? 1 : 0xFF);
    EXPECT_EQ(taken.samples[0].duration, 1024 * 10000000LL / 48000);
  }
}

TEST(AudioUnitTimes, ComeFromTheChunksThatBeganInTheUnitOrFollowTheUnitBefore) {
  const Bytes frames = mp3_stream(5);
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerSound, kCodecMP3), kMp3FrameTicks);
  auto add = [&](size_t from, size_t to, int64_t start) {
    manager.AddData(1, frames.data() + from, static_cast<uint32_t>(to - from), start, kTimeUnknown);
  };
  add(0, 100, kTimeUnknown);  // frame 0: no time of its own, starts at 0
  add(100, 384, kTimeUnknown);
  add(384, 500, 5000000);        // frame 1 holds two chunk starts:
  add(500, 768, 7000000);        // the larger one counts
  add(768, 1536, kTimeUnknown);  // frames 2 and 3 follow on
  add(1536, 1920, 1000);         // frame 4 starts earlier again
  manager.FlushAll();
  std::vector<int64_t> starts;
  while (auto sample = buffer->TakeFront()) starts.push_back(sample->start);
  EXPECT_EQ(starts,
            (std::vector<int64_t>{0, 7000000, 7000000 + kMp3FrameTicks, 7000000 + 2 * kMp3FrameTicks, 1000}));
}

}  // namespace
