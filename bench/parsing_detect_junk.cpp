// Stream detection on hostile bytes: program and transport streams whose
// video streams hold nothing but sequence header codes followed by invalid
// headers (one every 12 or 192 bytes), beside the normal program and
// transport streams of about 300 MB. Prints each stream's processor time
// per byte as a ratio to the normal stream of its container: detection
// whose work per byte is bounded keeps the ratio small.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/parsing_bench.h"
#include "tests/parsing/support/ps_writer.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using parsing_bench::CountingPes;
using parsing_bench::CountingTs;
using test_parsing::Bytes;

constexpr uint32_t kBlock = 64 * 1024;
constexpr uint32_t kPesPayload = 2000;
constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kFirstVideoPid = 0x100;
// Runs of one junk stream until their processor time reaches this.
constexpr double kMinimumSeconds = 0.5;

double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The shortest processor time of one demultiplexing of the file, over
// runs that take at least minimum seconds together.
template <typename Demuxer, typename Listener>
double SecondsPerRun(const std::string& path, double minimum) {
  double best = 1e30;
  double total = 0;
  do {
    Listener listener;
    Demuxer demuxer(&listener);
    const double start = ProcessorSeconds();
    demuxer.DemuxFile(path, kBlock);
    const double spent = ProcessorSeconds() - start;
    best = std::min(best, spent);
    total += spent;
  } while (total < minimum);
  return best;
}

// Sequence header codes, each followed by a header with aspect ratio 0,
// then filler without start codes up to the next, spacing bytes on.
class JunkVideo {
 public:
  explicit JunkVideo(uint32_t spacing) : spacing_(spacing) {}
  Bytes Next(size_t size) {
    Bytes out(size);
    for (uint8_t& byte : out) {
      const uint32_t at = offset_++ % spacing_;
      byte = at == 2 ? 0x01 : at == 3 ? 0xB3 : at < 12 ? 0x00 : 0x55;
    }
    return out;
  }

 private:
  uint32_t spacing_;
  uint64_t offset_ = 0;
};

Bytes ProgramStream(size_t size, uint32_t spacing) {
  test_parsing::PsWriter writer;
  JunkVideo junk(spacing);
  while (writer.bytes.size() < size) {
    writer.Pack();
    writer.Pes({0xE0, junk.Next(kPesPayload), std::nullopt, false, 0});
  }
  return writer.bytes;
}

void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// PIDs of MPEG-2 video by their PMT, their PES packets in turn.
Bytes TransportStream(size_t size, uint32_t spacing, uint16_t pids) {
  using namespace test_parsing;
  Bytes entries;
  for (uint16_t i = 0; i < pids; ++i) Append(entries, PMTEntry(0x02, static_cast<uint16_t>(kFirstVideoPid + i)));
  Bytes out = Join({Packet(0, true, 0, WithPointer(PAT(1, kPmtPid))), Packet(kPmtPid, true, 0, WithPointer(PMT(1, entries)))});
  std::vector<JunkVideo> junk(pids, JunkVideo(spacing));
  std::vector<uint8_t> counters(pids, 0);
  while (out.size() < size) {
    for (uint16_t i = 0; i < pids; ++i) {
      const Bytes pes = Join({Pes(0xE0, kPesPayload), junk[i].Next(kPesPayload)});
      for (size_t at = 0; at < pes.size(); at += 184) {
        const Bytes piece(pes.begin() + static_cast<std::ptrdiff_t>(at),
                          pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
        Append(out, Packet(static_cast<uint16_t>(kFirstVideoPid + i), at == 0, counters[i]++, piece, true));
      }
    }
  }
  return out;
}

bool Write(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

struct Case {
  const char* name;
  bool transport;
  size_t size;
  uint32_t spacing;
  uint16_t pids;
};

}  // namespace

int main() {
  const std::string normalPs = parsing_bench::MakeFile("vob", "mpg");
  const std::string normalTs = parsing_bench::MakeFile("mpegts", "ts");
  if (normalPs.empty() || normalTs.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the normal streams\n");
    return 1;
  }
  const double psPerByte =
      SecondsPerRun<SPL_PS::PSDemuxer, CountingPes>(normalPs, 0) / static_cast<double>(parsing_bench::FileSize(normalPs));
  const double tsPerByte =
      SecondsPerRun<SPL_TS::TSDemuxer, CountingTs>(normalTs, 0) / static_cast<double>(parsing_bench::FileSize(normalTs));
  std::printf("normal program stream   %8.1f MB/s\n", 1e-6 / psPerByte);
  std::printf("normal transport stream %8.1f MB/s\n", 1e-6 / tsPerByte);
  std::printf("%-26s %10s %12s %8s\n", "junk stream", "bytes", "seconds", "ratio");

  constexpr size_t kMB = 1000 * 1000;
  const Case cases[] = {
      {"program 1 MB every 12", false, 1 * kMB, 12, 1},     {"program 4 MB every 12", false, 4 * kMB, 12, 1},
      {"program 1 MB every 192", false, 1 * kMB, 192, 1},   {"program 4 MB every 192", false, 4 * kMB, 192, 1},
      {"transport 1 MB every 12", true, 1 * kMB, 12, 1},    {"transport 4 MB every 12", true, 4 * kMB, 12, 1},
      {"transport 1 MB every 192", true, 1 * kMB, 192, 1},  {"transport 4 MB every 192", true, 4 * kMB, 192, 1},
      {"transport 8 PIDs every 12", true, 16 * kMB, 12, 8}, {"transport 8 PIDs every 192", true, 16 * kMB, 192, 8},
  };
  const std::string path = parsing_bench::Dir() + "/junk";
  for (const Case& junk : cases) {
    const Bytes bytes =
        junk.transport ? TransportStream(junk.size, junk.spacing, junk.pids) : ProgramStream(junk.size, junk.spacing);
    if (!Write(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    const double seconds = junk.transport ? SecondsPerRun<SPL_TS::TSDemuxer, CountingTs>(path, kMinimumSeconds)
                                          : SecondsPerRun<SPL_PS::PSDemuxer, CountingPes>(path, kMinimumSeconds);
    const double normal = junk.transport ? tsPerByte : psPerByte;
    std::printf("%-26s %10zu %12.4f %8.1f\n", junk.name, bytes.size(), seconds,
                seconds / static_cast<double>(bytes.size()) / normal);
  }
  std::remove(path.c_str());
  return 0;
}
