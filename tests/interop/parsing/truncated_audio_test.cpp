// AC-3, E-AC-3, SMPTE 302M in a transport stream, DVD LPCM in a VOB and WAVE
// files made by ffmpeg, cut short and entered in the middle, go through the
// audio readers' parses, detectors and processors; a few cuts go through
// every parse of the library. So do the private-stream-1 payloads, where the
// 302M and LPCM headers stand first. Each piece is copied to a block of its
// exact size, so the sanitizer build catches any read past its end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/pes_payloads.h"
#include "tests/parsing/support/probe_everything.h"

namespace {

using Probe = void (*)(const uint8_t*, uint32_t);

void ProbeCopy(Probe probe, const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
  probe(piece.data(), static_cast<uint32_t>(piece.size()));
}

// Every prefix up to prefixes bytes, then random windows.
void ProbeCuts(Probe probe, const std::vector<uint8_t>& bytes, size_t prefixes, int windows, uint32_t seed) {
  for (size_t end = 0; end <= std::min(bytes.size(), prefixes); ++end) ProbeCopy(probe, bytes, 0, end);
  std::mt19937 random(seed);
  for (int i = 0; i < windows && !bytes.empty(); ++i) {
    const size_t begin = random() % bytes.size();
    ProbeCopy(probe, bytes, begin, begin + random() % (bytes.size() - begin + 1));
  }
}

class TruncatedAudio : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TruncatedAudio, IsHandledSafely) {
  const auto& [name, arguments] = GetParam();
  const std::string path = test_parsing::MakeClip(
      test::scratch_dir(), name,
      std::string("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 ") + arguments);
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  ASSERT_GT(bytes.size(), 1000u);
  // Past the second AC-3 frame header at the lowest rate of these streams.
  ProbeCuts(test_parsing::ProbeAudioStreams, bytes, 3000, 300, 11);
  ProbeCuts(test_parsing::ProbeEverything, bytes, 0, 12, 12);
  const auto payloads = std::string(name).ends_with(".ts") ? test_parsing::TransportStreamPayloads(bytes, 0xBD)
                                                           : test_parsing::ProgramStreamPayloads(bytes, 0xBD);
  for (size_t i = 0; i < payloads.size() && i < 3; ++i) {
    ProbeCuts(test_parsing::ProbeAudioStreams, payloads[i].bytes, 64, 20, static_cast<uint32_t>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegMade, TruncatedAudio,
    ::testing::Values(std::pair{"a.ac3", "-ac 2 -c:a ac3"},
                      std::pair{"b.ac3", "-ar 44100 -af aformat=channel_layouts=5.1 -c:a ac3"},
                      std::pair{"c.eac3", "-ac 2 -c:a eac3"},
                      std::pair{"d.ts", "-ac 2 -c:a s302m -strict -2 -f mpegts"},
                      std::pair{"e.vob", "-ac 2 -c:a pcm_dvd -f vob"},
                      std::pair{"f.wav", "-ac 2 -c:a pcm_s16le"},
                      std::pair{"g.wav", "-ac 2 -c:a pcm_s24le"},
                      std::pair{"h.wav", "-ac 2 -c:a adpcm_ms"}));

}  // namespace
