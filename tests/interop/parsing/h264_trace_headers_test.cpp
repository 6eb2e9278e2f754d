// The bit reader, unescaping H.264 NAL units, finds every header field that
// ffmpeg's trace_headers filter reports at the same bit position with the
// same bits, and decodes the Exp-Golomb fields to the same values.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/bitstream_reader.h"
#include "tests/common/test_support.h"
#include "tests/interop/parsing/h264_trace_support.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

using test_h264::TracedField;

// Exp-Golomb readings of a bit string, when it has that shape.
bool GolombShape(const std::string& bits, uint64_t* ue) {
  const size_t zeros = bits.find('1');
  // Accepts n zeros, a one and n more bits. "00101" has two zeros and five bits, so ue is 3 + 1 =
  // 4.
  if (zeros == std::string::npos || bits.size() != 2 * zeros + 1 || zeros > 31) return false;
  *ue = (uint64_t{1} << zeros) - 1 + (zeros ? std::stoull(bits.substr(zeros + 1), nullptr, 2) : 0);
  return true;
}

// ASSERT failures return only from this function, which is enough because each test makes the call
// its last statement.
void CompareClip(const std::string& path) {
  ASSERT_FALSE(path.empty());
  const auto traced = test_h264::TraceHeaders(path);
  const auto units = test_h264::SplitAnnexB(test::read_file(path));
  ASSERT_GT(traced.size(), 3u);
  // Units are paired by index below, so both lists must have the same length.
  ASSERT_EQ(traced.size(), units.size());
  size_t golomb = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    const auto& unit = units[u];
    for (const TracedField& field : traced[u].fields) {
      // A new reader for each field keeps one misread from shifting the fields after it.
      SPL::BitstreamReader reader(true);
      reader.SetData(unit.data(), static_cast<uint32_t>(unit.size()));
      // Field positions start at the NAL header byte, but SplitAnnexB keeps the three start-code
      // bytes, hence the extra 24 bits. Position 40 skips 64 bits in two steps of 32.
      for (uint32_t skip = 24 + field.position; skip > 0;) {
        const uint32_t n = std::min<uint32_t>(skip, 32);
        reader.SkipBits(n);
        skip -= n;
      }
      uint64_t ue = 0;
      const bool shaped = GolombShape(field.bits, &ue);
      const uint64_t plain = std::stoull(field.bits, nullptr, 2);
      // The shape alone is ambiguous: a flag "1" also looks like Exp-Golomb 0. An unsigned code
      // value is one less than its plain binary reading, so the traced value settles it. For
      // "00101", 5 means fixed width, 4 unsigned and -2 signed.
      if (shaped && field.value != static_cast<int64_t>(plain)) {
        ++golomb;
        if (field.value == static_cast<int64_t>(ue)) {
          EXPECT_EQ(reader.ReadUE(), ue) << field.name << " in unit " << u;
        } else {
          EXPECT_EQ(reader.ReadSE(), field.value) << field.name << " in unit " << u;
        }
      } else if (field.bits.size() <= 32) {
        EXPECT_EQ(reader.ReadBits(static_cast<uint32_t>(field.bits.size())), plain)
            << field.name << " at " << field.position << " in unit " << u;
      }
      EXPECT_FALSE(reader.IsOverrun()) << field.name << " in unit " << u;
    }
  }
  // Fails if too few fields reached the Exp-Golomb branch for the comparison to mean much.
  EXPECT_GT(golomb, 10u);
}

class H264TraceHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    dir = test::scratch_dir();
  }
  std::string dir;
};

TEST_F(H264TraceHeaders, HighProfileWithBFrames) {
  CompareClip(test_parsing::MakeClip(
      dir, "high.h264",
      "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 -pix_fmt yuv420p -c:v libx264 "
      "-preset medium -bf 3"));
}

TEST_F(H264TraceHeaders, InterlacedCroppedWithSlices) {
  // 1080 is not a multiple of 16, so the stream codes 1088 rows and signals cropping.
  CompareClip(test_parsing::MakeClip(
      dir, "interlaced.h264",
      "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 4 -pix_fmt yuv420p -c:v libx264 "
      "-preset ultrafast -flags +ildct+ilme -x264opts slices=4"));
}

TEST_F(H264TraceHeaders, BaselineNoiseClip) {
  CompareClip(test_parsing::MakeClip(
      dir, "baseline.h264",
      "-f lavfi -i nullsrc=size=176x144:rate=30 -vf noise=alls=100:allf=t -frames:v 20 "
      "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -slices 3 -qp 5"));
}

}  // namespace
