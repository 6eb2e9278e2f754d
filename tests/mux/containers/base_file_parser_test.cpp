// The container-parser frame with a small parser of its own: opening over a
// source, reading samples through the byte stream, reset and rewind, before
// and after opening.
#include "mux/containers/base_file_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"

namespace {

// Checks the shared container-parser frame through a minimal parser over an in-memory source. Open
// connects the source to a byte stream and a fresh sample table, Parse fills the table from the
// stream's size, and ReadSample fetches a record's bytes by its offset. The parser's first, last
// and rewind calls steer the table's cursor. Parsing depends on a successful Open, because there
// is no table before it.
class MemorySource : public IByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t GetTotalSize() override { return bytes_.size(); }
  int32_t ReadAt(void* dst, uint32_t count, uint64_t position, uint32_t* out) override {
    // Must come before the subtraction below, which would wrap around for a position past the end.
    if (position > bytes_.size()) return -1;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, bytes_.size() - position));
    std::memcpy(dst, bytes_.data() + position, n);
    if (out != nullptr) *out = n;
    // A short read still delivers the bytes there are and reports their count, but counts as a
    // failure.
    return n == count ? 0 : -1;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A file of 4-byte samples after a 4-byte header, all of track 1.
class FixedSizeParser : public CBaseFileParser {
 public:
  int32_t Parse() override {
    if (table() == nullptr) return kMuxWrongState;
    uint64_t size = stream()->GetSize();
    // Takes whole samples only: 16 bytes give n = 0, 1 and 2, and a trailing fragment under four
    // bytes would be left out.
    for (uint32_t n = 0; 4 + 4 * (n + 1) <= size; ++n) {
      // Nothing here deletes the record afterwards; it is left to the table.
      auto* record = new SampleRecord{.track_id = 1, .handler = kHandlerSound, .number = n,
                                      .offset = 4 + 4 * n, .size = 4, .duration = 0.5};
      int32_t code = table()->AddSample(record);
      if (code < 0) return code;
    }
    return kMuxOk;
  }
  int32_t ReadSample(const SampleRecord& sample, uint8_t* out, uint32_t size) override {
    // A buffer smaller than the sample is refused up front, so a partial sample is not written.
    if (stream() == nullptr || out == nullptr || size < sample.size) return kMuxNullArgument;
    return stream()->Read(out, sample.size, static_cast<uint64_t>(sample.offset));
  }
};

TEST(BaseFileParserTest, BeforeOpeningEveryOperationIsHarmless) {
  FixedSizeParser parser;
  EXPECT_EQ(parser.Reset(), 0);
  EXPECT_EQ(parser.Rewind(), 0);
  EXPECT_EQ(parser.MoveToFirstSample(), nullptr);
  EXPECT_EQ(parser.MoveToLastSample(), nullptr);
  EXPECT_EQ(parser.Parse(), kMuxWrongState);
  MemorySource source({1, 2, 3});
  EXPECT_EQ(parser.Open(nullptr, &source), kMuxNullArgument);
  EXPECT_EQ(parser.Open("clip.mp4", nullptr), kMuxNullArgument);
  // The refused Open calls have left no table behind.
  EXPECT_EQ(parser.table(), nullptr);
}

TEST(BaseFileParserTest, OpenReadsTheSourceIntoANewTable) {
  MemorySource source({'h', 'e', 'a', 'd', 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
  FixedSizeParser parser;
  ASSERT_EQ(parser.Open("clip.mp4", &source), 0);
  EXPECT_EQ(parser.source(), &source);
  EXPECT_EQ(parser.stream()->GetSize(), 16u);
  ASSERT_EQ(parser.Parse(), 0);
  EXPECT_EQ(parser.table()->GetSampleCount(1), 3u);
  EXPECT_DOUBLE_EQ(parser.table()->GetTrackDuration(1), 1.5);

  const SampleRecord* last = parser.MoveToLastSample();
  ASSERT_NE(last, nullptr);
  uint8_t bytes[4] = {};
  ASSERT_EQ(parser.ReadSample(*last, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{30, 31, 32, 33}));
  // The cursor stands on the last sample itself, so the next call returns that sample and not the
  // end.
  EXPECT_EQ(parser.table()->NextSampleOfTrack(1), last);

  ASSERT_EQ(parser.Rewind(), 0);
  EXPECT_EQ(parser.table()->NextSampleOfTrack(1)->offset, 4);
  EXPECT_EQ(parser.MoveToFirstSample()->offset, 4);

  // Opening again starts from an empty table.
  ASSERT_EQ(parser.Open("clip.mp4", &source), 0);
  // No Reset came before this second Open; without a new table the count would still be 3.
  EXPECT_EQ(parser.table()->GetSampleCount(1), 0u);
  ASSERT_EQ(parser.Parse(), 0);

  ASSERT_EQ(parser.Reset(), 0);
  // Reset empties the table but keeps it and the stream usable, whereas before opening there is no
  // table at all.
  EXPECT_EQ(parser.table()->GetSampleCount(1), 0u);
  EXPECT_EQ(parser.MoveToFirstSample(), nullptr);
  EXPECT_EQ(parser.stream()->GetSize(), 0u);
}

}  // namespace
