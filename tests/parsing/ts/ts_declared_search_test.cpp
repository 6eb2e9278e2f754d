// PIDs whose kind the PMT declares and whose first header lies past the
// detection window, beside PIDs that begin while they are still looked
// for: each PID's payload is kept and delivered as if it were the only one
// looked for, from its first PES packet, or, for the PID found past the
// window, from the PES packet of its first header.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/ts/ts_recorder.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {
namespace declared_search {

using test_parsing::Bytes;
using test_parsing::Text;

constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kSoundPid = 0x101;
constexpr uint32_t kPesPayload = 2000;
constexpr size_t kMB = 1000 * 1000;

// A PID's elementary stream, cut into PES packets of kPesPayload bytes that
// the writer sends from the stream position `from` on, perTurn of them in
// each turn of the PIDs.
struct PidStream {
  uint16_t pid;
  uint8_t streamId;
  Bytes es;
  uint64_t from = 0;
  uint32_t perTurn = 1;
  // Null packets in place of this PID's before the position.
  uint64_t nullsBefore = 0;
  size_t sent = 0;
  uint8_t counter = 0;
  // Where each PES packet was sent.
  std::vector<uint64_t> starts;
  bool Done() const { return sent >= es.size(); }
  bool Due(uint64_t position) const { return !Done() && position >= from; }
};

PidStream Pid(uint16_t pid, uint8_t streamId, const Bytes& es, uint64_t from, uint32_t perTurn) {
  PidStream stream{};
  stream.pid = pid;
  stream.streamId = streamId;
  stream.es = es;
  stream.from = from;
  stream.perTurn = perTurn;
  return stream;
}

void Append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes ProgramTables(uint8_t videoType, uint8_t soundType, uint8_t counter) {
  using namespace test_parsing;
  const Bytes entries = Join({PMTEntry(videoType, kVideoPid), PMTEntry(soundType, kSoundPid)});
  return Join({Packet(0, true, counter, WithPointer(PAT(1, kPmtPid))),
               Packet(kPmtPid, true, counter, WithPointer(PMT(1, entries)))});
}

void SendPes(PidStream& stream, Bytes& out) {
  using namespace test_parsing;
  const size_t size = std::min<size_t>(kPesPayload, stream.es.size() - stream.sent);
  const Bytes pes = Join({Pes(stream.streamId, static_cast<uint16_t>(size)),
                          Bytes(stream.es.begin() + static_cast<std::ptrdiff_t>(stream.sent),
                                stream.es.begin() + static_cast<std::ptrdiff_t>(stream.sent + size))});
  stream.sent += size;
  stream.starts.push_back(out.size());
  for (size_t at = 0; at < pes.size(); at += 184) {
    const Bytes piece(pes.begin() + static_cast<std::ptrdiff_t>(at),
                      pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
    Append(out, out.size() < stream.nullsBefore ? Packet(0x1FFF, false, 0, Bytes(184, 0xFF))
                                                : Packet(stream.pid, at == 0, stream.counter++, piece, true));
  }
}

// The PIDs' PES packets in turn, the PAT and PMT before every 1000 packets
// from tablesFrom on.
Bytes Multiplex(std::vector<PidStream>& streams, uint8_t videoType, uint8_t soundType,
                uint64_t tablesFrom = 0) {
  Bytes out;
  uint8_t tables = 0;
  uint64_t nextTables = tablesFrom;
  while (!std::all_of(streams.begin(), streams.end(), [](const PidStream& s) { return s.Done(); })) {
    if (out.size() >= nextTables) {
      Append(out, ProgramTables(videoType, soundType, tables++));
      nextTables = out.size() + 1000 * 188;
    }
    bool sent = false;
    for (PidStream& stream : streams) {
      for (uint32_t turn = 0; turn < stream.perTurn && stream.Due(out.size()); ++turn, sent = true) {
        SendPes(stream, out);
      }
    }
    // Nothing due yet: filler up to the next PID's start.
    if (!sent) Append(out, test_parsing::Packet(0x1FFF, false, 0, Bytes(184, 0xFF)));
  }
  return out;
}

// Sequence header codes, each followed by 8 zero bytes: headers that do
// not parse.
Bytes JunkVideo(size_t size) {
  Bytes out;
  while (out.size() < size) Append(out, {0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

Bytes Delivered(const Bytes& ts, uint32_t blockSize, uint16_t pid) {
  test_parsing::TSRecorder recorder;
  test_parsing::DemuxTS(ts, blockSize, 7, &recorder);
  return recorder.pids[pid].bytes;
}

// The payload of the PES packets that start before the position.
size_t PayloadStartedBefore(const std::vector<uint64_t>& pesPositions, uint64_t position) {
  size_t index = 0;
  while (index < pesPositions.size() && pesPositions[index] < position) ++index;
  return index * kPesPayload;
}

// A PID of sound that begins, or whose packets resume, while a declared
// video PID is searched past the window: its payload is delivered whole
// from its first PES packet, in 64 KiB and random blocks, whether the video PID
// never finds a header or finds one later.
TEST(TSDeclaredSearch, SoundBeginningWhileVideoIsSearchedIsWhole) {
  const Bytes sound = test_parsing::Mp2Frames(3000);
  struct Case {
    const char* name;
    uint64_t soundFrom;
    uint64_t nullsBefore;
    bool videoFound;
  };
  for (const Case& c : {Case{"from the start", 0, 0, false}, Case{"from 5 MB", 5 * kMB, 0, false},
                        Case{"nulls to 5 MB", 0, 5 * kMB, false},
                        Case{"nulls to 5 MB, video found at 6 MB", 0, 5 * kMB, true}}) {
    SCOPED_TRACE(c.name);
    Bytes video = JunkVideo(c.videoFound ? 5 * kMB : 10 * kMB);
    if (c.videoFound) {
      for (int i = 0; i < 3000; ++i) Append(video, test_parsing::Mpeg1VideoSequence(2000));
    }
    std::vector<PidStream> streams{Pid(kVideoPid, 0xE0, video, 0, 5),
                                   Pid(kSoundPid, 0xC0, sound, c.soundFrom, 1)};
    streams[1].nullsBefore = c.nullsBefore;
    const Bytes ts = Multiplex(streams, 0x02, 0x03);
    // The sound's PES packets that the nulls replace, whole or in part.
    const size_t skipped = PayloadStartedBefore(streams[1].starts, c.nullsBefore);
    for (uint32_t blockSize : {65536u, 0u}) {
      SCOPED_TRACE(Text("block size ", blockSize));
      const Bytes delivered = Delivered(ts, blockSize, kSoundPid);
      EXPECT_EQ(delivered.size(), sound.size() - skipped);
      EXPECT_TRUE(delivered == Bytes(sound.begin() + static_cast<std::ptrdiff_t>(skipped), sound.end()));
    }
  }
}

// A declared sound PID whose first frame lies past the window, beside a
// video PID, the stream beginning before its first PAT and PMT: the sound is
// delivered from the PES packet of its first frame however late the PMT
// comes, as when the PMT comes first; for MP2, AAC and AC-3.
TEST(TSDeclaredSearch, SoundFoundPastTheWindowIsDeliveredFromItsFirstFramesPes) {
  constexpr size_t kSilence = 3000100;
  Bytes video;
  for (int i = 0; i < 3000; ++i) Append(video, test_parsing::Mpeg1VideoSequence(2000));
  struct Kind {
    const char* name;
    uint8_t streamType;
    uint8_t streamId;
    Bytes frames;
  };
  struct Case {
    uint64_t tablesFrom;
    uint32_t videoShare;
  };
  for (const Kind& kind : {Kind{"MP2", 0x03, 0xC0, test_parsing::Mp2Frames(1000)},
                           Kind{"AAC", 0x0F, 0xC0, test_parsing::AdtsAudioFrames(2000)},
                           Kind{"AC-3", 0x81, 0xBD, test_parsing::Ac3AudioFrames(800)}}) {
    Bytes sound(kSilence, 0);
    Append(sound, kind.frames);
    for (const Case& c : {Case{0, 1}, Case{188 * 40, 1}, Case{188 * 40, 3}}) {
      SCOPED_TRACE(Text(kind.name, ", first PMT at ", c.tablesFrom, ", video PES packets per sound one ",
                        c.videoShare));
      std::vector<PidStream> streams{Pid(kSoundPid, kind.streamId, sound, 0, 1),
                                     Pid(kVideoPid, 0xE0, video, 0, c.videoShare)};
      const Bytes ts = Multiplex(streams, 0x02, kind.streamType, c.tablesFrom);
      const size_t from = kSilence / kPesPayload * kPesPayload;
      for (uint32_t blockSize : {65536u, 0u}) {
        SCOPED_TRACE(Text("block size ", blockSize));
        const Bytes delivered = Delivered(ts, blockSize, kSoundPid);
        EXPECT_EQ(delivered.size(), sound.size() - from);
        EXPECT_TRUE(delivered == Bytes(sound.begin() + static_cast<std::ptrdiff_t>(from), sound.end()));
      }
    }
  }
}

}  // namespace declared_search
}  // namespace
