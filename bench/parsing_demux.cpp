// Demultiplexing speed of program and transport streams of about 300 MB in
// memory-backed files, beside `ffmpeg -map 0 -c copy -f null` on the same
// files: MPEG-2 video at 50 Mb/s with MPEG audio, made by ffmpeg once and
// kept in /dev/shm (or $TMPDIR) for later runs. Every payload byte goes to
// a listener that counts it. Reports MB/s of input for both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/parsing_bench.h"

namespace {

using parsing_bench::CountingPes;
using parsing_bench::CountingTs;
using parsing_bench::FileSize;
using parsing_bench::MakeFile;
using parsing_bench::Run;

constexpr uint32_t kBlock = 64 * 1024;

void Report(benchmark::State& state, uint64_t fileSize) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fileSize) * 1e-6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

template <typename Demuxer, typename Listener>
void Ours(benchmark::State& state, const char* format, const char* extension) {
  const std::string path = MakeFile(format, extension);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  uint64_t payload = 0;
  for (auto _ : state) {
    Listener listener;
    Demuxer demuxer(&listener);
    if (!demuxer.DemuxFile(path, kBlock)) state.SkipWithError("cannot read the file");
    payload = listener.bytes;
  }
  state.counters["payload MB"] = static_cast<double>(payload) * 1e-6;
  Report(state, FileSize(path));
}

// The process's own wall time: ffmpeg reads, parses and drops every packet.
void Ffmpeg(benchmark::State& state, const char* format, const char* extension) {
  const std::string path = MakeFile(format, extension);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Run("ffmpeg -hide_banner -loglevel error -nostdin -i " + path + " -map 0 -c copy -f null -")) {
      state.SkipWithError("ffmpeg failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, FileSize(path));
}

void ProgramStream(benchmark::State& state) { Ours<SPL_PS::PSDemuxer, CountingPes>(state, "vob", "mpg"); }
void ProgramStreamFfmpeg(benchmark::State& state) { Ffmpeg(state, "vob", "mpg"); }
void TransportStream(benchmark::State& state) { Ours<SPL_TS::TSDemuxer, CountingTs>(state, "mpegts", "ts"); }
void TransportStreamFfmpeg(benchmark::State& state) { Ffmpeg(state, "mpegts", "ts"); }

BENCHMARK(ProgramStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ProgramStreamFfmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(TransportStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TransportStreamFfmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
