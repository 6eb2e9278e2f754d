// Throughput of the stream parsers in the engine's 64 KB chunks, samples
// taken out as they come: MPEG-2 (start-code scanning and reordering), DV
// (fixed frames) and AES3 (cadence cutting). Memory is the parser's storage
// plus one group of pictures.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mux/engine/sample_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kChunk = 65536;

void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// 1080-line pictures of about 150 KB: sequence and group headers before each
// intra picture, a coding extension and 68 slices per picture, payload
// without start codes; coding order I P B B P B B ...
Bytes mpeg2_stream(int pictures) {
  Bytes out;
  std::mt19937 random(7);
  const uint8_t types[] = {1, 2, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3};
  const uint16_t references[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 14, 13};
  for (int i = 0; i < pictures; ++i) {
    const int k = i % 15;
    if (k == 0) {
      append(out, {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x35, 0xFF, 0xFF, 0xE0, 0x18});
      append(out, {0, 0, 1, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00});
      append(out, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    }
    const uint16_t tr = references[k];
    append(out, {0, 0, 1, 0x00, static_cast<uint8_t>(tr >> 2),
                 static_cast<uint8_t>(((tr & 3) << 6) | (types[k] << 3) | 7), 0xFF, 0xF8});
    append(out, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x80});
    for (int slice = 1; slice <= 68; ++slice) {
      append(out, {0, 0, 1, static_cast<uint8_t>(slice)});
      for (int b = 0; b < 2200; ++b) out.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
  }
  return out;
}

void feed(benchmark::State& state, const BufferTrackDescriptor& track, const Bytes& data) {
  int64_t units = 0;
  for (auto _ : state) {
    units = 0;
    CBuffersManager manager;
    CBuffer* buffer = manager.SetUpTrack(track, 400000);
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - at));
      manager.AddData(track.track_id, data.data() + at, n, at == 0 ? 0 : kTimeUnknown, kTimeUnknown);
      while (auto sample = buffer->TakeFront()) ++units;
    }
    manager.FlushAll();
    while (auto sample = buffer->TakeFront()) ++units;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["units"] = static_cast<double>(units);
}

BufferTrackDescriptor track(uint32_t handler, uint32_t codec, uint32_t frame_size = 0) {
  BufferTrackDescriptor t;
  t.track_id = 1;
  t.handler = handler;
  t.codec = codec;
  t.time_scale = 25000;
  t.frame_size = frame_size;
  return t;
}

void BM_Mpeg2(benchmark::State& state) {
  static const Bytes data = mpeg2_stream(150);
  feed(state, track(kHandlerVideo, kCodecMPEG2), data);
}
BENCHMARK(BM_Mpeg2)->Unit(benchmark::kMillisecond);

void BM_Dv50(benchmark::State& state) {
  static const Bytes data(288000 * 100, 0x5A);
  feed(state, track(kHandlerVideo, kCodecDV, 288000), data);
}
BENCHMARK(BM_Dv50)->Unit(benchmark::kMillisecond);

void BM_Aes3(benchmark::State& state) {
  static const Bytes data(1920 * 3 * 1000, 0x11);
  feed(state, track(kHandlerSound, kCodecAES3), data);
}
BENCHMARK(BM_Aes3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
