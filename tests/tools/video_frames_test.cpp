#include "tools/video_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace {

using tools::VideoFileTally;

constexpr uint64_t kPictures = 4000;
constexpr uint64_t kPictureBytes = 1000;
constexpr uint64_t kSequenceHeaderBytes = 8;

// An MPEG-2 video stream of frames of one length: a sequence header (25
// frames a second), then frame pictures, or pairs of field pictures, whose
// bytes after their start code hold no zero, so that the frames begun
// before any byte are known.
std::string uniform_mpeg2_file(bool field_pairs = false) {
  std::vector<uint8_t> bytes = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23};
  const auto add_picture = [&](size_t length, uint8_t structure) {
    const size_t start = bytes.size();
    bytes.insert(bytes.end(),
                 {0, 0, 1, 0x00, 0x55, 0x55, 0, 0, 1, 0xB5, 0x8F, 0xFF, uint8_t(0xF0 | structure)});
    bytes.resize(start + length, 0x55);
  };
  for (uint64_t frame = 0; frame < kPictures; ++frame) {
    if (!field_pairs) {
      add_picture(kPictureBytes, 3);
      continue;
    }
    add_picture(kPictureBytes / 2, 1);
    add_picture(kPictureBytes / 2, 2);
  }
  // The sequence's end ends its last picture.
  bytes.insert(bytes.end(), {0, 0, 1, 0xB7});
  const std::string path = test::scratch_dir() + (field_pairs ? "/fields.m2v" : "/frames.m2v");
  test::write_file(path, bytes);
  return path;
}

// The pictures known to have ended within `position`: the next picture's
// start code, or the sequence's end, is whole within it.
uint64_t pictures_ended_within(uint64_t position) {
  constexpr uint64_t kStartCodeBytes = 4;
  if (position < kSequenceHeaderBytes + kStartCodeBytes) return 0;
  return std::min(kPictures, (position - kSequenceHeaderBytes - kStartCodeBytes) / kPictureBytes);
}

// A progress line counts at most its budget of bytes: the frames read are
// those counted, exact, fewer than the job read when the budget stops short
// of where it read; the total is an estimate.
TEST(VideoFileTally, ACountWithinItsBudgetGivesTheFramesCounted) {
  struct Case {
    const char* name;
    uint64_t position;  // how far the job read
    uint64_t budget;
  };
  constexpr uint64_t kFile = kSequenceHeaderBytes + kPictures * kPictureBytes + 4;
  const Case cases[] = {
      {"the whole file read", kFile, 64 << 10},
      {"half the file read", kFile / 2, 64 << 10},
      {"a budget smaller than a picture", kFile, 100},
  };
  const std::string path = uniform_mpeg2_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<VideoFileTally> tally = VideoFileTally::open(path);
    ASSERT_TRUE(tally);
    const uint64_t before = tally->counted_bytes();
    tally->count_to(c.position, c.budget);
    EXPECT_LE(tally->counted_bytes() - before, c.budget);
    EXPECT_LT(tally->counted_bytes(), c.position);

    const VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_EQ(estimate.read, pictures_ended_within(tally->counted_bytes()));
    EXPECT_TRUE(estimate.total_approximate);
    EXPECT_NEAR(static_cast<double>(estimate.total), static_cast<double>(kPictures), kPictures * 0.05);
    EXPECT_GE(estimate.total, estimate.read);
  }
}

// DV frames of 625 lines, one channel each, only their header blocks set.
// A DV file of runs of frames, 625-line (144,000 bytes) or 525-line (120,000
// bytes), each its header block then zero bytes; then `tail` bytes of a
// frame cut short by the file's end.
struct DvRun {
  uint64_t frames;
  bool system625;
};

std::string dv_file(const std::vector<DvRun>& runs, size_t tail = 0) {
  std::vector<uint8_t> bytes;
  for (const DvRun& run : runs) {
    const size_t frame_bytes = (run.system625 ? 12 : 10) * 150 * 80;
    for (uint64_t frame = 0; frame < run.frames; ++frame) {
      const size_t start = bytes.size();
      bytes.resize(start + frame_bytes);
      bytes[start] = 0x1F;
      bytes[start + 1] = 0x07;
      bytes[start + 3] = run.system625 ? 0x80 : 0x00;
    }
  }
  if (tail > 0) {
    std::vector<uint8_t> first(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(tail));
    bytes.insert(bytes.end(), first.begin(), first.end());
  }
  const std::string path = test::scratch_dir() + "/frames.dv";
  test::write_file(path, bytes);
  return path;
}

std::string dv_file(uint64_t frames) {
  return dv_file({{frames, true}});
}

// A DV frame is counted from small reads, each costing more than its bytes:
// a budget of a few reads counts a few frames, exactly, and tells the total
// from the frames' length; counted on without a budget, to the frames the
// output holds, the count reaches them.
TEST(VideoFileTally, ADvCountWithinItsBudgetReadsAFewHeaders) {
  constexpr uint64_t kFrames = 100, kHeld = 90, kBudget = 16 << 10;
  std::optional<VideoFileTally> tally = VideoFileTally::open(dv_file(kFrames));
  ASSERT_TRUE(tally);
  tally->count_to(UINT64_MAX, kBudget);
  EXPECT_LE(tally->frames(), kBudget / VideoFileTally::kReadCost);
  EXPECT_GT(tally->frames(), 0u);
  VideoFileTally::Estimate estimate = tally->estimate();
  EXPECT_EQ(estimate.read, tally->frames());
  EXPECT_EQ(estimate.total, kFrames);
  EXPECT_FALSE(estimate.total_approximate);
  EXPECT_EQ(tally->frame_rate(), 25.0);

  // The job's descriptor showed little of what it read.
  tally->count_to(0, UINT64_MAX, kHeld);
  EXPECT_GE(tally->frames(), kHeld);
  EXPECT_LE(tally->frames(), kFrames);
}

// Frames that change length partway, in a file whose size and last frame
// are in step with the first's: the total is exact until a frame of
// another length is read or comes next (a job fails on it), an estimate
// from then on, and exact again once counted to the end.
TEST(VideoFileTally, ADvTotalIsAnEstimateOnceAFrameOfAnotherLengthIsRead) {
  constexpr uint64_t kPalBytes = 144000, kNtscBytes = 120000;
  const std::string path = dv_file({{25, true}, {30, false}, {25, true}});
  const struct {
    const char* name;
    uint64_t position;
    uint64_t total;  // 0: not checked
    bool approximate;
  } cases[] = {
      {"before the change", 10 * kPalBytes, 0, false},
      {"the next frame is of another length", 25 * kPalBytes, 0, true},
      {"within the other frames", 25 * kPalBytes + 10 * kNtscBytes, 0, true},
      {"back to the first length", 30 * kPalBytes + 30 * kNtscBytes, 0, true},
      {"to the end", 50 * kPalBytes + 30 * kNtscBytes, 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<VideoFileTally> tally = VideoFileTally::open(path);
    ASSERT_TRUE(tally);
    EXPECT_FALSE(tally->lengths_vary()) << "in step at the start";
    tally->count_to(c.position, UINT64_MAX);
    const VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_EQ(estimate.total_approximate, c.approximate);
    if (c.total != 0) {
      EXPECT_EQ(estimate.total, c.total);
    }
  }
}

// A frame cut short by the file's end is no frame: neither read nor in the
// total, which is exact once counted to the end.
TEST(VideoFileTally, AFrameCutShortByTheFilesEndIsNotCounted) {
  for (const size_t tail : {size_t{80}, size_t{120000}, size_t{143999}, size_t{40}}) {
    SCOPED_TRACE(tail);
    const std::string path = dv_file({{20, true}}, tail);
    std::optional<VideoFileTally> tally = VideoFileTally::open(path);
    ASSERT_TRUE(tally);
    tally->count_to(UINT64_MAX, UINT64_MAX);
    EXPECT_EQ(tally->frames(), 20u);
    const VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_EQ(estimate.read, 20u);
    EXPECT_EQ(estimate.total, 20u);
    EXPECT_FALSE(estimate.total_approximate);
  }
}

// Without a budget (a stop, a failure) the count goes to where the job
// read, and on to the frames the output holds when they lie beyond it.
TEST(VideoFileTally, ACountWithoutABudgetReachesWhereTheJobRead) {
  const std::string path = uniform_mpeg2_file();
  struct Case {
    const char* name;
    uint64_t position;
    uint64_t held;
    uint64_t read;
  };
  const Case cases[] = {
      {"to where the job read", 1'000'000, 900, pictures_ended_within(1'000'000)},
      {"on to the frames held", 1'000'000, 1500, 1500},
      {"to the file's end", kSequenceHeaderBytes + kPictures * kPictureBytes + 4, kPictures - 10, kPictures},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<VideoFileTally> tally = VideoFileTally::open(path);
    ASSERT_TRUE(tally);
    tally->count_to(c.position, UINT64_MAX, c.held);
    const VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_GE(estimate.read, c.read);
    EXPECT_EQ(estimate.read, pictures_ended_within(tally->counted_bytes()));
    if (c.held <= c.read) {
      EXPECT_EQ(estimate.read, c.read);
    }
  }
}

// Counted to its end, a stream gives its frames, a pair of field pictures
// making one, and its frame rate.
TEST(VideoFileTally, CountsFramePicturesAndPairsOfFieldPictures) {
  for (const bool field_pairs : {false, true}) {
    SCOPED_TRACE(field_pairs ? "field pairs" : "frame pictures");
    std::optional<VideoFileTally> tally = VideoFileTally::open(uniform_mpeg2_file(field_pairs));
    ASSERT_TRUE(tally);
    tally->count_to(UINT64_MAX, UINT64_MAX);
    const VideoFileTally::Estimate estimate = tally->estimate();
    EXPECT_EQ(estimate.read, kPictures);
    EXPECT_EQ(estimate.total, kPictures);
    EXPECT_FALSE(estimate.total_approximate);
    EXPECT_EQ(tally->frame_rate(), 25.0);
  }
}

// DV frames passed as a stream: each its header block, then zero bytes (as
// a coder leaves empty segments), of `channels` DIF channels of 625 lines;
// 720-line frames with the video auxiliary block that says so, every second
// of a pair beginning in channel 2.
std::vector<uint8_t> dv_stream(uint64_t frames, uint64_t channels, bool hd720 = false) {
  constexpr size_t kChannel = 12 * 150 * 80;
  std::vector<uint8_t> bytes;
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const bool second_of_pair = hd720 && frame % 2 == 1;
    for (uint64_t channel = 0; channel < channels; ++channel) {
      const size_t start = bytes.size();
      bytes.resize(start + kChannel);
      bytes[start] = 0x1F;
      bytes[start + 1] = static_cast<uint8_t>(channel << 3 | (second_of_pair ? 0x03 : 0x07));
      bytes[start + 3] = 0x80;
      if (hd720 && channel == 0) {
        uint8_t* vaux = bytes.data() + start + 3 * 80;
        vaux[0] = 0x5F;
        vaux[3] = 0x60;
        vaux[6] = 0x18;
      }
    }
  }
  return bytes;
}

uint64_t frames_passed(const std::vector<uint8_t>& bytes, size_t piece = 4099) {
  tools::VideoFrameCounter counter;
  for (size_t at = 0; at < bytes.size(); at += piece)
    counter.add(bytes.data() + at, std::min(piece, bytes.size() - at));
  counter.end();
  return counter.frames();
}

// A stream's frames count once whole: not a frame its end cuts short,
// inside a channel or where one of its channels ends, nor the frames from
// one of another length on; 720-line pairs count a frame each.
TEST(VideoFrameCounter, CountsTheWholeFramesOfTheStreamsFirstFormat) {
  constexpr size_t kChannel = 12 * 150 * 80;
  const std::vector<uint8_t> two_channels = dv_stream(6, 2);
  const auto cut = [&](size_t bytes) {
    return std::vector<uint8_t>(two_channels.begin(), two_channels.begin() + static_cast<ptrdiff_t>(bytes));
  };
  std::vector<uint8_t> then_one_channel = dv_stream(3, 2);
  const std::vector<uint8_t> one_channel = dv_stream(4, 1);
  then_one_channel.insert(then_one_channel.end(), one_channel.begin(), one_channel.end());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t frames;
  } cases[] = {
      {"whole", two_channels, 6},
      {"cut inside a channel", cut(5 * 2 * kChannel + 1000), 5},
      {"cut where a channel ends", cut(5 * 2 * kChannel + kChannel), 5},
      {"cut inside a block", cut(5 * 2 * kChannel + 40), 5},
      {"then frames of another length", then_one_channel, 3},
      {"720-line pairs", dv_stream(5, 2, true), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_passed(c.bytes), c.frames);
    EXPECT_EQ(frames_passed(c.bytes, 1 << 16), c.frames);
  }
}

// An MPEG-2 picture counts once what follows it ends it; the stream's last
// once its slices reach its last row of macroblocks (a 64-line progressive
// sequence: 4 rows), not when its end cuts them short.
TEST(VideoFrameCounter, CountsAnMpeg2PictureTheStreamEndsInOnlyWithItsLastRow) {
  // Sequence header (64 lines), sequence extension (progressive).
  const std::vector<uint8_t> sequence = {0,    0, 1, 0xB3, 0x05, 0x00, 0x40, 0x23, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0, 0, 1,    0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  const auto picture = [](uint32_t rows) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0x00, 0x55, 0x55};
    for (uint32_t row = 1; row <= rows; ++row)
      bytes.insert(bytes.end(), {0, 0, 1, static_cast<uint8_t>(row), 0x55, 0x55, 0x55});
    return bytes;
  };
  const auto stream = [&](uint32_t last_rows) {
    std::vector<uint8_t> bytes = sequence;
    for (int whole = 0; whole < 3; ++whole) {
      const std::vector<uint8_t> one = picture(4);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    const std::vector<uint8_t> last = picture(last_rows);
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
  };
  EXPECT_EQ(frames_passed(stream(4)), 4u);
  EXPECT_EQ(frames_passed(stream(3)), 3u);
  EXPECT_EQ(frames_passed(stream(0)), 3u);
  EXPECT_EQ(frames_passed(stream(4), 5), 4u);
}

}  // namespace
