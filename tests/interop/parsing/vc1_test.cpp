// VC-1 advanced-profile streams written from the SMPTE 421M syntax (ffmpeg
// has no VC-1 encoder): ffprobe -f vc1 confirms profile, level, size, aspect
// and rate of what was written, and our headers read back every field.
#include <gtest/gtest.h>

#include <numeric>

#include "parsing/elementary/vc1/vc1_parser.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/vc1/vc1_test_bits.h"

namespace {

using namespace SPL_VC1;
using namespace test_vc1;
using test_parsing::Join;

std::string Ratio(uint64_t num, uint64_t den, char separator) {
  const uint64_t divisor = std::gcd(num, den);
  return std::to_string(num / divisor) + separator + std::to_string(den / divisor);
}

void CompareWithFfprobe(const SequenceSpec& spec, int fcm) {
  const Bytes sequence = Sequence(spec);
  EntryPointSpec entry;
  entry.rangeY = -1;  // range mapping, which ffmpeg's decoder warns about
  entry.buckets = spec.buckets;
  entry.codedWidth = spec.width;
  entry.codedHeight = spec.height;
  Bytes stream = Join({sequence, EntryPointUnit(entry)});
  for (int i = 0; i < 4; ++i) stream = Join({stream, Frame(fcm, fcm == 3 ? 0 : 6, 3)});
  stream = Join({stream, Bytes(16, 0)});
  const std::string path = test::scratch_dir() + "/s.vc1";
  test::write_file(path, stream);

  VC1StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(stream.data(), static_cast<uint32_t>(stream.size())));
  const VC1HdrSequenceLayer& read = detector.GetSequenceLayer();
  EXPECT_EQ(read.PROFILE, spec.profile);
  EXPECT_EQ(read.LEVEL, spec.level);
  EXPECT_EQ(read.INTERLACE, spec.interlace);
  EXPECT_EQ(detector.GetPictureLayer().pictureType, PT_I);
  EXPECT_EQ(detector.GetEntryPoint().CODED_WIDTH, read.MAX_CODED_WIDTH);
  EXPECT_EQ(detector.GetEntryPoint().CODED_HEIGHT, read.MAX_CODED_HEIGHT);

  const auto streams = test_parsing::Probe(
      path, "-f vc1 -show_entries stream=profile,level,width,height,sample_aspect_ratio,r_frame_rate");
  ASSERT_EQ(streams.size(), 1u);
  const auto& probed = streams[0];
  EXPECT_EQ("Advanced", probed.Get("profile"));
  EXPECT_EQ(std::to_string(read.LEVEL), probed.Get("level"));
  EXPECT_EQ(std::to_string(2 * read.MAX_CODED_WIDTH + 2), probed.Get("width"));
  EXPECT_EQ(std::to_string(2 * read.MAX_CODED_HEIGHT + 2), probed.Get("height"));
  if (read.ASPECT_RATIO == 15) {
    EXPECT_EQ(Ratio(read.ASPECT_HORIZ_SIZE + 1u, read.ASPECT_VERT_SIZE + 1u, ':'), probed.Get("sample_aspect_ratio"));
  }
  const uint32_t duration = read.GetFrameDuration();
  const std::string rate = probed.Get("r_frame_rate");
  const uint64_t num = std::stoull(rate), den = std::stoull(rate.substr(rate.find('/') + 1));
  // Our duration is truncated to 100 ns.
  EXPECT_NEAR(10000000.0 * den / num, duration, 1.0) << rate;
}

TEST(VC1Interop, ProgressiveWithExplicitRateAndAspect) {
  SequenceSpec spec;
  spec.level = 1;
  spec.width = 320;
  spec.height = 240;
  spec.frameRateInd = 0;
  spec.rateNumerator = 3;
  spec.rateDivisor = 2;  // 30000/1001
  spec.aspect = 15;
  spec.aspectWidth = 4;
  spec.aspectHeight = 3;
  CompareWithFfprobe(spec, -1);
}

TEST(VC1Interop, InterlacedFramesWithExponentRate) {
  SequenceSpec spec;
  spec.level = 3;
  spec.width = 720;
  spec.height = 576;
  spec.interlace = true;
  spec.frameRateInd = 1;
  spec.rateExponent = 799;  // 25 per second
  spec.aspect = 15;
  spec.aspectWidth = 16;
  spec.aspectHeight = 15;
  spec.buckets = 1;
  CompareWithFfprobe(spec, 2);
}

TEST(VC1Interop, FieldPictures) {
  SequenceSpec spec;
  spec.width = 1920;
  spec.height = 1080;
  spec.level = 3;
  spec.interlace = true;
  spec.rateNumerator = 2;
  spec.rateDivisor = 1;
  spec.aspect = 15;
  spec.aspectWidth = 1;
  spec.aspectHeight = 1;
  CompareWithFfprobe(spec, 3);
}

}  // namespace
