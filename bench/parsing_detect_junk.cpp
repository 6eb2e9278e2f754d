// Stream detection on hostile bytes, beside the normal program and
// transport streams of about 300 MB: program and transport streams whose
// video streams hold nothing but sequence header codes followed by invalid
// headers (one every 12 or 192 bytes); a transport stream of 8 video PIDs
// with a sequence header code every 4 bytes; and, under each kind a PMT
// can declare, a PID of random bytes without start codes and a PID of false
// headers of that kind (one every 12 bytes), at 4 and 16 MB. Reports bytes
// per second of input: detection whose work per byte is bounded keeps the
// rate of the 16 MB stream that of the 4 MB one, and not far below the
// normal stream's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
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
constexpr uint16_t kFirstPid = 0x100;
constexpr size_t kMB = 1000 * 1000;

// An endless run of bytes that a stream's PES payloads are cut from.
class Filler {
 public:
  virtual ~Filler() = default;
  virtual Bytes Next(size_t size) = 0;
};

// One unit repeated: a false header and the bytes up to the next.
class Repeated : public Filler {
 public:
  explicit Repeated(Bytes unit) : unit_(std::move(unit)) {}
  Bytes Next(size_t size) override {
    Bytes out(size);
    for (uint8_t& byte : out) byte = unit_[offset_++ % unit_.size()];
    return out;
  }

 private:
  Bytes unit_;
  uint64_t offset_ = 0;
};

// Random bytes with no start code prefix (00 00 01) in them.
class Random : public Filler {
 public:
  Bytes Next(size_t size) override {
    Bytes out(size);
    for (uint8_t& byte : out) {
      byte = static_cast<uint8_t>(random_());
      if (byte == 0x01 && zeros_ >= 2) byte = 0x02;
      zeros_ = byte == 0 ? zeros_ + 1 : 0;
    }
    return out;
  }

 private:
  std::mt19937 random_{78};
  uint32_t zeros_ = 0;
};

// A unit of spacing bytes: the header's bytes, zeros to 12 bytes, then
// filler without start codes.
Bytes HeaderUnit(const Bytes& header, uint32_t spacing) {
  Bytes unit(spacing, 0x55);
  std::fill(unit.begin(), unit.begin() + std::min<uint32_t>(spacing, 12), 0x00);
  std::copy(header.begin(), header.end(), unit.begin());
  return unit;
}

// A sequence header code and a header with aspect ratio 0.
Bytes VideoJunk(uint32_t spacing) {
  return HeaderUnit({0x00, 0x00, 0x01, 0xB3}, spacing);
}

// Headers of each kind that parse, whose frames nothing follows back to
// back: MPEG-1 layer II at 48 kHz, ADTS AAC, AC-3 at 48 kHz, an H.264
// sequence parameter set, and an MPEG-4 visual object sequence.
Bytes FalseHeaders(uint8_t streamType) {
  switch (streamType) {
    case 0x03:
      return HeaderUnit({0xFF, 0xFD, 0xA4, 0x00}, 12);
    case 0x0F:
      return HeaderUnit({0xFF, 0xF1, 0x4C, 0x80, 0x12, 0x1F, 0xFC}, 12);
    case 0x81:
      return HeaderUnit({0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0x43}, 12);
    case 0x1B:
      return HeaderUnit({0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8}, 12);
    case 0x10:
      return HeaderUnit({0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB6}, 12);
    default:
      return VideoJunk(12);
  }
}

void Append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes ProgramStream(size_t size, Filler& filler) {
  test_parsing::PsWriter writer;
  while (writer.bytes.size() < size) {
    writer.Pack();
    writer.Pes({0xE0, filler.Next(kPesPayload), std::nullopt, false, 0});
  }
  return writer.bytes;
}

// PIDs of the stream type by their PMT, their PES packets in turn, each
// PID's payload from its own filler.
Bytes TransportStream(size_t size, uint8_t streamType, std::vector<std::unique_ptr<Filler>>& fillers) {
  using namespace test_parsing;
  const auto pids = static_cast<uint16_t>(fillers.size());
  const bool audio = streamType == 0x03 || streamType == 0x04 || streamType == 0x0F;
  const uint8_t streamId = audio ? 0xC0 : streamType == 0x81 ? 0xBD : 0xE0;
  Bytes entries;
  for (uint16_t i = 0; i < pids; ++i)
    Append(entries, PMTEntry(streamType, static_cast<uint16_t>(kFirstPid + i)));
  Bytes out = Join({Packet(0, true, 0, WithPointer(PAT(1, kPmtPid))),
                    Packet(kPmtPid, true, 0, WithPointer(PMT(1, entries)))});
  std::vector<uint8_t> counters(pids, 0);
  while (out.size() < size) {
    for (uint16_t i = 0; i < pids; ++i) {
      const Bytes pes = Join({Pes(streamId, kPesPayload), fillers[i]->Next(kPesPayload)});
      for (size_t at = 0; at < pes.size(); at += 184) {
        const Bytes piece(pes.begin() + static_cast<std::ptrdiff_t>(at),
                          pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
        Append(out, Packet(static_cast<uint16_t>(kFirstPid + i), at == 0, counters[i]++, piece, true));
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

// Demultiplexes the file in each iteration and reports bytes per second.
template <typename Demuxer, typename Listener>
void DemuxEach(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    Listener listener;
    Demuxer demuxer(&listener);
    if (!demuxer.DemuxFile(path, kBlock)) state.SkipWithError("cannot read the file");
    benchmark::DoNotOptimize(listener.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * parsing_bench::FileSize(path)));
}

// The stream written to a file of its own for the run, removed after.
template <typename Demuxer, typename Listener>
void DemuxBytes(benchmark::State& state, const Bytes& bytes) {
  const std::string dir = parsing_bench::Dir();
  const std::string path = dir + "/junk";
  if (!parsing_bench::Run("mkdir -p " + dir) || !Write(path, bytes)) {
    state.SkipWithError("cannot write the stream");
    return;
  }
  DemuxEach<Demuxer, Listener>(state, path);
  std::remove(path.c_str());
}

void NormalProgramStream(benchmark::State& state) {
  const std::string path = parsing_bench::MakeFile("vob", "mpg");
  if (path.empty()) return state.SkipWithError("ffmpeg could not make the file");
  DemuxEach<SPL_PS::PSDemuxer, CountingPes>(state, path);
}

void NormalTransportStream(benchmark::State& state) {
  const std::string path = parsing_bench::MakeFile("mpegts", "ts");
  if (path.empty()) return state.SkipWithError("ffmpeg could not make the file");
  DemuxEach<SPL_TS::TSDemuxer, CountingTs>(state, path);
}

// range(0): MB; range(1): bytes between sequence header codes.
void JunkProgramStream(benchmark::State& state) {
  Repeated junk(VideoJunk(static_cast<uint32_t>(state.range(1))));
  DemuxBytes<SPL_PS::PSDemuxer, CountingPes>(state,
                                             ProgramStream(static_cast<size_t>(state.range(0)) * kMB, junk));
}

// range(0): MB; range(1): bytes between sequence header codes; range(2): PIDs.
void JunkTransportStream(benchmark::State& state) {
  std::vector<std::unique_ptr<Filler>> fillers;
  for (int64_t i = 0; i < state.range(2); ++i) {
    const uint32_t spacing = static_cast<uint32_t>(state.range(1));
    fillers.push_back(
        std::make_unique<Repeated>(spacing == 4 ? Bytes{0x00, 0x00, 0x01, 0xB3} : VideoJunk(spacing)));
  }
  DemuxBytes<SPL_TS::TSDemuxer, CountingTs>(
      state, TransportStream(static_cast<size_t>(state.range(0)) * kMB, 0x02, fillers));
}

// range(0): MB; range(1): the PMT stream type; range(2): 1 for false
// headers of that kind, 0 for random bytes.
void DeclaredPid(benchmark::State& state) {
  const auto streamType = static_cast<uint8_t>(state.range(1));
  std::vector<std::unique_ptr<Filler>> fillers;
  if (state.range(2)) {
    fillers.push_back(std::make_unique<Repeated>(FalseHeaders(streamType)));
  } else {
    fillers.push_back(std::make_unique<Random>());
  }
  DemuxBytes<SPL_TS::TSDemuxer, CountingTs>(
      state, TransportStream(static_cast<size_t>(state.range(0)) * kMB, streamType, fillers));
}

void DeclaredKinds(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"MB", "type", "headers"});
  for (int64_t headers : {0, 1}) {
    for (int64_t type : {0x02, 0x03, 0x0F, 0x81, 0x1B, 0x10}) {
      for (int64_t mb : {4, 16}) bench->Args({mb, type, headers});
    }
  }
}

BENCHMARK(NormalProgramStream)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(NormalTransportStream)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(JunkProgramStream)
    ->ArgNames({"MB", "every"})
    ->Args({1, 12})
    ->Args({4, 12})
    ->Args({1, 192})
    ->Args({4, 192})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(JunkTransportStream)
    ->ArgNames({"MB", "every", "PIDs"})
    ->Args({1, 12, 1})
    ->Args({4, 12, 1})
    ->Args({1, 192, 1})
    ->Args({4, 192, 1})
    ->Args({16, 12, 8})
    ->Args({16, 192, 8})
    ->Args({48, 4, 8})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(DeclaredPid)->Apply(DeclaredKinds)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
