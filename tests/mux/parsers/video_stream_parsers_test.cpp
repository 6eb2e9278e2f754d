// MPEG-2 pictures cut from hand-made streams: durations with repeated
// fields, display-order times and index fields of each group, the last
// picture at the end of stream, and one cut short; DV frames of a fixed
// size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "mux/parsers/stream_parser.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/parser_feed.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_parsing::Join;

constexpr int64_t kFrame = 400000;  // frame_rate_code 3, 25 per second

// Fields written most significant bit first.
class Bits {
 public:
  Bits& put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

void append(Bytes& to, const Bytes& part) { to = Join({to, part}); }

Bytes start_code(uint8_t code, const Bytes& body) { return Join({Bytes{0, 0, 1, code}, body}); }

Bytes sequence_header(uint32_t height = 288) {
  return start_code(0xB3, Bits().put(352, 12).put(height, 12).put(2, 4).put(3, 4).put(5000, 18).put(1, 1)
                              .put(112, 10).put(0, 3).bytes());
}

Bytes sequence_extension(bool progressive) {
  return start_code(0xB5, Bits().put(1, 4).put(0x48, 8).put(progressive, 1).put(1, 2).put(0, 4).put(0, 12)
                              .put(1, 1).put(0, 8).put(0, 1).put(0, 7).bytes());
}

Bytes group() {
  return start_code(0xB8, Bits().put(0, 13).put(1, 1).put(0, 12).put(1, 1).put(0, 5).bytes());
}

struct Picture {
  uint32_t type;  // 1 I, 2 P, 3 B, 4 D
  uint32_t temporal_reference;
  bool repeat_first_field = false;
  bool top_field_first = false;
  bool progressive_frame = true;
};

// Picture header, coding extension and one slice of filler.
Bytes picture(const Picture& p) {
  Bytes out = start_code(0x00, Bits().put(p.temporal_reference, 10).put(p.type, 3).put(0xFFFF, 16).put(0, 3).bytes());
  Bytes coding = start_code(0xB5, Bits().put(8, 4).put(0xFFFF, 16).put(0, 2).put(3, 2).put(p.top_field_first, 1)
                                      .put(0, 5).put(p.repeat_first_field, 1).put(0, 1).put(p.progressive_frame, 1)
                                      .put(0, 7).bytes());
  Bytes slice = start_code(0x01, Bytes(50 + 7 * p.temporal_reference, 0x5A));
  return Join({out, coding, slice});
}

Bytes stream(bool progressive, const std::vector<std::vector<Picture>>& groups) {
  Bytes out;
  for (const auto& pictures : groups) {
    append(out, Join({sequence_header(), sequence_extension(progressive), group()}));
    for (const Picture& p : pictures) append(out, picture(p));
  }
  append(out, start_code(0xB7, {}));
  return out;
}

// All the bytes in one chunk without times, then the end of stream.
std::vector<test::TakenSample> cut(const Bytes& bytes, std::vector<int64_t> chunk_starts = {},
                                   std::vector<size_t> chunk_at = {}) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
  EXPECT_NE(buffer, nullptr);
  chunk_at.push_back(bytes.size());
  chunk_starts.push_back(kTimeUnknown);
  size_t from = 0;
  for (size_t i = 0; i < chunk_at.size(); ++i) {
    const int64_t start = i == 0 ? kTimeUnknown : chunk_starts[i - 1];
    EXPECT_GE(manager.AddData(1, bytes.data() + from, static_cast<uint32_t>(chunk_at[i] - from), start,
                              kTimeUnknown),
              0);
    from = chunk_at[i];
  }
  manager.FlushAll();
  test::TakenStream taken;
  test::take_samples(*buffer, taken);
  return taken.samples;
}

TEST(Mpeg2StreamParser, GroupsGetDisplayOrderTimesAndIndexFields) {
  // Coding order I B B P with temporal references 2 0 1 3, twice.
  const std::vector<Picture> gop{{1, 2}, {3, 0}, {3, 1}, {2, 3}};
  const Bytes bytes = stream(false, {gop, gop});
  const auto samples = cut(bytes);
  ASSERT_EQ(samples.size(), 8u);

  struct Expected {
    uint32_t type;
    int64_t start;
    int8_t temporal_offset;
    int8_t key_frame_offset;
    uint8_t flags;
  };
  const Expected expected[8] = {
      {1, 2 * kFrame, 1, 0, 0xC0}, {3, 0, 1, -1, 0x13},         {3, kFrame, -2, -2, 0x13},
      {2, 3 * kFrame, 0, -3, 0x22}, {1, 6 * kFrame, 1, 0, 0x40}, {3, 4 * kFrame, 1, -5, 0x33},
      {3, 5 * kFrame, -2, -6, 0x33}, {2, 7 * kFrame, 0, -3, 0x22},
  };
  int64_t position = 0;
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(samples[i].picture_type, expected[i].type);
    EXPECT_EQ(samples[i].key_frame, expected[i].type == 1 ? 1u : 0u);
    EXPECT_EQ(samples[i].start, expected[i].start);
    EXPECT_EQ(samples[i].duration, kFrame);
    EXPECT_EQ(samples[i].temporal_offset, expected[i].temporal_offset);
    EXPECT_EQ(samples[i].key_frame_offset, expected[i].key_frame_offset);
    EXPECT_EQ(samples[i].flags, expected[i].flags);
    position += samples[i].size;
  }
  // Every byte is in a picture: the headers go with the picture behind them.
  EXPECT_EQ(position, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(samples[0].size, static_cast<int32_t>(sequence_header().size() + sequence_extension(false).size() +
                                                  group().size() + picture(gop[0]).size()));
}

// A group longer than a signed byte reaches: the key-frame offsets count
// back to -128 and stay there, never wrapping round to a later picture.
TEST(FrameSequence, KeyFrameOffsetsStopAtTheFurthestAByteReaches) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
  ASSERT_NE(buffer, nullptr);
  CStreamParserVideo::CFrameSequence frames(*buffer);
  constexpr int kPictures = 300;
  const uint8_t byte = 0;
  for (int i = 0; i < kPictures; ++i) {
    auto sample = CBufferedSample::Create(&byte, 1, kTimeUnknown, kTimeUnknown);
    ASSERT_NE(sample, nullptr);
    sample->picture_type = i == 0 ? 1 : 2;
    ASSERT_EQ(frames.Add(std::move(sample), i, kTimeUnknown, kFrame), 0);
  }
  frames.Finish();
  ASSERT_EQ(frames.Flush(), 0);
  test::TakenStream taken;
  test::take_samples(*buffer, taken);
  ASSERT_EQ(taken.samples.size(), size_t{kPictures});
  for (int i = 0; i < kPictures; ++i)
    EXPECT_EQ(taken.samples[i].key_frame_offset, -std::min(i, 128)) << "picture " << i;
}

TEST(Mpeg2StreamParser, ChunkStartRestartsTheRunningTime) {
  const std::vector<Picture> gop{{1, 2}, {3, 0}, {3, 1}, {2, 3}};
  const Bytes first = stream(false, {gop});
  const Bytes bytes = stream(false, {gop, gop});
  // The second group's I picture begins in a chunk that starts at 10 s.
  const size_t second_intra = first.size() - 4 + sequence_header().size() + sequence_extension(false).size() +
                              group().size();
  const auto samples = cut(bytes, {100000000}, {second_intra});
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples[5].start, 4 * kFrame);  // the B pictures shown before it go on
  EXPECT_EQ(samples[6].start, 5 * kFrame);
  EXPECT_EQ(samples[4].start, 100000000);
  EXPECT_EQ(samples[7].start, 100000000 + kFrame);
}

TEST(Mpeg2StreamParser, RepeatedFieldsLengthenThePicture) {
  struct Case {
    bool progressive_sequence;
    Picture p;
    int64_t duration;
  };
  const Case cases[] = {
      {false, {2, 1, true, false, true}, kFrame * 3 / 2},
      {false, {2, 1, true, true, false}, kFrame},  // repeat without progressive_frame
      {true, {2, 1, true, false, true}, kFrame * 2},
      {true, {2, 1, true, true, true}, kFrame * 3},
      {true, {2, 1, false, true, true}, kFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.progressive_sequence << c.p.repeat_first_field << c.p.top_field_first
                                    << c.p.progressive_frame);
    // The last picture gets the plain frame duration.
    Picture last = c.p;
    last.temporal_reference = 2;
    const auto samples = cut(stream(c.progressive_sequence, {{{1, 0}, c.p, last}}));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].duration, c.duration);
    EXPECT_EQ(samples[2].duration, kFrame);
    EXPECT_EQ(samples[2].start, kFrame + c.duration);
  }
}

TEST(Mpeg2StreamParser, OddStreams) {
  // Bytes in front of the first header are dropped with it.
  const Bytes good = stream(false, {{{1, 0}, {2, 1}}});
  const Bytes junk = Join({Bytes(100, 0x77), good});
  auto samples = cut(junk);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].size + samples[1].size, static_cast<int32_t>(good.size()));

  // A D picture has no picture type and no index flags; a temporal reference
  // left out gives its display position no temporal offset.
  samples = cut(stream(false, {{{1, 0}, {4, 3}, {3, 1}}}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1].picture_type, 0u);
  EXPECT_EQ(samples[1].flags, 0);
  EXPECT_EQ(samples[2].temporal_offset, 0);  // nothing shown at position 2
  EXPECT_EQ(samples[1].temporal_offset, 1);  // position 1 is coded at 2

  // Headers without any picture make no sample.
  const Bytes headers = Join({sequence_header(), sequence_extension(false), Bytes(200, 0x33)});
  EXPECT_TRUE(cut(headers).empty());
  EXPECT_TRUE(cut({}).empty());
}

// Broken streams that repeat headers: a coding extension repeated after its
// picture once multiplied the duration by each copy (past any time value),
// and headers without a picture were all remembered.
TEST(Mpeg2StreamParser, RepeatedHeadersAreBounded) {
  const Picture repeating{2, 1, true, true, true};
  const Bytes whole = picture(repeating);
  constexpr size_t kHeader = 8;
  constexpr size_t kCoding = 9;
  const Bytes header(whole.begin(), whole.begin() + kHeader);
  const Bytes coding(whole.begin() + kHeader, whole.begin() + kHeader + kCoding);
  const Bytes slice(whole.begin() + kHeader + kCoding, whole.end());
  Bytes codings;
  for (int k = 0; k < 60; ++k) append(codings, coding);
  const Bytes prefix = Join({sequence_header(), sequence_extension(true), group()});
  auto samples = cut(Join({prefix, picture({1, 0}), header, codings, slice, picture({2, 2})}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1].duration, kFrame * 3);

  Bytes sequences;
  for (int k = 0; k < 2000; ++k) append(sequences, sequence_header());
  const Bytes piled = Join({prefix, picture({1, 0}), sequences, picture({2, 1})});
  CBuffersManager manager;
  ASSERT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame), nullptr);
  EXPECT_EQ(manager.AddData(1, piled.data(), static_cast<uint32_t>(piled.size()), kTimeUnknown, kTimeUnknown),
            kMuxUnitTooLarge);
}

// A picture of that structure (3 frame, 1 or 2 field) with one small slice
// beginning at each of the rows (from 1); pictures taller than 2800 lines
// carry the row's high bits in the slice header.
Bytes sliced_picture(uint32_t structure, const std::vector<uint32_t>& rows, bool tall) {
  Bytes out = Join(
      {start_code(0x00, Bits().put(0, 10).put(1, 3).put(0xFFFF, 16).put(0, 3).bytes()),
       start_code(0xB5, Bits().put(8, 4).put(0xFFFF, 16).put(0, 2).put(structure, 2).put(0, 16).bytes())});
  for (uint32_t row : rows) {
    const uint8_t code = static_cast<uint8_t>(tall ? (row - 1) % 128 + 1 : row);
    const uint8_t header = static_cast<uint8_t>(tall ? (row - 1) / 128 << 5 : 0);
    append(out, start_code(code, {header, 0x5A, 0x5A}));
  }
  return out;
}

std::vector<uint32_t> rows_to(uint32_t last) {
  std::vector<uint32_t> rows(last);
  for (uint32_t i = 0; i < last; ++i) rows[i] = i + 1;
  return rows;
}

// The bytes in one chunk, then whether the rest is a picture cut short.
// At the end of the input, or where the job left it (a stop).
bool ends_inside_picture(const Bytes& bytes, bool input_ended = true) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(manager.AddData(1, bytes.data(), static_cast<uint32_t>(bytes.size()), kTimeUnknown, kTimeUnknown),
            0);
  if (input_ended) buffer->EndInput(bytes.size());
  return buffer->EndsInsideUnit();
}

TEST(Mpeg2StreamParser, TellsAPictureCutShortAtTheEnd) {
  struct Case {
    const char* name;
    uint32_t height;
    bool progressive;
    uint32_t frame_rows;
    uint32_t structure;
    uint32_t last_row;
    bool cut_short;
  };
  const Case cases[] = {
      {"SD frame whole", 288, false, 18, 3, 18, false},
      {"SD frame cut", 288, false, 18, 3, 17, true},
      {"1080 interlaced whole", 1080, false, 68, 3, 68, false},
      {"1080 interlaced cut", 1080, false, 68, 3, 66, true},
      {"1080 progressive whole", 1080, true, 68, 3, 68, false},
      {"720 progressive whole", 720, true, 45, 3, 45, false},
      {"720 progressive cut", 720, true, 45, 3, 44, true},
      {"1080 field whole", 1080, false, 68, 1, 34, false},
      {"1080 field cut", 1080, false, 68, 2, 33, true},
      {"2880 lines whole", 2880, true, 180, 3, 180, false},
      {"2880 lines cut", 2880, true, 180, 3, 179, true},
      {"no slice", 1080, false, 68, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool tall = c.height > 2800;
    // A whole picture first, then the one under test as the rest of the stream.
    const Bytes bytes = Join({sequence_header(c.height), sequence_extension(c.progressive), group(),
                              sliced_picture(3, rows_to(c.frame_rows), tall),
                              sliced_picture(c.structure, rows_to(c.last_row), tall)});
    EXPECT_EQ(ends_inside_picture(bytes), c.cut_short);
  }

  // A sequence end code behind the last slice ends the stream cleanly.
  const Bytes whole =
      Join({sequence_header(), sequence_extension(false), group(), sliced_picture(3, rows_to(18), false)});
  EXPECT_FALSE(ends_inside_picture(Join({whole, whole, start_code(0xB7, {})})));
  // Without any picture there is nothing to deliver.
  EXPECT_FALSE(ends_inside_picture(Join({sequence_header(), sequence_extension(false)})));
  // Where the input goes on, the last slice of a picture whose rows are all
  // there may go on too: only a start code behind it tells its end.
  EXPECT_TRUE(ends_inside_picture(Join({whole, whole}), false));
  EXPECT_FALSE(ends_inside_picture(Join({whole, whole, start_code(0xB7, {})}), false));
}

// What follows the last whole picture at the end of input is kept when it
// belongs to the picture and otherwise left out with a notice of where it
// begins and its length, however the bytes were chunked.
TEST(Mpeg2StreamParser, LeavesOutBytesAfterTheLastPictureThatAreNoPartOfIt) {
  const Bytes whole =
      Join({sequence_header(), sequence_extension(false), group(), sliced_picture(3, rows_to(18), false)});
  const Bytes stream = Join({whole, whole});
  struct Case {
    const char* name;
    Bytes trailer;
    size_t kept;  // bytes of the trailer that belong to the last picture
  };
  const Case cases[] = {
      {"sequence end and stuffing", Join({start_code(0xB7, {}), Bytes(5, 0)}), 9},
      {"stray slice in stuffing", Join({Bytes(4, 0), start_code(0x05, {0x5A})}), 9},
      // Extensions and user data follow headers, never a picture's slices.
      {"user data", start_code(0xB2, {'x'}), 0},
      {"cut extension", start_code(0xB5, {0x88}), 0},
      {"start code prefix without its code", Bytes{0, 0, 1}, 0},
      {"picture start code in stuffing", Join({Bytes(6, 0), start_code(0x00, Bytes(8, 0))}), 18},
      {"cut sequence header", start_code(0xB3, {0x16}), 0},
      {"audio packet", start_code(0xC0, Bytes(20, 0x11)), 0},
      {"text after the sequence end", Join({start_code(0xB7, {}), Bytes{0, 'e', 'n', 'd'}}), 5},
  };
  for (const Case& c : cases) {
    for (const uint32_t chunk : {1u, 1000000u}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      const Bytes bytes = Join({stream, c.trailer});
      CBuffersManager manager;
      CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
      ASSERT_NE(buffer, nullptr);
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(chunk, bytes.size() - at));
        ASSERT_EQ(manager.AddData(1, bytes.data() + at, size, kTimeUnknown, kTimeUnknown), 0);
      }
      buffer->EndInput(bytes.size());
      StreamNotice notice{};
      if (c.kept == c.trailer.size()) {
        EXPECT_FALSE(buffer->TakeNotice(&notice));
      } else {
        ASSERT_TRUE(buffer->TakeNotice(&notice));
        EXPECT_EQ(notice.kind, StreamNoticeKind::kTrailingBytes);
        EXPECT_EQ(notice.bytes, static_cast<int64_t>(c.trailer.size() - c.kept));
        EXPECT_EQ(notice.position, static_cast<int64_t>(stream.size() + c.kept));
      }
      EXPECT_FALSE(buffer->EndsInsideUnit());
      ASSERT_EQ(manager.FlushAll(), 0);
      test::TakenStream taken;
      test::take_samples(*buffer, taken);
      EXPECT_EQ(taken.samples.size(), 2u);
      EXPECT_EQ(taken.bytes,
                Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stream.size() + c.kept)));
    }
  }
}

// Bytes in front of the stream's first header belong to no picture: they
// are left out with a notice of their length, however they were chunked.
TEST(Mpeg2StreamParser, LeavesOutBytesBeforeTheFirstHeader) {
  const Bytes whole =
      Join({sequence_header(), sequence_extension(false), group(), sliced_picture(3, rows_to(18), false)});
  Bytes junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i);
  for (const size_t pictures : {1u, 3u}) {
    for (const uint32_t chunk : {1u, 1000000u}) {
      SCOPED_TRACE(std::to_string(pictures) + " pictures, chunks of " + std::to_string(chunk));
      Bytes stream;
      for (size_t k = 0; k < pictures; ++k) append(stream, whole);
      CBuffersManager manager;
      CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
      ASSERT_NE(buffer, nullptr);
      const test::TakenStream taken = test::feed_track(manager, 1, Join({junk, stream}), chunk, kFrame);
      EXPECT_EQ(taken.samples.size(), pictures);
      EXPECT_EQ(taken.bytes, stream);
      StreamNotice notice{};
      ASSERT_TRUE(buffer->TakeNotice(&notice));
      EXPECT_EQ(notice.kind, StreamNoticeKind::kLeadingBytes);
      EXPECT_EQ(notice.bytes, 300);
      EXPECT_FALSE(buffer->TakeNotice(&notice));
    }
  }
}

// A stream that ends holds a whole picture only when one was cut or its
// rest is one; headers, or a picture whose slices stop short, are none.
TEST(Mpeg2StreamParser, TellsWhetherTheStreamHoldsAWholePicture) {
  const Bytes headers = Join({sequence_header(), sequence_extension(false), group()});
  const Bytes whole = Join({headers, sliced_picture(3, rows_to(18), false)});
  const Bytes cut = Join({headers, sliced_picture(3, rows_to(10), false)});
  const struct {
    const char* name;
    Bytes bytes;
    bool whole;
  } cases[] = {
      {"headers only", headers, false},
      {"a picture cut short", cut, false},
      {"one whole picture", whole, true},
      {"a whole picture and one cut short", Join({whole, cut}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBuffersManager manager;
    CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(manager.AddData(1, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), kTimeUnknown,
                              kTimeUnknown),
              0);
    EXPECT_EQ(buffer->HoldsWholeUnit(), c.whole);
  }
}

TEST(DvStreamParser, DeliversWholeFramesAndDropsAPartialOne) {
  constexpr uint32_t kFrameBytes = 144000;
  Bytes bytes(kFrameBytes * 3 + 1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / kFrameBytes + 1);
  // Chunks that straddle frames, and chunks of exactly one frame (each
  // beginning at a frame boundary).
  std::vector<uint32_t> chunk_sizes = test::chunk_sizes();
  chunk_sizes.push_back(kFrameBytes);
  for (const uint32_t chunk : chunk_sizes) {
    SCOPED_TRACE(chunk);
    CBuffersManager manager;
    manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, kFrameBytes), kFrame);
    const test::TakenStream taken = test::feed_track(manager, 1, bytes, chunk, kFrame);
    ASSERT_EQ(taken.samples.size(), 3u);
    EXPECT_EQ(taken.bytes, Bytes(bytes.begin(), bytes.begin() + 3 * kFrameBytes));
    // Only the first chunk has times: they belong to the frame it began in.
    EXPECT_EQ(taken.samples[0].start, 0);
    EXPECT_EQ(taken.samples[0].duration, kFrame);
    EXPECT_EQ(taken.samples[0].picture_type, 1u);
    for (size_t k = 1; k < 3; ++k) {
      EXPECT_EQ(taken.samples[k].start, kTimeUnknown);
      EXPECT_EQ(taken.samples[k].duration, 0);
      EXPECT_EQ(taken.samples[k].key_frame, 0u);
    }
  }

  // A block of one whole frame at a frame boundary becomes the frame's
  // sample as it is; any other block is copied and stays the caller's.
  {
    CBuffersManager manager;
    manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, kFrameBytes), kFrame);
    BlockPtr whole = CopyToBlock(bytes.data(), kFrameBytes);
    const uint8_t* whole_bytes = whole.get();
    EXPECT_GE(manager.AddData(1, whole.get(), kFrameBytes, 0, kFrame, &whole), 0);
    EXPECT_EQ(whole, nullptr);
    BlockPtr part = CopyToBlock(bytes.data() + kFrameBytes, 1000);
    EXPECT_GE(manager.AddData(1, part.get(), 1000, kTimeUnknown, kTimeUnknown, &part), 0);
    EXPECT_NE(part, nullptr);
    // Now inside a frame: even a frame-sized block is copied.
    BlockPtr straddling = CopyToBlock(bytes.data() + kFrameBytes + 1000, kFrameBytes);
    EXPECT_GE(manager.AddData(1, straddling.get(), kFrameBytes, kTimeUnknown, kTimeUnknown, &straddling), 0);
    EXPECT_NE(straddling, nullptr);
    CBuffer* buffer = manager.Find(1);
    ASSERT_EQ(buffer->queued(), 2u);
    std::unique_ptr<CBufferedSample> first = buffer->TakeFront();
    uint8_t* data = nullptr;
    ASSERT_EQ(first->GetData(&data), static_cast<int32_t>(kFrameBytes));
    EXPECT_EQ(data, whole_bytes);
    EXPECT_EQ(first->start, 0);
    std::unique_ptr<CBufferedSample> second = buffer->TakeFront();
    ASSERT_EQ(second->GetData(&data), static_cast<int32_t>(kFrameBytes));
    EXPECT_TRUE(std::equal(data, data + kFrameBytes, bytes.begin() + kFrameBytes));
  }

  // A span of one whole frame at a frame boundary becomes the frame's sample
  // unread: it has the span's size and no bytes. A frame-sized span off a
  // frame boundary is read and taken as bytes; spans of other sizes are
  // refused, and a parser that cuts units from bytes takes none.
  {
    const std::string file = test::scratch_dir() + "/frames.dv";
    test::write_file(file, bytes);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CBuffersManager manager;
    manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, kFrameBytes), kFrame);
    EXPECT_EQ(manager.AddSpan(1, FileSpan{fd, 0, kFrameBytes - 1}, 0, kFrame), kMuxWrongState);
    EXPECT_GE(manager.AddSpan(1, FileSpan{fd, 4096, kFrameBytes}, 0, kFrame), 0);
    EXPECT_GE(manager.AddData(1, bytes.data(), 1000, kTimeUnknown, kTimeUnknown), 0);
    EXPECT_GE(manager.AddSpan(1, FileSpan{fd, kFrameBytes, kFrameBytes}, kTimeUnknown, kTimeUnknown), 0);
    CBuffer* buffer = manager.Find(1);
    ASSERT_EQ(buffer->queued(), 2u);
    std::unique_ptr<CBufferedSample> sample = buffer->TakeFront();
    uint8_t* data = nullptr;
    EXPECT_EQ(sample->GetData(&data), 0);
    EXPECT_EQ(sample->size(), static_cast<int32_t>(kFrameBytes));
    ASSERT_NE(sample->span(), nullptr);
    EXPECT_EQ(sample->span()->offset, 4096u);
    const std::unique_ptr<CBufferedSample> read = buffer->TakeFront();
    ASSERT_EQ(read->GetData(&data), static_cast<int32_t>(kFrameBytes));
    EXPECT_EQ(read->span(), nullptr);
    EXPECT_TRUE(std::equal(data, data + 1000, bytes.begin()));
    EXPECT_TRUE(std::equal(data + 1000, data + kFrameBytes, bytes.begin() + kFrameBytes));
    close(fd);
    EXPECT_EQ(sample->start, 0);
    EXPECT_EQ(sample->picture_type, 1u);

    CBuffersManager mpeg2;
    mpeg2.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), kFrame);
    EXPECT_EQ(mpeg2.AddSpan(1, FileSpan{3, 0, kFrameBytes}, 0, kFrame), kMuxWrongState);
  }

  // Without a frame size nothing is cut.
  CBuffersManager sizeless;
  sizeless.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, 0), kFrame);
  EXPECT_TRUE(test::feed_track(sizeless, 1, bytes, 4096, kFrame).samples.empty());
}

}  // namespace
