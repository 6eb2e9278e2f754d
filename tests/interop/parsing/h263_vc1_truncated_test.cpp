// H.263 and VC-1 streams cut short, and entered in the middle, go through
// every H.263 and VC-1 parse, the detectors and the processors. Each piece
// is copied to a block of its exact size, so the sanitizer build catches
// any read past its end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/probe_h263_vc1.h"
#include "tests/parsing/vc1/vc1_test_bits.h"

namespace {

void ProbeCuts(const std::vector<uint8_t>& bytes) {
  const auto probe = [&](size_t begin, size_t end) {
    const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
    test_parsing::ProbeH263VC1(piece.data(), static_cast<uint32_t>(piece.size()));
  };
  for (size_t end = 0; end <= std::min<size_t>(bytes.size(), 300); ++end) probe(0, end);
  std::mt19937 random(23);
  for (int i = 0; i < 200; ++i) {
    const size_t begin = random() % bytes.size();
    probe(begin, begin + random() % (bytes.size() - begin + 1));
  }
}

TEST(TruncatedH263VC1, H263PlusStream) {
  const std::string path = test_parsing::MakeClip(
      test::scratch_dir(), "p.h263",
      "-f lavfi -i testsrc=size=320x240:rate=10 -frames:v 4 -c:v h263p -aspect 16:9 -f h263");
  ASSERT_FALSE(path.empty());
  ProbeCuts(test::read_file(path));
}

TEST(TruncatedH263VC1, VC1Stream) {
  using namespace test_vc1;
  SequenceFields fields;
  fields.interlace = true;
  fields.buckets = 3;
  EntryPointFields entry;
  entry.buckets = 3;
  entry.codedWidth = 2;
  entry.codedHeight = 2;
  Bytes stream = test_parsing::Join({Sequence(fields), EntryPointUnit(entry)});
  for (int fcm : {0, 2, 3}) stream = test_parsing::Join({stream, Frame(fcm, 3, 3), Bytes(40, 0x00)});
  ProbeCuts(stream);
}

}  // namespace
