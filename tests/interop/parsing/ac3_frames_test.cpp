// AC-3 made by ffmpeg at every sample rate and channel layout, fed in random
// chunk sizes: frame positions, sizes, durations and channel counts equal
// what ffprobe reports per packet and per frame; rate and bit rate equal
// its stream's. E-AC-3 and byte-swapped AC-3 are refused.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "parsing/elementary/ac3/ac3_parser.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"

namespace {

using test_parsing::Text;

// Cuts encoded audio into frames and holds each one against ffprobe's account of the same file. A
// clip is made in the scratch directory and read whole; CutInRandomChunks pushes it through a
// parser, whose stream calls FrameRecorder, and the recorder stores position and header as a
// Frame. The same bytes go separately to AC3StreamDescriptor, which judges the buffer in one call.
// The parametrised test covers layouts at each rate, and the remaining tests cover mixed frame
// sizes and input that must give no frames.
struct Frame {
  uint64_t position;
  SPL_AC3::AC3Hdr header;
};

class FrameRecorder : public SPL::StreamStateListener {
 public:
  // The cast holds only while the recorder listens to an AC3Stream. The header is copied, not
  // pointed to, because the frames are used after the parser is gone.
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    const SPL::BaseEvent* event = static_cast<SPL_AC3::AC3Stream*>(helper)->GetCurrentEvent();
    frames.push_back({event->GetPosition(), *SPL_AC3::AC3Stream::HeaderOf<SPL_AC3::AC3Hdr>(event)});
  }
  std::vector<Frame> frames;
};

// The seed fixes the chunk sizes, so a failure can be repeated. Chunks run from 1 to 5000 bytes
// and the last is cut to what remains: with 12 bytes left, a draw of 300 gives 12. Nothing is
// flushed at the end, so the final frame must come out of Process itself.
std::vector<Frame> CutInRandomChunks(const std::vector<uint8_t>& bytes, uint32_t seed) {
  SPL_AC3::AC3ParserProcessorInPlace processor;
  FrameRecorder recorder;
  processor.GetStream().AddListener(&recorder);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(1 + random() % 5000, bytes.size() - offset));
    // The offset passed in makes event positions count from the start of the file, as ffprobe's
    // do.
    processor.Process(offset, bytes.data() + offset, size, 0);
    offset += size;
  }
  return recorder.frames;
}

// The codec goes last and unquoted, so a caller can append encoder options to it, as "ac3 -b:a
// 640k" does. Callers take an empty path as failure.
std::string MakeAc3(const std::string& dir, const std::string& name, int rate, const std::string& layout,
                    const std::string& codec = "ac3") {
  return test_parsing::MakeClip(dir, name,
                                Text("-f lavfi -i sine=frequency=440:sample_rate=", rate,
                                     ":duration=0.5 -af aformat=channel_layouts=", layout, " -c:a ", codec));
}

struct Layout {
  const char* name;
  int channels;
};

// <dir>/<layout>.ac3 for every layout at the rate, all from one ffmpeg start
// (one output each, as MakeAc3 makes one).
bool MakeAc3Layouts(const std::string& dir, int rate, const std::vector<Layout>& layouts) {
  // ffmpeg applies output options only to the next file named, so filter and codec are repeated
  // before each one. With a single command, one failing layout fails them all.
  std::string outputs;
  for (const Layout& layout : layouts) {
    outputs += Text(" -af aformat=channel_layouts=", layout.name, " -c:a ac3 -fflags +bitexact ",
                    test::shell_quote(Text(dir, "/", layout.name, ".ac3")));
  }
  return test::run_command(
             Text("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=frequency=440:",
                  "sample_rate=", rate, ":duration=0.5", outputs, " 2>&1"))
             .exit_code == 0;
}

class Ac3Frames : public ::testing::TestWithParam<int> {};

TEST_P(Ac3Frames, MatchFfprobeInEveryLayout) {
  const int rate = GetParam();
  const std::string dir = test::scratch_dir();
  // The counts include the low-frequency channel: 2.1 has three channels, like 3.0, and 5.1 has
  // six.
  const std::vector<Layout> layouts = {{"mono", 1}, {"stereo", 2}, {"2.1", 3}, {"3.0", 3},
                                       {"quad", 4}, {"5.0", 5},    {"5.1", 6}};
  ASSERT_TRUE(MakeAc3Layouts(dir, rate, layouts));
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(Text(rate, " ", layout.name));
    const std::string path = Text(dir, "/", layout.name, ".ac3");
    const auto bytes = test::read_file(path);
    auto probed = test::probe_sections(
        path,
        "-show_entries packet=pos,size,duration:frame=channels,pkt_pos:stream=sample_rate,bit_rate,channels");
    const auto& packets = probed["packet"];
    const auto& decoded = probed["frame"];
    const auto& streams = probed["stream"];
    // An AC-3 frame holds 1536 samples. At 32 kHz half a second is 16000 samples, or 10.4 frames,
    // so a shorter clip would soon miss this bound.
    ASSERT_GT(packets.size(), 10u);
    // Packets and decoded frames are read below by the same index, which needs one decoded frame
    // per packet.
    ASSERT_EQ(decoded.size(), packets.size());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(Text(layout.channels), streams[0].get("channels"));
    for (uint32_t seed : {1u, 2u}) {
      const auto frames = CutInRandomChunks(bytes, seed);
      ASSERT_EQ(frames.size(), packets.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        // Durations are in 100 ns units, and 9/1000 turns them into 90 kHz ticks. At 48 kHz a
        // frame lasts 320000 units, or 2880 ticks; at 44.1 kHz 348299 units give 3134.69, cut to
        // 3134.
        const SPL_AC3::AC3Hdr& header = frames[i].header;
        EXPECT_EQ(Text(frames[i].position), packets[i].get("pos")) << i;
        EXPECT_EQ(Text(header.frameSize), packets[i].get("size")) << i;
        // ffprobe counts raw AC-3 in 90 kHz ticks, truncated.
        EXPECT_EQ(Text(header.frameDuration * 9 / 1000), packets[i].get("duration")) << i;
        EXPECT_EQ(Text(int{header.channels}), decoded[i].get("channels")) << i;
        EXPECT_EQ(Text(header.sampleRate), streams[0].get("sample_rate")) << i;
        EXPECT_EQ(Text(header.bitRate), streams[0].get("bit_rate")) << i;
      }
    }
    SPL_AC3::AC3StreamDescriptor descriptor;
    // Both passes use one descriptor, so the strict call must also work on an object that has
    // already detected a stream.
    for (bool strict : {false, true}) {
      EXPECT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), strict));
      EXPECT_EQ(int{descriptor.GetHeader().channels}, layout.channels);
      EXPECT_EQ(descriptor.GetHeader().sampleRate, rate);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, Ac3Frames, ::testing::Values(48000, 44100, 32000));

// At 44.1 kHz the encoder pads every other frame or so: both frame size
// codes of the bit rate occur, and the stream is still one stream.
TEST(Ac3Frames44k, AlternatingFrameSizesAreOneStream) {
  const std::string path = MakeAc3(test::scratch_dir(), "p.ac3", 44100, "stereo", "ac3 -b:a 640k");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  const auto frames = CutInRandomChunks(bytes, 9);
  std::set<int> codes;
  for (const Frame& frame : frames) codes.insert(frame.header.frmsizecod);
  // At 640 kbit/s and 44.1 kHz a frame needs 1393.2 words of 16 bits. Frames are whole words, so
  // sizes of 1393 and 1394 must mix to keep the rate. Comparing sets demands both codes and no
  // third.
  EXPECT_EQ(codes, (std::set<int>{36, 37}));
  SPL_AC3::AC3StreamDescriptor descriptor;
  EXPECT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), true));
}

TEST(Ac3Refused, EnhancedAndByteSwappedFrames) {
  const std::string dir = test::scratch_dir();
  const std::string eac3 = MakeAc3(dir, "e.eac3", 48000, "5.1", "eac3");
  const std::string ac3 = MakeAc3(dir, "s.ac3", 48000, "stereo");
  ASSERT_FALSE(eac3.empty());
  ASSERT_FALSE(ac3.empty());
  auto swapped = test::read_file(ac3);
  // Swapping turns the sync bytes 0B 77 into 77 0B. An odd last byte stays where it is.
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (const auto& bytes : {test::read_file(eac3), swapped}) {
    // With this much data, a refusal comes from the content and not from a short buffer.
    ASSERT_GT(bytes.size(), 5000u);
    // E-AC-3 starts with the same sync word as AC-3, so its frames have to be turned down by a
    // later header field.
    EXPECT_TRUE(CutInRandomChunks(bytes, 4).empty());
    SPL_AC3::AC3StreamDescriptor descriptor;
    EXPECT_FALSE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), false));
    EXPECT_FALSE(descriptor.IsDetected());
  }
}

}  // namespace
