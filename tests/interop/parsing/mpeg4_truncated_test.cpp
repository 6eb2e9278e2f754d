// MPEG-4 visual streams cut short, and entered in the middle, go through
// every MPEG-4 parse, the detector and the processors. Each piece is copied
// to a block of its exact size, so the sanitizer build catches any read past
// its end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/probe_mpeg4.h"

namespace {

void ProbePiece(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
  test_parsing::ProbeMPEG4(piece.data(), static_cast<uint32_t>(piece.size()));
}

class TruncatedMPEG4 : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TruncatedMPEG4, IsHandledSafely) {
  const auto& [name, arguments] = GetParam();
  const std::string path = test_parsing::MakeClip(test::scratch_dir(), name, arguments);
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  ASSERT_GT(bytes.size(), 1000u);
  // Every cut through the stream headers and the first VOP header.
  for (size_t end = 0; end <= 400; ++end) ProbePiece(bytes, 0, end);
  std::mt19937 random(17);
  for (int i = 0; i < 150; ++i) {
    const size_t begin = random() % bytes.size();
    ProbePiece(bytes, begin, begin + random() % (bytes.size() - begin + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegMade, TruncatedMPEG4,
    ::testing::Values(
        std::pair{"bq.m4v", "-f lavfi -i testsrc=size=176x144:rate=30000/1001 -frames:v 8 -c:v mpeg4 -bf 2 "
                            "-flags +qpel+ildct+ilme -mpeg_quant 1 -f m4v"},
        std::pair{"dp.m4v", "-f lavfi -i testsrc=size=176x144:rate=1 -frames:v 4 -c:v mpeg4 "
                            "-data_partitioning 1 -aspect 16:9 -f m4v"}));

}  // namespace
