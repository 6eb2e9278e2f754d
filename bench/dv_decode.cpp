// Frames per second of the decoder into UYVY, per stream type, on one worker
// and on up to eight, beside FFmpeg's DV decoder (libavcodec, when built
// with it) on the same frames in the same process. Frames come from the test
// corpus: $KORVAN_CORPUS, else ./corpus or ../corpus (scripts/fixtures).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvan/korvan.h"

#ifdef HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

// The characters U, Y, V, Y with the first in the lowest byte: 0x55, 0x59, 0x56, 0x59.
constexpr uint32_t kUYVY = 0x59565955;

// frame_bytes is both the size of a coded frame and the step from one frame to the next in the
// file; width and height size the output picture.
struct Stream {
  const char* name;
  uint32_t frame_bytes, width, height;
};

const Stream kStreams[] = {
    {"dv25_pal_420_4x3", 144000, 720, 576},  {"dv25_pal_411_4x3", 144000, 720, 576},
    {"dv25_ntsc_411_4x3", 120000, 720, 480}, {"dv50_pal_4x3", 288000, 720, 576},
    {"dv50_ntsc_4x3", 240000, 720, 480},     {"dvhd_720p50", 288000, 960, 720},
    {"dvhd_720p5994", 240000, 960, 720},     {"dvhd_1080i50", 576000, 1440, 1080},
    {"dvhd_1080i5994", 480000, 1280, 1080},
};

std::vector<uint8_t> load_frames(const Stream& stream) {
  const char* env = std::getenv("KORVAN_CORPUS");
  for (const std::string& dir :
       {std::string(env ? env : ""), std::string("corpus"), std::string("../corpus")}) {
    // An unset or empty variable would otherwise turn into the absolute path /dv/.
    if (dir.empty()) continue;
    std::ifstream in(dir + "/dv/" + stream.name + ".dv", std::ios::binary);
    // The first file that opens wins, even a short one; later folders are not tried after it.
    if (in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return {};
}

// The stream's frames back to back; empty (and the benchmark marked
// skipped) when the corpus is missing.
std::vector<uint8_t> frames_or_skip(benchmark::State& state, const Stream& stream) {
  std::vector<uint8_t> file = load_frames(stream);
  // At least one whole frame is required, since callers take the frame number modulo the count and
  // a count of zero would divide by zero. An incomplete frame at the end is ignored.
  if (file.size() >= stream.frame_bytes) return file;
  state.SkipWithError("corpus not found (set KORVAN_CORPUS)");
  return {};
}

// The library divides the total by the elapsed time: 250 frames in 2 s show as 125.
void set_rate(benchmark::State& state, int64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Korvan(benchmark::State& state, const Stream& stream, bool threaded) {
  const std::vector<uint8_t> file = frames_or_skip(state, stream);
  if (file.empty()) return;
  const size_t frames = file.size() / stream.frame_bytes;
  // UYVY takes two bytes per pixel, so 720 x 576 needs 829440 bytes.
  std::vector<uint8_t> picture(size_t{2} * stream.width * stream.height);
  DVHandle* handle = DVNew();
  // The only difference between the /1 and /8 runs.
  const uint32_t flags = threaded ? 0 : 0x10000;
  int64_t n = 0;
  for (auto _ : state) {
    // Walks through the clip and starts again at its end: with 10 frames, iteration 10 decodes
    // frame 0 again.
    const uint8_t* frame = file.data() + (n++ % frames) * stream.frame_bytes;
    if (DVDecompressBuffer(handle, frame, stream.frame_bytes, picture.data(),
                           static_cast<int32_t>(2 * stream.width), stream.width, stream.height, flags, kUYVY,
                           0, 0) != 1) {
      state.SkipWithError("decode failed");
      // SkipWithError does not leave the loop by itself; breaking out still reaches DVDone.
      break;
    }
    benchmark::DoNotOptimize(picture.data());
  }
  DVDone(handle);
  set_rate(state, n);
}

#ifdef HAVE_LIBAVCODEC
void BM_FFmpeg(benchmark::State& state, const Stream& stream, int threads) {
  const std::vector<uint8_t> file = frames_or_skip(state, stream);
  if (file.empty()) return;
  const size_t frames = file.size() / stream.frame_bytes;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = threads;
  // Slice threading splits the work within a frame, so a packet's picture is ready at once. Frame
  // threading would delay the output, and the receive call after the first packet would fail for
  // want of a picture.
  context->thread_type = FF_THREAD_SLICE;
  context->width = static_cast<int>(stream.width);
  context->height = static_cast<int>(stream.height);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  if (avcodec_open2(context, codec, nullptr) < 0) {
    state.SkipWithError("libavcodec could not open its DV decoder");
  } else {
    int64_t n = 0;
    for (auto _ : state) {
      const uint8_t* frame = file.data() + (n++ % frames) * stream.frame_bytes;
      // Allocates the payload with the padding libavcodec requires after it, which the frame
      // inside the file buffer does not have. The allocation and the copy are part of the timed
      // work.
      av_new_packet(packet, static_cast<int>(stream.frame_bytes));
      std::copy(frame, frame + stream.frame_bytes, packet->data);
      if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, picture) < 0) {
        state.SkipWithError("libavcodec decode failed");
        break;
      }
      av_packet_unref(packet);
      benchmark::DoNotOptimize(picture->data[0]);
    }
    set_rate(state, n);
  }
  // Reached after a failed open as well, so everything allocated above is released on both paths.
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
#endif

// Names follow codec/stream/workers, such as korvan/dv25_pal_420_4x3/8. Real time is used because
// CPU time of the main thread would leave out the work done on other threads. The return value
// exists only to initialise a variable.
int register_all() {
  for (const Stream& stream : kStreams) {
    const std::string name = stream.name;
    benchmark::RegisterBenchmark(("korvan/" + name + "/1").c_str(), BM_Korvan, stream, false)->UseRealTime();
    benchmark::RegisterBenchmark(("korvan/" + name + "/8").c_str(), BM_Korvan, stream, true)->UseRealTime();
#ifdef HAVE_LIBAVCODEC
    benchmark::RegisterBenchmark(("ffmpeg/" + name + "/1").c_str(), BM_FFmpeg, stream, 1)->UseRealTime();
    benchmark::RegisterBenchmark(("ffmpeg/" + name + "/8").c_str(), BM_FFmpeg, stream, 8)->UseRealTime();
#endif
  }
  return 0;
}

// Initialising this variable runs the registration before main, which then finds the benchmarks in
// place.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
