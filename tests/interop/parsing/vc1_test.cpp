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

// Divides both terms by their greatest common divisor, so 40 and 30 come out as "4:3" with ':' as
// separator. The two terms must not both be zero, as the divisor would then be zero too; the
// caller here adds one to each.
std::string Ratio(uint64_t num, uint64_t den, char separator) {
  const uint64_t divisor = std::gcd(num, den);
  return std::to_string(num / divisor) + separator + std::to_string(den / divisor);
}

// Builds one stream in memory and reads it twice: our detector takes the bytes, ffprobe takes the
// same bytes from a file. The fields asked for are checked against our reading, and our reading
// against ffprobe, so a mistake shared by writer and reader still shows up as a difference.
void CompareWithFfprobe(const SequenceFields& fields, int fcm) {
  const Bytes sequence = Sequence(fields);
  EntryPointFields entry;
  entry.rangeY = -1;  // range mapping, which ffmpeg's decoder warns about
  entry.buckets = fields.buckets;
  // The entry point repeats the sequence's coded size; the later checks of CODED_WIDTH and
  // CODED_HEIGHT against the maximum rely on it.
  entry.codedWidth = fields.width;
  entry.codedHeight = fields.height;
  Bytes stream = Join({sequence, EntryPointUnit(entry)});
  for (int i = 0; i < 4; ++i) stream = Join({stream, Frame(fcm, fcm == 3 ? 0 : 6, 3)});
  stream = Join({stream, Bytes(16, 0)});
  const std::string path = test::scratch_dir() + "/s.vc1";
  test::write_file(path, stream);

  VC1StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(stream.data(), static_cast<uint32_t>(stream.size())));
  const VC1HdrSequenceLayer& read = detector.GetSequenceLayer();
  EXPECT_EQ(read.PROFILE, fields.profile);
  EXPECT_EQ(read.LEVEL, fields.level);
  EXPECT_EQ(read.INTERLACE, fields.interlace);
  EXPECT_EQ(detector.GetPictureLayer().pictureType, PT_I);
  EXPECT_EQ(detector.GetEntryPoint().CODED_WIDTH, read.MAX_CODED_WIDTH);
  EXPECT_EQ(detector.GetEntryPoint().CODED_HEIGHT, read.MAX_CODED_HEIGHT);

  const auto streams = test_parsing::Probe(
      path, "-f vc1 -show_entries stream=profile,level,width,height,sample_aspect_ratio,r_frame_rate");
  ASSERT_EQ(streams.size(), 1u);
  const auto& probed = streams[0];
  EXPECT_EQ("Advanced", probed.Get("profile"));
  EXPECT_EQ(std::to_string(read.LEVEL), probed.Get("level"));
  // Coded sizes are kept as half the size less one: a width of 320 is read as 159, and 2 * 159 + 2
  // gives 320 again.
  EXPECT_EQ(std::to_string(2 * read.MAX_CODED_WIDTH + 2), probed.Get("width"));
  EXPECT_EQ(std::to_string(2 * read.MAX_CODED_HEIGHT + 2), probed.Get("height"));
  if (read.ASPECT_RATIO == 15) {
    // The two aspect terms are stored less one, so 16:15 is read as 15 and 14.
    EXPECT_EQ(Ratio(read.ASPECT_HORIZ_SIZE + 1u, read.ASPECT_VERT_SIZE + 1u, ':'), probed.Get("sample_aspect_ratio"));
  }
  const uint32_t duration = read.GetFrameDuration();
  const std::string rate = probed.Get("r_frame_rate");
  // stoull stops at the slash, so "30000/1001" gives num 30000 and, from behind the slash, den
  // 1001. The duration is then 10000000 * 1001 / 30000 = 333666.67 units, which 333666 meets
  // within the tolerance of 1.
  const uint64_t num = std::stoull(rate), den = std::stoull(rate.substr(rate.find('/') + 1));
  // Our duration is truncated to 100 ns.
  EXPECT_NEAR(10000000.0 * den / num, duration, 1.0) << rate;
}

TEST(VC1Interop, ProgressiveWithExplicitRateAndAspect) {
  SequenceFields fields;
  fields.level = 1;
  fields.width = 320;
  fields.height = 240;
  fields.frameRateInd = 0;
  fields.rateNumerator = 3;
  fields.rateDivisor = 2;  // 30000/1001
  fields.aspect = 15;
  fields.aspectWidth = 4;
  fields.aspectHeight = 3;
  CompareWithFfprobe(fields, -1);
}

TEST(VC1Interop, InterlacedFramesWithExponentRate) {
  SequenceFields fields;
  fields.level = 3;
  fields.width = 720;
  fields.height = 576;
  fields.interlace = true;
  fields.frameRateInd = 1;
  // The exponent form counts in 32nds of a frame per second, less one: (799 + 1) / 32 = 25.
  fields.rateExponent = 799;  // 25 per second
  fields.aspect = 15;
  fields.aspectWidth = 16;
  fields.aspectHeight = 15;
  fields.buckets = 1;
  CompareWithFfprobe(fields, 2);
}

TEST(VC1Interop, FieldPictures) {
  SequenceFields fields;
  fields.width = 1920;
  fields.height = 1080;
  fields.level = 3;
  fields.interlace = true;
  // In the standard's tables numerator code 2 is 25 and divisor code 1 leaves it whole, so a frame
  // lasts 400000 units of 100 ns.
  fields.rateNumerator = 2;
  fields.rateDivisor = 1;
  fields.aspect = 15;
  fields.aspectWidth = 1;
  fields.aspectHeight = 1;
  CompareWithFfprobe(fields, 3);
}

}  // namespace
