// A transport stream cut inside a long group of MPEG-2 video (a sequence
// header every 4 s at 15 Mb/s), the cut a whole number of packets in: the
// PMT declares the video PID, so it is looked for however far its next
// sequence header lies. Where that header lies within the detection window
// the PID is delivered from its first PES packet after the first PMT;
// beyond it, from the PES packet of that header; either way byte for byte
// as ffmpeg copies the elementary stream. The sound PID stays whole from
// its first PES packet after the first PMT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/ts/ts_recorder.h"

namespace {
namespace long_group {

using test_parsing::Bytes;
using test_parsing::Text;

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kSoundPid = 0x101;
constexpr uint16_t kPmtPid = 0x1000;  // ffmpeg's
constexpr size_t kTsPacket = 188;

struct PesPacket {
  uint64_t position;
  uint64_t size;
};

// The PID's PES packets as ffprobe shows them without parsing.
std::vector<PesPacket> PesPackets(const std::string& path, uint16_t pid) {
  std::vector<PesPacket> packets;
  for (const auto& packet : test_parsing::Probe(
           path, Text("-fflags +noparse+nofillin -select_streams i:", pid, " -show_entries packet=pos,size"))) {
    packets.push_back({std::stoull(packet.Get("pos")), std::stoull(packet.Get("size"))});
  }
  return packets;
}

uint16_t PidOf(const uint8_t* packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }

// Where the first PMT after a PAT lies from the offset on: the PIDs are
// known from there.
uint64_t FirstProgramMap(const Bytes& ts, uint64_t from) {
  bool pat = false;
  for (uint64_t at = from; at + kTsPacket <= ts.size(); at += kTsPacket) {
    pat = pat || PidOf(ts.data() + at) == 0;
    if (pat && PidOf(ts.data() + at) == kPmtPid) return at;
  }
  return ts.size();
}

// Payload bytes of the packets that start before the position.
uint64_t BytesBefore(const std::vector<PesPacket>& packets, uint64_t position) {
  uint64_t bytes = 0;
  for (const PesPacket& packet : packets) {
    if (packet.position < position) bytes += packet.size;
  }
  return bytes;
}

// Where the PES packet that holds the payload byte at offset lies.
uint64_t PositionOf(const std::vector<PesPacket>& packets, uint64_t offset) {
  for (const PesPacket& packet : packets) {
    if (offset < packet.size) return packet.position;
    offset -= packet.size;
  }
  return UINT64_MAX;
}

// The first sequence header code at or after the offset, or the end.
size_t NextSequenceHeader(const Bytes& es, size_t from) {
  static const uint8_t kCode[] = {0, 0, 1, 0xB3};
  return static_cast<size_t>(std::search(es.begin() + static_cast<std::ptrdiff_t>(from), es.end(),
                                         std::begin(kCode), std::end(kCode)) -
                             es.begin());
}

class TransportStreamLongGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    const std::string dir = test::scratch_dir();
    const std::string path = test_parsing::MakeClip(
        dir, "long_group.ts",
        "-f lavfi -i testsrc2=size=1280x720:rate=50:duration=8 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=8 -c:v mpeg2video -pix_fmt yuv422p -b:v 15M -g 200 "
        "-c:a mp2 -f mpegts");
    ASSERT_FALSE(path.empty());
    original = test::read_file(path);
    std::string command = Text("ffmpeg -hide_banner -loglevel error -nostdin -y -i ", test::shell_quote(path));
    for (uint16_t pid : {kVideoPid, kSoundPid}) {
      command += Text(" -map 0:i:", pid, " -c copy -f data ", test::shell_quote(Text(dir, "/pid", pid, ".data")));
    }
    ASSERT_EQ(test::run_command(command).exit_code, 0) << command;
    video = test::read_file(Text(dir, "/pid", kVideoPid, ".data"));
    sound = test::read_file(Text(dir, "/pid", kSoundPid, ".data"));
    videoPackets = PesPackets(path, kVideoPid);
    soundPackets = PesPackets(path, kSoundPid);
  }

  Bytes original;
  // ffmpeg's copies of the two elementary streams.
  Bytes video;
  Bytes sound;
  std::vector<PesPacket> videoPackets;
  std::vector<PesPacket> soundPackets;
};

TEST_F(TransportStreamLongGroup, DeclaredVideoIsDeliveredFromItsFirstSequenceHeaderHoweverFar) {
  struct Case {
    uint32_t cutPercent;
    // The next sequence header lies beyond the detection window.
    bool beyondWindow;
  };
  for (const Case& c : {Case{5, true}, Case{20, true}, Case{24, false}, Case{40, false}}) {
    SCOPED_TRACE(Text("cut at ", c.cutPercent, "%"));
    const uint64_t cut = original.size() / kTsPacket * c.cutPercent / 100 * kTsPacket;
    const Bytes stream(original.begin() + static_cast<std::ptrdiff_t>(cut), original.end());
    // The first PES packets that the demultiplexer can tell apart.
    const uint64_t mapped = FirstProgramMap(original, cut);
    const size_t firstPes = BytesBefore(videoPackets, mapped);
    const size_t header = NextSequenceHeader(video, firstPes);
    ASSERT_LT(header, video.size());
    const uint64_t headerPosition = PositionOf(videoPackets, header);
    ASSERT_EQ(headerPosition - cut > SPL_TS::TSDemuxer::kDetectionLimit, c.beyondWindow)
        << "the sequence header lies " << headerPosition - cut << " bytes after the cut";
    const size_t from = c.beyondWindow ? header : firstPes;

    test_parsing::TSRecorder recorder;
    test_parsing::DemuxTS(stream, 65536, 0, &recorder);
    const test_parsing::TSRecordedPID& delivered = recorder.pids[kVideoPid];
    EXPECT_EQ(delivered.kind, SPL::ST_MPEGVideo);
    EXPECT_EQ(delivered.bytes.size(), video.size() - from);
    EXPECT_TRUE(std::equal(delivered.bytes.begin(), delivered.bytes.end(),
                           video.begin() + static_cast<std::ptrdiff_t>(from), video.end()))
        << "video differs from ffmpeg's copy from byte " << from;
    const size_t soundFrom = BytesBefore(soundPackets, mapped);
    EXPECT_TRUE(recorder.pids[kSoundPid].bytes ==
                Bytes(sound.begin() + static_cast<std::ptrdiff_t>(soundFrom), sound.end()))
        << "sound differs from ffmpeg's copy";
  }
}

// Cut at 5%, the sound PID's packets replaced by null packets for the
// first 5 MB while the PMT keeps listing it, and the video PID looked for
// past the window meanwhile: the sound is delivered from its first PES
// packet after the nulls, the video from the PES packet of its first
// sequence header, both as ffmpeg copies them.
TEST_F(TransportStreamLongGroup, SoundResumingWhileVideoIsLookedForIsWhole) {
  constexpr uint64_t kNulls = 5000000;
  const uint64_t cut = original.size() / kTsPacket * 5 / 100 * kTsPacket;
  Bytes stream(original.begin() + static_cast<std::ptrdiff_t>(cut), original.end());
  Bytes null(kTsPacket, 0xFF);
  null[0] = 0x47;
  null[1] = 0x1F;
  null[3] = 0x10;
  for (uint64_t at = 0; at < kNulls && at + kTsPacket <= stream.size(); at += kTsPacket) {
    if (PidOf(stream.data() + at) == kSoundPid) std::copy(null.begin(), null.end(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const size_t header = NextSequenceHeader(video, BytesBefore(videoPackets, FirstProgramMap(original, cut)));
  ASSERT_LT(header, video.size());
  const size_t soundFrom = BytesBefore(soundPackets, cut + kNulls);
  for (uint32_t blockSize : {65536u, 0u}) {
    SCOPED_TRACE(Text("block size ", blockSize));
    test_parsing::TSRecorder recorder;
    test_parsing::DemuxTS(stream, blockSize, 3, &recorder);
    EXPECT_TRUE(recorder.pids[kVideoPid].bytes == Bytes(video.begin() + static_cast<std::ptrdiff_t>(header), video.end()))
        << "video differs from ffmpeg's copy from its first sequence header";
    const Bytes& delivered = recorder.pids[kSoundPid].bytes;
    EXPECT_EQ(delivered.size(), sound.size() - soundFrom);
    EXPECT_TRUE(delivered == Bytes(sound.begin() + static_cast<std::ptrdiff_t>(soundFrom), sound.end()))
        << "sound differs from ffmpeg's copy from its first PES packet after the nulls";
  }
}

}  // namespace long_group
}  // namespace
