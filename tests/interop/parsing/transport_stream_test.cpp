// Transport streams made by ffmpeg taken apart by the demultiplexer: the
// program tables say what ffprobe says, every PID's payload equals
// ffmpeg's stream copy byte for byte, its PES packets sit at the
// positions, with the sizes and time stamps, that ffprobe shows without
// parsing, whatever the block sizes and packet sizes; damaged streams are
// resynchronised with their losses counted.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/ts/ts_recorder.h"

namespace {

using test_parsing::DemuxTS;
using test_parsing::TSRecorder;

using test_parsing::Text;

// The trailing space lets further arguments follow directly. Joined with the sound below, the
// picture is ffmpeg's input 0 and the sound input 1, which is what -map 0:v and -map 1:a count on.
const char* const kTsVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 ";
// Input 1 behind the picture, but input 0 when used alone, as in Audio20.
const char* const kTsSound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.6 ";

// Fixture that makes a clip with ffmpeg and lets Check hold the demultiplexer's result against
// ffmpeg's stream copies and ffprobe's packet list.
class TransportStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before dir is set, and gtest then does not run the test body.
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir = test::scratch_dir();
  }

  std::string Make(const std::string& name, const std::string& arguments) {
    const std::string path =
        test_parsing::MakeClip(dir, name, "-hide_banner -loglevel error -nostdin -y " + arguments);
    // A fatal assertion needs a void function, so a failed clip is only recorded here and the
    // caller goes on with an empty path.
    EXPECT_FALSE(path.empty()) << arguments;
    return path;
  }

  // ffmpeg's stream copy of each PID, all from one ffmpeg start.
  std::map<uint32_t, std::vector<uint8_t>> Extract(const std::string& path, const std::set<uint32_t>& pids) {
    std::string command =
        Text("ffmpeg -hide_banner -loglevel error -nostdin -y -i ", test::shell_quote(path));
    // Each PID becomes one more output of the same command: 0:i: selects the stream by its PID,
    // and -c copy -f data writes the bare payload without a container.
    for (uint32_t pid : pids) {
      command +=
          Text(" -map 0:i:", pid, " -c copy -f data ", test::shell_quote(Text(dir, "/pid", pid, ".data")));
    }
    const auto result = test::run_command(command);
    EXPECT_EQ(result.exit_code, 0) << command;
    std::map<uint32_t, std::vector<uint8_t>> copies;
    for (uint32_t pid : pids) copies[pid] = test::read_file(Text(dir, "/pid", pid, ".data"));
    return copies;
  }

  // ffprobe's packets of each PID, without parsing (the streams' PIDs do
  // not depend on it), from one ffprobe run.
  std::map<uint32_t, std::vector<test_parsing::TSRecordedPacket>> ProbePackets(const std::string& path) {
    // noparse and nofillin keep ffprobe from splitting payloads into frames or working out missing
    // time stamps, so that one packet here is one PES packet of the stream.
    auto probed = test::probe_sections(
        path, "-fflags +noparse+nofillin -show_entries stream=index,id:packet=stream_index,pos,size,pts");
    // Packets name their stream by index, only the stream records know the PID, so the two are
    // joined through this map. The ids are hexadecimal text such as 0x100, hence base 16.
    std::map<std::string, uint32_t> pidOfIndex;
    for (const auto& stream : probed["stream"]) {
      pidOfIndex[stream.get("index")] = static_cast<uint32_t>(std::stoul(stream.get("id"), nullptr, 16));
    }
    std::map<uint32_t, std::vector<test_parsing::TSRecordedPacket>> packets;
    for (const auto& packet : probed["packet"]) {
      test_parsing::TSRecordedPacket p;
      p.position = std::stoull(packet.get("pos"));
      p.size = static_cast<uint32_t>(std::stoul(packet.get("size")));
      p.hasPts = packet.get("pts") != "N/A";
      // Check compares pts even where a packet has none, so such packets get a fixed 0.
      p.pts = p.hasPts ? std::stoull(packet.get("pts")) : 0;
      packets[pidOfIndex[packet.get("stream_index")]].push_back(p);
    }
    return packets;
  }

  // Demuxes in blocks of 2048 bytes and checks every PID listed against
  // ffmpeg; then every other block size gives the same result.
  TSRecorder Check(const std::string& path, const std::set<uint32_t>& pids, uint32_t packetSize = 188) {
    // The first run is compared with ffmpeg and ffprobe; the later runs are compared only with
    // this one, so the external tools run once per clip. An undamaged stream must show neither
    // continuity errors nor resyncs.
    TSRecorder reference;
    const auto bytes = test::read_file(path);
    DemuxTS(bytes, 2048, 0, &reference, [&](const SPL_TS::TSDemuxer& demuxer) {
      EXPECT_EQ(demuxer.GetPacketSize(), packetSize);
      EXPECT_EQ(demuxer.GetContinuityErrors(), 0u);
      EXPECT_EQ(demuxer.GetResyncs(), 0u);
    });
    // Collected before the loop below, whose operator[] would add an empty record for a PID that
    // was not delivered. The sets must be equal, so a surplus PID fails as well as a missing one.
    std::set<uint32_t> found;
    for (const auto& entry : reference.pids) found.insert(entry.first);
    EXPECT_EQ(found, pids);
    const auto probed = ProbePackets(path);
    auto copies = Extract(path, pids);
    for (uint32_t pid : pids) {
      SCOPED_TRACE(Text("PID 0x", std::hex, pid));
      const auto& recorded = reference.pids[static_cast<uint16_t>(pid)];
      EXPECT_TRUE(recorded.bytes == copies[pid]) << "payload differs from ffmpeg's copy";
      // The map is const, and a PID that ffprobe does not list should fail by name here without
      // hiding the results of the remaining PIDs.
      const auto it = probed.find(pid);
      if (it == probed.end()) {
        ADD_FAILURE() << "ffprobe lists no packets";
        continue;
      }
      EXPECT_EQ(recorded.packets.size(), it->second.size());
      // A differing count is reported above without ending the test, so the loop stops at the
      // shorter list.
      for (size_t i = 0; i < std::min(recorded.packets.size(), it->second.size()); ++i) {
        SCOPED_TRACE(Text("packet ", i));
        EXPECT_EQ(recorded.packets[i].position, it->second[i].position);
        EXPECT_EQ(recorded.packets[i].size, it->second[i].size);
        EXPECT_EQ(recorded.packets[i].hasPts, it->second[i].hasPts);
        EXPECT_EQ(recorded.packets[i].pts, it->second[i].pts);
      }
    }
    // Blocks that cut packets at every byte, that match them, and that drift against them: 4096 is
    // 21 packets and 148 bytes. The argument after the block size changes along with it, and the
    // result may not depend on that either.
    for (uint32_t blockSize : {1u, 188u, 4096u, 0u}) {
      SCOPED_TRACE(Text("block size ", blockSize));
      TSRecorder other;
      DemuxTS(bytes, blockSize, blockSize + 7, &other);
      EXPECT_TRUE(other.pids == reference.pids);
      EXPECT_EQ(other.pmtsSeen, reference.pmtsSeen);
    }
    return reference;
  }

  std::string dir;
};

// Two programs fed from the same two inputs, with a different encoder for each stream, so that
// both tables and detection have distinct entries to tell apart.
TEST_F(TransportStream, TwoProgramsWithCustomPidsMatchFfprobe) {
  const std::string path =
      Make("two.ts",
           Text(kTsVideo, kTsSound,
                "-map 0:v -map 1:a -map 0:v -map 1:a -map 1:a -c:v:0 mpeg2video -c:a:0 ac3 -c:v:1 libx264 "
                "-c:a:1 mp2 -c:a:2 s302m -ac:a:2 2 -strict -2 -program title=A:st=0:st=1 "
                "-program title=B:st=2:st=3:st=4 -mpegts_transport_stream_id 0x1234 "
                "-mpegts_pmt_start_pid 0x300 -mpegts_start_pid 0x400 -f mpegts"));
  // PIDs are given out in -map order from 0x400 on, so the mp2 stream, the fourth one mapped, has
  // 0x403.
  const TSRecorder recorder = Check(path, {0x400, 0x401, 0x402, 0x403, 0x404});
  std::map<uint16_t, uint8_t> streamTypes;
  for (const auto& [pid, recorded] : recorder.pids) streamTypes[pid] = recorded.streamType;
  // The last type, 0x06, stands for private data and does not name a codec; that the stream is
  // s302m sound shows only in the kinds checked next.
  EXPECT_EQ(streamTypes, (std::map<uint16_t, uint8_t>{
                             {0x400, 0x02}, {0x401, 0x81}, {0x402, 0x1B}, {0x403, 0x03}, {0x404, 0x06}}));
  // What detection found behind each PID.
  std::map<uint16_t, SPL::E_StreamType> kinds;
  for (const auto& [pid, recorded] : recorder.pids) kinds[pid] = recorded.kind;
  EXPECT_EQ(kinds, (std::map<uint16_t, SPL::E_StreamType>{{0x400, SPL::ST_MPEGVideo},
                                                          {0x401, SPL::ST_AC3},
                                                          {0x402, SPL::ST_H264},
                                                          {0x403, SPL::ST_MPEGAudio},
                                                          {0x404, SPL::ST_AES3}}));
  // The tables as ffprobe lists them.
  TSRecorder tables;
  // The test never holds a demultiplexer of its own, so the tables are read inside this callback,
  // from a second run.
  DemuxTS(test::read_file(path), 2048, 0, &tables, [&](const SPL_TS::TSDemuxer& demuxer) {
    EXPECT_EQ(demuxer.GetPAT().tableIdExtension, 0x1234);
    const auto programs =
        test_parsing::Probe(path, "-show_entries program=program_num,pmt_pid,pcr_pid:program_stream=id");
    std::vector<std::string> expected;
    for (const auto& record : programs) {
      // A record with a program number opens a line and already carries the first stream's PID; a
      // record with only an id adds a stream to the line before. Program A gives "1 768 1024 0x400
      // 0x401": number, PMT PID and PCR PID in decimal, then the streams.
      if (!record.Get("program_num").empty()) {
        expected.push_back(Text(record.Get("program_num"), " ", record.Get("pmt_pid"), " ",
                                record.Get("pcr_pid"), " ", record.Get("id")));
      } else if (!record.Get("id").empty() && !expected.empty()) {
        expected.back() += " " + record.Get("id");
      }
    }
    std::vector<std::string> ours;
    for (const auto& [number, pmt] : demuxer.GetPMTs()) {
      std::string line = Text(number, " ", pmt.pid, " ", pmt.pcrPid);
      for (const auto& entry : pmt.streams) line += Text(" 0x", std::hex, entry.pid);
      ours.push_back(line);
    }
    // Compared in order, so programs and their streams must also come in the sequence ffprobe
    // gives.
    EXPECT_EQ(ours, expected);
  });
}

struct Variant {
  // Serves as clip name and as gtest parameter name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::string arguments;
  // Check wants exactly this set of PIDs delivered.
  std::set<uint32_t> pids;
  uint32_t packetSize;
  uint8_t firstStreamType;      // the PMT stream_type of the lowest PID
  SPL::E_StreamType firstKind;  // and what detection found behind it
};

// Found by gtest through the argument's type; without it a failing parameter would be printed as
// raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) {
  *out << variant.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from TransportStream.
class TransportStreamVariant : public TransportStream, public ::testing::WithParamInterface<Variant> {};

TEST_P(TransportStreamVariant, MatchesFfmpeg) {
  const Variant& variant = GetParam();
  const TSRecorder recorder =
      Check(Make(Text(variant.name, ".ts"), variant.arguments), variant.pids, variant.packetSize);
  // Fatal, because begin() of an empty map must not be dereferenced below.
  ASSERT_FALSE(recorder.pids.empty());
  EXPECT_EQ(recorder.pids.begin()->second.streamType, variant.firstStreamType);
  EXPECT_EQ(recorder.pids.begin()->second.kind, variant.firstKind);
}

// Twenty streams of one sound, tagged "lax" to "ltx", to make the PMT outgrow a packet: an entry
// takes 5 bytes and its language descriptor 6, so twenty take 220 bytes, while a packet holds at
// most 184 of payload.
std::string Audio20() {
  std::string text = Text(kTsSound);
  for (int i = 0; i < 20; ++i) text += Text("-map 0:a -metadata:s:a:", i, " language=l", char('a' + i), "x ");
  return text + "-c:a mp2 -b:a 64k -mpegts_start_pid 0x100 -f mpegts";
}

// 0x100 to 0x113, counted up from the start PID that Audio20 sets.
std::set<uint32_t> Audio20Pids() {
  std::set<uint32_t> pids;
  for (uint32_t i = 0; i < 20; ++i) pids.insert(0x100 + i);
  return pids;
}

// Some variants differ only in how a codec is carried: AAC is listed as 0x11 in LATM and as 0x0F
// in ADTS, and system_b lists AC-3 as 0x06, leaving it to detection. The m2ts packets are 192
// bytes long because 4 bytes precede each 188-byte packet.
INSTANTIATE_TEST_SUITE_P(
    Streams, TransportStreamVariant,
    ::testing::Values(
        Variant{"system_b",
                Text(kTsSound, "-c:a ac3 -mpegts_flags system_b -f mpegts"),
                {0x100},
                188,
                0x06,
                SPL::ST_AC3},
        Variant{"eac3",
                Text(kTsVideo, kTsSound, "-c:v mpeg2video -c:a eac3 -f mpegts"),
                {0x100},
                188,
                0x02,
                SPL::ST_MPEGVideo},
        Variant{"nit",
                Text(kTsSound, "-c:a mp2 -mpegts_flags nit -f mpegts"),
                {0x100},
                188,
                0x03,
                SPL::ST_MPEGAudio},
        Variant{"m2ts",
                Text(kTsVideo, kTsSound, "-c:v libx264 -c:a ac3 -mpegts_m2ts_mode 1 -f mpegts"),
                {0x1011, 0x1100},
                192,
                0x1B,
                SPL::ST_H264},
        Variant{"muxrate",
                Text(kTsVideo, kTsSound,
                     "-c:v mpeg2video -c:a mp2 -muxrate 3000000 -pcr_period 10 "
                     "-mpegts_flags initial_discontinuity -f mpegts"),
                {0x100, 0x101},
                188,
                0x02,
                SPL::ST_MPEGVideo},
        Variant{"latm",
                Text(kTsSound, "-c:a aac -mpegts_flags latm -f mpegts"),
                {0x100},
                188,
                0x11,
                SPL::ST_AAC_LATM},
        Variant{"adts", Text(kTsSound, "-c:a aac -f mpegts"), {0x100}, 188, 0x0F, SPL::ST_AAC_ADTS},
        Variant{
            "mpeg4_visual", Text(kTsVideo, "-c:v mpeg4 -f mpegts"), {0x100}, 188, 0x10, SPL::ST_MPEG4Video},
        Variant{"pmt_two_packets", Audio20(), Audio20Pids(), 188, 0x03, SPL::ST_MPEGAudio}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// 188-byte packets with 16 parity bytes behind each, full of sync bytes:
// the same payload, the packets 204 bytes apart.
TEST_F(TransportStream, PacketsOf204Bytes) {
  const std::string path = Make("short.ts", Text(kTsVideo, kTsSound, "-c:v mpeg2video -c:a mp2 -f mpegts"));
  const auto bytes = test::read_file(path);
  std::vector<uint8_t> longer;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    longer.insert(longer.end(), bytes.begin() + static_cast<long>(at),
                  bytes.begin() + static_cast<long>(at + 188));
    // Filled with the sync byte value, so a lone 0x47 proves nothing and only the 204-byte spacing
    // tells where packets start.
    longer.insert(longer.end(), 16, 0x47);
  }
  TSRecorder plain, wide;
  DemuxTS(bytes, 4096, 0, &plain);
  for (uint32_t blockSize : {1u, 204u, 4096u, 0u}) {
    SCOPED_TRACE(blockSize);
    TSRecorder recorder;
    DemuxTS(longer, blockSize, 3, &recorder,
            [](const SPL_TS::TSDemuxer& demuxer) { EXPECT_EQ(demuxer.GetPacketSize(), 204u); });
    // Without this an empty result would pass, as the loop below would have nothing to check.
    ASSERT_EQ(recorder.pids.size(), 2u);
    for (const auto& [pid, recorded] : recorder.pids) {
      const auto& reference = plain.pids[pid];
      EXPECT_TRUE(recorded.bytes == reference.bytes);
      ASSERT_EQ(recorded.packets.size(), reference.packets.size());
      for (size_t i = 0; i < recorded.packets.size(); ++i) {
        // PES packets start at packet boundaries, so dividing first is exact: position 376 is
        // packet 2 and moves to 408.
        EXPECT_EQ(recorded.packets[i].position, reference.packets[i].position / 188 * 204);
      }
    }
  }
}

// Dropped, repeated and corrupted packets: the losses are counted and
// flagged, the demultiplexer finds the packets again, and every other PES
// packet comes through whole.
TEST_F(TransportStream, DamagedStreamsResynchronise) {
  const std::string path = Make("damage.ts", Text(kTsVideo, kTsSound, "-c:v mpeg2video -c:a mp2 -f mpegts"));
  const auto bytes = test::read_file(path);
  const size_t packets = bytes.size() / 188;
  // The damage reaches up to packet 170; the margin leaves intact packets behind it to find the
  // packet grid again.
  ASSERT_GT(packets, 200u);
  TSRecorder clean;
  DemuxTS(bytes, 4096, 0, &clean);
  std::vector<uint8_t> damaged;
  for (size_t i = 0; i < packets; ++i) {
    const auto packet = bytes.begin() + static_cast<long>(i * 188);
    if (i == 100) continue;  // dropped
    damaged.insert(damaged.end(), packet, packet + 188);
    // The copy has the same continuity counter as the packet before it, which counts as a
    // duplicate and not as a loss.
    if (i == 120) damaged.insert(damaged.end(), packet, packet + 188);  // repeated
    // The packet was appended just above, so its first byte lies 188 from the end.
    if (i == 150) damaged[damaged.size() - 188] = 0x00;                 // sync byte lost
    // 57 is no multiple of 188, so all later packets leave the old grid, and each junk byte looks
    // like a sync byte.
    if (i == 170) damaged.insert(damaged.end(), 57, 0x47);              // junk between packets
  }
  for (uint32_t blockSize : {1u, 188u, 4096u, 0u}) {
    SCOPED_TRACE(blockSize);
    TSRecorder recorder;
    DemuxTS(damaged, blockSize, 5, &recorder, [](const SPL_TS::TSDemuxer& demuxer) {
      EXPECT_GE(demuxer.GetContinuityErrors(), 2u);  // the dropped and the corrupted packet
      EXPECT_EQ(demuxer.GetDuplicates(), 1u);
      // One for the lost sync byte, one for the junk; the dropped and the repeated packet leave
      // the grid as it was.
      EXPECT_EQ(demuxer.GetResyncs(), 2u);
    });
    uint32_t discontinuities = 0;
    for (const auto& [pid, recorded] : recorder.pids) {
      discontinuities += recorded.discontinuities;
      const auto& reference = clean.pids[pid].packets;
      // All but the packets hit keep their place and time stamp.
      size_t same = 0;
      // Matched by time stamp and size, since positions move: the drop and the repeat cancel out,
      // but the junk leaves everything behind it 57 bytes later.
      for (const auto& packet : recorded.packets) {
        for (const auto& original : reference) {
          if (original.pts == packet.pts && original.size == packet.size) ++same;
        }
      }
      // Up to three PES packets of a PID may be lost. Adding on the left avoids a subtraction that
      // would wrap around for a PID with fewer than three.
      EXPECT_GE(same + 3, reference.size());
    }
    // Summed over the PIDs, because the packets hit may belong to either stream.
    EXPECT_GE(discontinuities, 2u);
  }
}

}  // namespace
