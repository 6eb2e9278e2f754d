// Frames that real encoders make decode clean (result 1) at every stream
// type: FFmpeg's (progressive and interlaced coding) and ours (with and
// without header blocks). The decoder
// checks that every DIF block sits where its type puts it; none of these
// may be taken for damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

constexpr uint32_t kUYVY = 0x59565955;
constexpr int kFrames = 3;

struct Type {
  const char* name;
  uint32_t width, height;
  const char* rate;
  const char* pix_fmt;
  uint32_t frame_bytes;
  uint32_t encode_flags;  // ours
};

const Type kTypes[] = {
    {"dv25 625 4:2:0", 720, 576, "25", "yuv420p", 144000, 0},
    {"dv25 625 4:1:1", 720, 576, "25", "yuv411p", 144000, kDVFlagEncode411},
    {"dv25 525 4:1:1", 720, 480, "30000/1001", "yuv411p", 120000, kDVFlagEncode411},
    {"dv50 625", 720, 576, "25", "yuv422p", 288000, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"dv50 525", 720, 480, "30000/1001", "yuv422p", 240000, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"720p50", 960, 720, "50", "yuv422p", 288000, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"720p59.94", 960, 720, "60000/1001", "yuv422p", 240000, kDVFlagEncodeHD},
    {"1080i50", 1440, 1080, "25", "yuv422p", 576000, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"1080i59.94", 1280, 1080, "30000/1001", "yuv422p", 480000, kDVFlagEncodeHD},
};

int32_t decode(const Type& t, const uint8_t* frame, uint32_t length) {
  std::vector<uint8_t> picture(size_t{2} * t.width * t.height);
  return DecompressBuffer_DV(frame, length, picture.data(), static_cast<int32_t>(2 * t.width), t.width, t.height,
                             0, kUYVY, 0, 0);
}

// Every frame of a stream of whole frames decodes clean.
void expect_clean(const Type& t, const std::string& stream, uint32_t frame_bytes, const std::string& maker) {
  ASSERT_EQ(stream.size(), size_t{frame_bytes} * kFrames) << t.name << " " << maker;
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(decode(t, reinterpret_cast<const uint8_t*>(stream.data()) + static_cast<size_t>(f) * frame_bytes, frame_bytes), 1)
        << t.name << " " << maker << " frame " << f;
  }
}

// ffmpeg's testsrc2 at the type's size and rate, as an input of `batch`.
size_t add_testsrc2(test::FfmpegBatch& batch, const Type& t) {
  return batch.input("testsrc2=s=" + std::to_string(t.width) + "x" + std::to_string(t.height) + ":r=" + t.rate, "-f lavfi");
}

// Where a test keeps what ffmpeg made for a type with some options.
std::string made_path(const std::string& dir, size_t type, const std::string& what) {
  return dir + "/" + std::to_string(type) + what;
}

// ffmpeg's frames of every type, progressive and interlaced DCT, from one start.
TEST(CleanFrames, FfmpegFramesDecodeCleanAtEveryType) {
  const std::string dir = test::scratch_dir();
  test::FfmpegBatch batch;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const Type& t = kTypes[i];
    const size_t input = add_testsrc2(batch, t);
    const std::string encode = "-frames:v " + std::to_string(kFrames) + " -pix_fmt " + t.pix_fmt;
    batch.video_output(input, encode + " -c:v dvvideo -f dv", made_path(dir, i, ".dv"));
    batch.video_output(input, encode + " -flags +ildct -c:v dvvideo -f dv",
                           made_path(dir, i, "_ildct.dv"));
  }
  ASSERT_TRUE(batch.run()) << batch.command();
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const Type& t = kTypes[i];
    expect_clean(t, test::read_output(made_path(dir, i, ".dv")), t.frame_bytes, "ffmpeg");
    expect_clean(t, test::read_output(made_path(dir, i, "_ildct.dv")), t.frame_bytes, "ffmpeg interlaced");
  }
}

TEST(CleanFrames, OurFramesDecodeCleanAtEveryType) {
  // A UYVY picture of every type from ffmpeg's testsrc2, all in one start.
  const std::string dir = test::scratch_dir();
  test::FfmpegBatch batch;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    batch.video_output(add_testsrc2(batch, kTypes[i]), "-frames:v 1 -pix_fmt uyvy422 -f rawvideo",
                           made_path(dir, i, ".uyvy"));
  }
  ASSERT_TRUE(batch.run()) << batch.command();
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const Type& t = kTypes[i];
    const std::string source = test::read_output(made_path(dir, i, ".uyvy"));
    ASSERT_EQ(source.size(), size_t{2} * t.width * t.height) << t.name;
    const bool hd = (t.encode_flags & kDVFlagEncodeHD) != 0;
    for (uint32_t extra : {0u, uint32_t{kDVFlagEncodeNoHeader}}) {
      // DVCPRO HD frames always carry header blocks.
      if (hd && extra) continue;
      std::vector<uint8_t> frame(576000);
      const int32_t bytes = CompressBuffer_DV(reinterpret_cast<const uint8_t*>(source.data()),
                                              static_cast<int32_t>(2 * t.width), frame.data(), 0, t.width,
                                              t.height, 0, t.encode_flags | extra, kUYVY);
      ASSERT_GT(bytes, 0) << t.name;
      EXPECT_EQ(decode(t, frame.data(), static_cast<uint32_t>(bytes)), 1) << t.name << " flags " << extra;
    }
  }
}

}  // namespace
