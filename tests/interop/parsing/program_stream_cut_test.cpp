// Program streams and MPEG-1 system streams made by ffmpeg with a sequence
// header before every group of six pictures, cut at a pack inside a group:
// the video then begins at a picture, with its next sequence header in the
// middle of some later packet, and the sound inside a frame. The
// demultiplexer must still recognise both and deliver the payload of every
// packet of the cut stream, byte for byte as ffmpeg copies the elementary
// streams from the matching point, at any block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "parsing/core/ps/ps_demuxer.h"
#include "parsing/core/system/ss_demuxer.h"
#include "tests/common/test_support.h"
#include "tests/interop/parsing/container_demux_check.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"

namespace {

using test_parsing::DemuxRecorder;
using test_parsing::Text;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCutVideoId = 0x1E0;
constexpr uint32_t kCutAudioId = 0x1C0;

struct CutContainer {
  const char* name;
  const char* arguments;  // codecs and muxer
  const char* videoFormat;
  void (*demux)(const Bytes& bytes, uint32_t blockSize, DemuxRecorder* recorder);
};

void PrintTo(const CutContainer& container, std::ostream* out) {
  *out << container.name;
}

// Where each pack starts: MPEG-2 and MPEG-1 pack headers, and the system
// header and packets between them by their lengths.
std::vector<size_t> PackStarts(const Bytes& bytes) {
  std::vector<size_t> packs;
  size_t at = 0;
  while (at + 6 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
    const uint8_t id = bytes[at + 3];
    if (id == 0xB9) break;
    if (id == 0xBA) {
      packs.push_back(at);
      const bool mpeg2 = (bytes[at + 4] >> 6) == 1;
      if (mpeg2 && at + 14 > bytes.size()) break;
      at += mpeg2 ? 14 + (bytes[at + 13] & 7u) : 12;
      continue;
    }
    at += 6 + (size_t{bytes[at + 4]} << 8 | bytes[at + 5]);
  }
  return packs;
}

struct ProbedPayload {
  uint64_t position;
  uint64_t size;
};

// The packets of one stream as ffprobe shows them without parsing, and
// ffmpeg's copy of that stream, which is their payloads joined.
struct StreamCopy {
  std::vector<ProbedPayload> packets;
  Bytes bytes;

  // The copy from the first packet at or after position on.
  Bytes From(uint64_t position) const {
    uint64_t skipped = 0;
    for (const ProbedPayload& packet : packets) {
      if (packet.position >= position) break;
      skipped += packet.size;
    }
    return Bytes(bytes.begin() + static_cast<long>(std::min<uint64_t>(skipped, bytes.size())), bytes.end());
  }
};

class ProgramStreamCut : public ::testing::TestWithParam<CutContainer> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir = test::scratch_dir();
    const CutContainer& container = GetParam();
    path = test_parsing::MakeClip(dir, Text("cut_", container.name, ".mpg"),
                                  Text("-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                                       "sine=frequency=330:sample_rate=48000:duration=4 -b:v 6M -g 6 ",
                                       container.arguments));
    ASSERT_FALSE(path.empty());
    const std::string command =
        Text("ffmpeg -hide_banner -loglevel error -nostdin -y -i ", test::shell_quote(path),
             " -map 0:v -c copy -f ", container.videoFormat, " ", test::shell_quote(dir + "/cut_video.es"),
             " -map 0:a -c copy -f mp2 ", test::shell_quote(dir + "/cut_audio.es"));
    ASSERT_EQ(test::run_command(command).exit_code, 0) << command;
    video.bytes = test::read_file(dir + "/cut_video.es");
    audio.bytes = test::read_file(dir + "/cut_audio.es");
    for (auto [copy, index] : {std::pair{&video, "v"}, std::pair{&audio, "a"}}) {
      uint64_t total = 0;
      for (const auto& packet : test_parsing::Probe(path, Text("-fflags +noparse+nofillin -select_streams ",
                                                               index, " -show_entries packet=pos,size"))) {
        copy->packets.push_back({std::stoull(packet.Get("pos")), std::stoull(packet.Get("size"))});
        total += copy->packets.back().size;
      }
      ASSERT_EQ(total, copy->bytes.size()) << "ffprobe's packets and ffmpeg's copy disagree";
    }
  }

  struct Cut {
    uint32_t percent;
    size_t offset;
  };
  // The packs the stream is cut at: 10, 25, 50 and 90% of them in.
  static std::vector<Cut> Cuts(const Bytes& whole) {
    const std::vector<size_t> packs = PackStarts(whole);
    EXPECT_GT(packs.size(), 20u);
    std::vector<Cut> cuts;
    for (uint32_t percent : {10u, 25u, 50u, 90u}) {
      if (packs.size() > 20) cuts.push_back({percent, packs[packs.size() * percent / 100]});
    }
    return cuts;
  }

  std::string dir;
  std::string path;
  StreamCopy video;
  StreamCopy audio;
};

TEST_P(ProgramStreamCut, DeliversEveryPacketFromTheCutOn) {
  const Bytes whole = test::read_file(path);
  for (const Cut& at : Cuts(whole)) {
    SCOPED_TRACE(Text("cut at ", at.percent, "% of the packs"));
    const size_t cut = at.offset;
    const Bytes stream(whole.begin() + static_cast<long>(cut), whole.end());
    const Bytes expectedVideo = video.From(cut);
    const Bytes expectedAudio = audio.From(cut);
    const Bytes sequenceHeaderCode = {0, 0, 1, 0xB3};
    const auto group = std::search(expectedVideo.begin(), expectedVideo.end(), sequenceHeaderCode.begin(),
                                   sequenceHeaderCode.end());
    ASSERT_NE(group, expectedVideo.end()) << "no group begins after the cut";
    ASSERT_NE(group, expectedVideo.begin()) << "the cut falls at a group";
    for (uint32_t blockSize : {187u, 2048u, 65536u}) {
      SCOPED_TRACE(Text("block size ", blockSize));
      DemuxRecorder recorder;
      GetParam().demux(stream, blockSize, &recorder);
      const test_parsing::RecordedStream& delivered = recorder.streams[kCutVideoId];
      EXPECT_EQ(delivered.type, SPL::ST_MPEGVideo);
      EXPECT_EQ(delivered.Payload().size(), expectedVideo.size());
      EXPECT_TRUE(delivered.Payload() == expectedVideo)
          << "video differs from ffmpeg's copy from the matching point";
      const test_parsing::RecordedStream& sound = recorder.streams[kCutAudioId];
      EXPECT_EQ(sound.type, SPL::ST_MPEGAudio);
      EXPECT_EQ(sound.Payload().size(), expectedAudio.size());
      EXPECT_TRUE(sound.Payload() == expectedAudio)
          << "sound differs from ffmpeg's copy from the matching point";
    }
  }
}

// Counts the frame headers that the sound's typed stream reports.
class SoundFrameCounter : public DemuxRecorder, private SPL::StreamStateListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream& stream) override {
    DemuxRecorder::OnStreamAdded(stream);
    auto* codec = dynamic_cast<SPL::StreamStateHelper*>(stream.GetCodecStream());
    if (test_parsing::ProbeId(*stream.GetKey()) == kCutAudioId && codec) codec->AddListener(this);
  }
  uint32_t frames = 0;

 private:
  void OnStateChanged(SPL::StreamStateHelper*) override { ++frames; }
};

// The sound begins inside a frame whose bytes may hold false syncs: its
// typed stream reports a header for each frame ffprobe reads in the sound
// from the cut on, and for nothing else.
TEST_P(ProgramStreamCut, SoundFrameHeadersAreTheFrames) {
  const Bytes whole = test::read_file(path);
  for (const Cut& at : Cuts(whole)) {
    SCOPED_TRACE(Text("cut at ", at.percent, "% of the packs"));
    const size_t cut = at.offset;
    const std::string sound = dir + "/cut_sound.mp2";
    test::write_file(sound, audio.From(cut));
    const test::CommandResult probed =
        test::run_command(Text("ffprobe -v error -f mp3 -count_frames -show_entries stream=nb_read_frames -of "
                               "csv=p=0 ",
                               test::shell_quote(sound)));
    ASSERT_EQ(probed.exit_code, 0);
    const uint32_t expected = static_cast<uint32_t>(std::stoul(probed.output));
    for (uint32_t blockSize : {187u, 65536u}) {
      SCOPED_TRACE(Text("block size ", blockSize));
      SoundFrameCounter counter;
      GetParam().demux(Bytes(whole.begin() + static_cast<long>(cut), whole.end()), blockSize, &counter);
      EXPECT_EQ(counter.frames, expected);
    }
  }
}

template <typename Demuxer>
void DemuxCut(const Bytes& bytes, uint32_t blockSize, DemuxRecorder* recorder) {
  test_parsing::DemuxBytes<Demuxer>(bytes, blockSize, 0, recorder);
}

INSTANTIATE_TEST_SUITE_P(Containers, ProgramStreamCut,
                         ::testing::Values(CutContainer{"ProgramStream", "-c:v mpeg2video -c:a mp2 -f vob",
                                                        "mpeg2video", &DemuxCut<SPL_PS::PSDemuxer>},
                                           CutContainer{"SystemStream", "-c:v mpeg1video -c:a mp2 -f mpeg",
                                                        "mpeg1video", &DemuxCut<SPL_SS::SSDemuxer>}),
                         [](const ::testing::TestParamInfo<CutContainer>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
