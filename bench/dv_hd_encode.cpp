// Frames per second of the DVCPRO HD 1080-line encoder from UYVY, at the
// coded width (direct fetch) and at 1920 (line preparation narrowing every
// row first), on one worker and on up to eight, beside FFmpeg's DV encoder
// (libavcodec, when built with it), which takes the coded width only, on the
// same picture in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvan/korvan.h"

#ifdef HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

constexpr uint32_t kHeight = 1080;

struct Type {
  const char* name;
  uint32_t flags;
  uint32_t coded_width;
  int rate_num, rate_den;  // frame rate
};

const Type kTypes[] = {
    {"1080i50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 1440, 25, 1},
    {"1080i5994", kDVFlagEncodeHD, 1280, 30000, 1001},
};

// Natural-looking 4:2:2 content (smooth shapes, fine detail, noise) at any
// width, as planes.
struct Planes {
  uint32_t width;
  std::vector<uint8_t> y, cb, cr;  // chroma at half width
};

Planes make_picture(uint32_t width) {
  Planes p{width, std::vector<uint8_t>(width * kHeight), std::vector<uint8_t>(width / 2 * kHeight),
           std::vector<uint8_t>(width / 2 * kHeight)};
  std::mt19937 random(1);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Shapes scale with the width, so both widths show one picture.
      const double u = x * 1920.0 / width;
      const double r = std::hypot(u - 800.0, y - 500.0);
      const double shape = 70 * std::sin(r / 23.0) * std::exp(-r / 700.0) + 30 * std::sin(u / 7.0 + y / 11.0);
      p.y[y * width + x] = static_cast<uint8_t>(std::clamp(120 + shape + int(random() % 13) - 6, 16.0, 235.0));
      if (x % 2 == 0) {
        p.cb[y * width / 2 + x / 2] = static_cast<uint8_t>(128 + 40 * std::sin(u / 90.0));
        p.cr[y * width / 2 + x / 2] = static_cast<uint8_t>(128 + 40 * std::cos(y / 70.0 + u / 200.0));
      }
    }
  }
  return p;
}

std::vector<uint8_t> uyvy(const Planes& p) {
  std::vector<uint8_t> out(size_t{2} * p.width * kHeight);
  for (size_t i = 0; i < p.y.size(); i += 2) {
    out[2 * i] = p.cb[i / 2];
    out[2 * i + 1] = p.y[i];
    out[2 * i + 2] = p.cr[i / 2];
    out[2 * i + 3] = p.y[i + 1];
  }
  return out;
}

void set_rate(benchmark::State& state, int64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Korvan(benchmark::State& state, const Type& t, uint32_t width, bool threaded) {
  const std::vector<uint8_t> source = uyvy(make_picture(width));
  std::vector<uint8_t> frame(576000);
  DVHandle* handle = DVNew();
  const uint32_t flags = t.flags | (threaded ? 0 : kDVFlagSingleThread);
  int64_t n = 0;
  for (auto _ : state) {
    if (DVCompressBuffer(handle, source.data(), static_cast<int32_t>(2 * width), frame.data(), 0, width,
                         kHeight, 0, flags, kDVFourCC_UYVY) == 0) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
    ++n;
  }
  DVDone(handle);
  set_rate(state, n);
}

#ifdef HAVE_LIBAVCODEC
void BM_FFmpeg(benchmark::State& state, const Type& t, int threads) {
  const Planes p = make_picture(t.coded_width);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = static_cast<int>(t.coded_width);
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUV422P;
  context->time_base = AVRational{t.rate_den, t.rate_num};
  context->thread_count = threads;
  context->thread_type = FF_THREAD_SLICE;
  AVFrame* input = av_frame_alloc();
  input->format = context->pix_fmt;
  input->width = context->width;
  input->height = context->height;
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(context, codec, nullptr) < 0 || av_frame_get_buffer(input, 0) < 0) {
    state.SkipWithError("libavcodec could not open its DV encoder");
  } else {
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::copy_n(p.y.begin() + y * p.width, p.width, input->data[0] + y * input->linesize[0]);
      std::copy_n(p.cb.begin() + y * p.width / 2, p.width / 2, input->data[1] + y * input->linesize[1]);
      std::copy_n(p.cr.begin() + y * p.width / 2, p.width / 2, input->data[2] + y * input->linesize[2]);
    }
    int64_t n = 0;
    for (auto _ : state) {
      input->pts = n++;
      if (avcodec_send_frame(context, input) < 0 || avcodec_receive_packet(context, packet) < 0) {
        state.SkipWithError("libavcodec encode failed");
        break;
      }
      benchmark::DoNotOptimize(packet->data);
      av_packet_unref(packet);
    }
    set_rate(state, n);
  }
  av_packet_free(&packet);
  av_frame_free(&input);
  avcodec_free_context(&context);
}
#endif

int register_all() {
  for (const Type& t : kTypes) {
    const std::string name = t.name;
    for (const uint32_t width : {t.coded_width, 1920u}) {
      const std::string at = name + "/" + std::to_string(width);
      benchmark::RegisterBenchmark(("Korvan/" + at + "/1_thread").c_str(), BM_Korvan, t, width, false)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Korvan/" + at + "/all_threads").c_str(), BM_Korvan, t, width, true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
#ifdef HAVE_LIBAVCODEC
    const std::string at = name + "/" + std::to_string(t.coded_width);
    benchmark::RegisterBenchmark(("FFmpeg/" + at + "/1_thread").c_str(), BM_FFmpeg, t, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("FFmpeg/" + at + "/8_threads").c_str(), BM_FFmpeg, t, 8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
