// A video PID that a later PMT version lists, in a transport stream made
// by ffmpeg and rewritten here: before the cut the PMT leaves the PID out
// (its packets replaced by null packets, or flowing unlisted) or lists it
// with a type we do not parse; from the cut on a PMT of the next version
// lists it as MPEG-2 video. The demultiplexer must deliver the payload of
// every PES packet of the PID that starts after that PMT, byte for byte
// as ffmpeg copies the elementary stream, wherever the cut falls and at
// any block size; the sound PIDs listed from the start stay whole.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/ts/ts_recorder.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Text;
using test_parsing::TSRecorder;

constexpr uint16_t kLateVideoPid = 0x100;
constexpr uint16_t kAc3Pid = 0x101;
constexpr uint16_t kMp2Pid = 0x102;
constexpr uint16_t kOwnPcrPid = 0x200;
constexpr uint8_t kHevcType = 0x24;
constexpr size_t kTsPacket = 188;

// What the stream shows of the PID before the cut.
enum class Early {
  Absent,    // null packets in place of the PID's, the PID unlisted
  Unlisted,  // the PID's packets flow, the PID unlisted
  PcrApart,  // as Absent, with the PCR on a PID of its own from the start
  Hevc,      // the PID's packets flow, listed as HEVC video
};

void PrintTo(Early early, std::ostream* out) {
  static const char* const kNames[] = {"Absent", "Unlisted", "PcrApart", "Hevc"};
  *out << kNames[static_cast<int>(early)];
}

uint16_t PidOf(const uint8_t* packet) {
  return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

// The first section that starts in the packet, as far as the packet holds it.
Bytes SectionIn(const uint8_t* packet) {
  const uint8_t* end = packet + kTsPacket;
  const uint8_t* payload = packet + 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
  const uint8_t* section = payload + 1 + payload[0];
  const size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  return Bytes(section, section + std::min<size_t>(length, static_cast<size_t>(end - section)));
}

struct PmtEntry {
  uint8_t type;
  uint16_t pid;
  Bytes info;
};

struct ParsedPmt {
  uint16_t pmtPid = 0;
  uint16_t program = 0;
  uint8_t version = 0;
  Bytes programInfo;
  std::vector<PmtEntry> entries;
};

// ffmpeg's one program: its PMT PID from the PAT, its PMT from the first
// packet of that PID (ffmpeg's PMTs fit in one packet).
ParsedPmt ReadProgram(const Bytes& ts) {
  ParsedPmt pmt;
  for (size_t at = 0; at + kTsPacket <= ts.size(); at += kTsPacket) {
    const uint8_t* packet = ts.data() + at;
    if (!(packet[1] & 0x40)) continue;
    if (pmt.pmtPid == 0 && PidOf(packet) == 0) {
      const Bytes pat = SectionIn(packet);
      pmt.pmtPid = static_cast<uint16_t>(((pat[10] & 0x1F) << 8) | pat[11]);
    } else if (pmt.pmtPid != 0 && PidOf(packet) == pmt.pmtPid) {
      const Bytes section = SectionIn(packet);
      pmt.program = static_cast<uint16_t>((section[3] << 8) | section[4]);
      pmt.version = (section[5] >> 1) & 0x1F;
      const size_t infoLength = ((section[10] & 0x0F) << 8) | section[11];
      pmt.programInfo.assign(section.begin() + 12, section.begin() + 12 + static_cast<long>(infoLength));
      for (size_t i = 12 + infoLength; i + 5 <= section.size() - 4;) {
        const size_t esInfo = ((section[i + 3] & 0x0F) << 8) | section[i + 4];
        pmt.entries.push_back({section[i],
                               static_cast<uint16_t>(((section[i + 1] & 0x1F) << 8) | section[i + 2]),
                               Bytes(section.begin() + static_cast<long>(i + 5),
                                     section.begin() + static_cast<long>(i + 5 + esInfo))});
        i += 5 + esInfo;
      }
      return pmt;
    }
  }
  ADD_FAILURE() << "no PMT found";
  return pmt;
}

// One PMT packet of the program: PID 0x100 left out (omitVideo) or listed
// with videoType, the PCR on pcrPid.
Bytes PmtPacket(const ParsedPmt& pmt, uint8_t version, bool omitVideo, uint8_t videoType, uint16_t pcrPid,
                uint8_t counter) {
  Bytes entries;
  for (const PmtEntry& entry : pmt.entries) {
    if (entry.pid == kLateVideoPid && omitVideo) continue;
    const uint8_t type = entry.pid == kLateVideoPid ? videoType : entry.type;
    entries = test_parsing::Join({entries, test_parsing::PMTEntry(type, entry.pid, entry.info)});
  }
  const Bytes body =
      test_parsing::Join({{static_cast<uint8_t>(0xE0 | (pcrPid >> 8)), static_cast<uint8_t>(pcrPid),
                           static_cast<uint8_t>(0xF0 | (pmt.programInfo.size() >> 8)),
                           static_cast<uint8_t>(pmt.programInfo.size())},
                          pmt.programInfo,
                          entries});
  return test_parsing::Packet(
      pmt.pmtPid, true, counter,
      test_parsing::WithPointer(test_parsing::Section(2, pmt.program, body, version)));
}

Bytes NullPacket() {
  return test_parsing::Packet(0x1FFF, false, 0, {});
}

// An adaptation-field-only packet that carries the PCR of the packet given
// (its last, when that one has none).
Bytes PcrPacket(const uint8_t* pcr) {
  Bytes packet(kTsPacket, 0xFF);
  packet[0] = 0x47;
  packet[1] = static_cast<uint8_t>(kOwnPcrPid >> 8);
  packet[2] = static_cast<uint8_t>(kOwnPcrPid & 0xFF);
  packet[3] = 0x20;
  packet[4] = 183;
  packet[5] = 0x10;
  std::copy(pcr, pcr + 6, packet.begin() + 6);
  return packet;
}

// The rewritten stream, and the position of the first PMT packet that
// lists the video PID as MPEG-2 video.
struct Rewritten {
  Bytes ts;
  uint64_t newPmtPosition = 0;
};

Rewritten Rewrite(const Bytes& ts, const ParsedPmt& pmt, Early early, uint32_t cutPercent) {
  Rewritten out{ts, UINT64_MAX};
  const size_t packets = ts.size() / kTsPacket;
  const size_t cut = packets * cutPercent / 100;
  const bool pcrApart = early == Early::PcrApart;
  const uint16_t pcrPid = pcrApart ? kOwnPcrPid : kLateVideoPid;
  const bool videoFlows = early == Early::Unlisted || early == Early::Hevc;
  const uint8_t newVersion = static_cast<uint8_t>((pmt.version + 1) & 0x1F);
  uint8_t pmtCounter = 0;
  uint8_t lastPcr[6] = {};
  for (size_t i = 0; i < packets; ++i) {
    uint8_t* packet = out.ts.data() + i * kTsPacket;
    const uint16_t pid = PidOf(packet);
    if (pid == kLateVideoPid && (packet[3] & 0x20) && packet[4] >= 7 && (packet[5] & 0x10)) {
      std::copy(packet + 6, packet + 12, lastPcr);
    }
    Bytes replacement;
    if (pid == pmt.pmtPid) {
      replacement = i < cut
                        ? PmtPacket(pmt, pmt.version, early != Early::Hevc, kHevcType, pcrPid, pmtCounter++)
                        : PmtPacket(pmt, newVersion, false, 0x02, pcrPid, pmtCounter++);
      if (i >= cut && out.newPmtPosition == UINT64_MAX) out.newPmtPosition = i * kTsPacket;
    } else if (pid == kLateVideoPid && i < cut && !videoFlows) {
      replacement = NullPacket();
    } else if (pid == 0x11 && pcrApart) {
      // The service description makes room for the PCR's own packets.
      replacement = PcrPacket(lastPcr);
    }
    if (!replacement.empty()) std::copy(replacement.begin(), replacement.end(), packet);
  }
  return out;
}

class TransportStreamLatePid : public ::testing::TestWithParam<Early> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    const std::string dir = test::scratch_dir();
    std::string intra, inter;
    for (int i = 0; i < 64; ++i) {
      intra += Text(i ? "," : "", 8 + (i * 7) % 40);
      inter += Text(i ? "," : "", 16 + (i * 5) % 30);
    }
    // A sequence header before every group of six pictures, with its own
    // matrices; every cut below falls inside a group.
    const std::string path = test_parsing::MakeClip(
        dir, "late_pid.ts",
        Text("-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i "
             "sine=frequency=330:sample_rate=48000:duration=3 -map 0:v -map 1:a -map 1:a -c:v mpeg2video "
             "-b:v 6M -g 6 -intra_matrix ",
             intra, " -inter_matrix ", inter, " -c:a:0 ac3 -c:a:1 mp2 -f mpegts"));
    ASSERT_FALSE(path.empty());
    original = test::read_file(path);
    std::string command =
        Text("ffmpeg -hide_banner -loglevel error -nostdin -y -i ", test::shell_quote(path));
    for (uint16_t pid : {kLateVideoPid, kAc3Pid, kMp2Pid}) {
      command +=
          Text(" -map 0:i:", pid, " -c copy -f data ", test::shell_quote(Text(dir, "/pid", pid, ".data")));
    }
    ASSERT_EQ(test::run_command(command).exit_code, 0) << command;
    for (uint16_t pid : {kLateVideoPid, kAc3Pid, kMp2Pid})
      copies[pid] = test::read_file(Text(dir, "/pid", pid, ".data"));
    uint64_t total = 0;
    for (const auto& packet : test_parsing::Probe(
             path, "-fflags +noparse+nofillin -select_streams i:256 -show_entries packet=pos,size")) {
      videoPackets.push_back(
          {std::stoull(packet.Get("pos")), static_cast<uint32_t>(std::stoul(packet.Get("size")))});
      total += videoPackets.back().size;
    }
    ASSERT_EQ(total, copies[kLateVideoPid].size()) << "ffprobe's packets and ffmpeg's copy disagree";
  }

  Bytes original;
  std::map<uint16_t, Bytes> copies;
  // The video PID's PES packets as ffprobe shows them without parsing.
  std::vector<test_parsing::TSRecordedPacket> videoPackets;
};

TEST_P(TransportStreamLatePid, DeliversEveryPesAfterTheNewPmt) {
  const ParsedPmt pmt = ReadProgram(original);
  ASSERT_EQ(pmt.entries.size(), 3u);
  for (uint32_t cutPercent : {10u, 25u, 50u, 90u}) {
    SCOPED_TRACE(Text("cut at ", cutPercent, "%"));
    const Rewritten rewritten = Rewrite(original, pmt, GetParam(), cutPercent);
    ASSERT_NE(rewritten.newPmtPosition, UINT64_MAX);
    // The matching point: the first PES packet that starts after the new PMT.
    size_t first = 0;
    uint64_t skipped = 0;
    while (first < videoPackets.size() && videoPackets[first].position < rewritten.newPmtPosition) {
      skipped += videoPackets[first++].size;
    }
    ASSERT_LT(first, videoPackets.size());
    const Bytes& video = copies[kLateVideoPid];
    const Bytes expected(video.begin() + static_cast<long>(skipped), video.end());

    for (uint32_t blockSize : {188u, 4096u, 1237u}) {
      SCOPED_TRACE(Text("block size ", blockSize));
      TSRecorder recorder;
      test_parsing::DemuxTS(rewritten.ts, blockSize, 0, &recorder);
      const auto found = recorder.pids.find(kLateVideoPid);
      if (found == recorder.pids.end()) {
        ADD_FAILURE() << "the video PID delivered nothing";
        continue;
      }
      const test_parsing::TSRecordedPID& delivered = found->second;
      EXPECT_EQ(delivered.streamType, 0x02);
      EXPECT_EQ(delivered.kind, SPL::ST_MPEGVideo);
      EXPECT_EQ(delivered.bytes.size(), expected.size());
      EXPECT_TRUE(delivered.bytes == expected)
          << "payload differs from ffmpeg's copy from the matching point";
      EXPECT_EQ(delivered.packets.size(), videoPackets.size() - first);
      for (size_t i = 0; i < std::min(delivered.packets.size(), videoPackets.size() - first); ++i) {
        const auto& probed = videoPackets[first + i];
        if (delivered.packets[i].position != probed.position || delivered.packets[i].size != probed.size) {
          ADD_FAILURE() << "PES packet " << i << " at " << delivered.packets[i].position << " of "
                        << delivered.packets[i].size << " bytes; ffprobe: at " << probed.position << " of "
                        << probed.size;
          break;
        }
      }
      for (uint16_t sound : {kAc3Pid, kMp2Pid}) {
        EXPECT_TRUE(recorder.pids[sound].bytes == copies[sound])
            << "PID " << sound << " differs from ffmpeg's copy";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EarlyPackets, TransportStreamLatePid,
                         ::testing::Values(Early::Absent, Early::Unlisted, Early::PcrApart, Early::Hevc),
                         ::testing::PrintToStringParamName());

}  // namespace
