// Real streams cut short, and entered in the middle, go through every parse,
// detector and processor of the library. Each piece is copied to a block of
// its exact size, so the sanitizer build catches any read past its end;
// random bytes alone rarely get past the first checks of a parser.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/probe_everything.h"

namespace {

void ProbeCopy(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(begin),
                                  bytes.begin() + static_cast<long>(end));
  test_parsing::ProbeEverything(piece.data(), static_cast<uint32_t>(piece.size()));
}

// Every prefix of the first bytes (where the headers are), then random cuts
// and random windows over the whole stream.
void ProbeCutsOf(const std::string& path) {
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  ASSERT_GT(bytes.size(), 1000u) << path;
  const size_t prefixes = std::min<size_t>(bytes.size(), 1200);
  for (size_t end = 0; end <= prefixes; ++end) ProbeCopy(bytes, 0, end);
  std::mt19937 random(11);
  for (int i = 0; i < 150; ++i) {
    const size_t begin = random() % bytes.size();
    const size_t end = begin + random() % (bytes.size() - begin + 1);
    ProbeCopy(bytes, begin, end);
  }
}

class TruncatedStreams : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TruncatedStreams, AreHandledSafely) {
  const auto& [name, arguments] = GetParam();
  ProbeCutsOf(test_parsing::MakeClip(test::scratch_dir(), name, arguments));
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegMade, TruncatedStreams,
    ::testing::Values(
        std::pair{"v.m2v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 6 -c:v mpeg2video "
                           "-flags +ildct+ilme -timecode 10:00:00:00"},
        std::pair{"v.m1v", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 6 -c:v mpeg1video"},
        std::pair{"a.mp2", "-f lavfi -i sine=sample_rate=48000:duration=0.5 -c:a mp2"},
        std::pair{"a.mp3", "-f lavfi -i sine=sample_rate=22050:duration=0.5 -c:a libmp3lame "
                           "-write_xing 0 -id3v2_version 0"},
        std::pair{"a.aac", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2 -c:a aac -f adts"},
        std::pair{"a.latm", "-f lavfi -i sine=sample_rate=32000:duration=0.5 -ac 2 -c:a aac -f latm"}));

TEST(TruncatedDV, CorpusFramesAreHandledSafely) {
  for (const char* name : {"dv25_ntsc_411_4x3", "dv50_pal_16x9", "dvhd_1080i5994", "dvhd_720p50"}) {
    const auto bytes = test::read_file(test::corpus_path(std::string("dv/") + name + ".dv"));
    ASSERT_GE(bytes.size(), 120000u) << name;
    for (size_t end = 0; end <= 600; ++end) ProbeCopy(bytes, 0, end);
    std::mt19937 random(5);
    for (int i = 0; i < 20; ++i) ProbeCopy(bytes, 0, random() % bytes.size());
  }
}

}  // namespace
