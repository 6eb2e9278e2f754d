// The timed loops of the DV encode benchmarks: our encoder on a UYVY
// picture, and FFmpeg's DV encoder (libavcodec, when built with it) set up
// for one picture size on a frame the benchmark fills. Both return the
// frames encoded. Also the contents the clip benchmarks encode, and their
// timing helpers.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "korvan/korvan.h"

namespace dv_bench {

// A kind of picture ffmpeg makes for the clip benchmarks (bench_dv_table,
// bench_dv_encode_clips).
struct Content {
  const char* name;
  const char* source;  // lavfi graph: width, height, rate numerator and denominator, width and height
};

inline constexpr Content kContents[] = {
    // Fixed points and colours: the filter's random choices differ from run to run.
    {"gradients", "gradients=s=%dx%d:r=%d/%d:speed=0.02:x0=0:y0=0:x1=%d:y1=%d:c0=0x2040a0:c1=0xe0c060:seed=1"},
    {"testsrc2", "testsrc2=s=%dx%d:r=%d/%d"},
    {"mandelnoise", "mandelbrot=s=%dx%d:r=%d/%d,noise=alls=10:allf=t+u"},
};

// Seconds from `start` to now, and the median of timed runs.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `count` DV frames that ffmpeg codes from the content at the size, rate and
// pixel format (which choose the stream type); none when ffmpeg fails.
inline std::vector<std::vector<uint8_t>> ffmpeg_dv_frames(const Content& c, int width, int height, int rate_num,
                                                          int rate_den, const char* pixel_format, int count) {
  char graph[256], command[768];
  std::snprintf(graph, sizeof graph, c.source, width, height, rate_num, rate_den, width, height);
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -v error -f lavfi -i '%s' -frames:v %d -pix_fmt %s -c:v dvvideo -f rawvideo -",
                graph, count, pixel_format);
  std::vector<uint8_t> bytes;
  if (FILE* pipe = popen(command, "r")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    pclose(pipe);
  }
  std::vector<std::vector<uint8_t>> frames;
  if (count <= 0 || bytes.empty() || bytes.size() % count != 0) return frames;
  const size_t frame_bytes = bytes.size() / count;
  for (int f = 0; f < count; ++f) {
    frames.emplace_back(bytes.begin() + f * frame_bytes, bytes.begin() + (f + 1) * frame_bytes);
  }
  return frames;
}

}  // namespace dv_bench

// Encodes the UYVY picture once per iteration through a handle's workers
// (one worker when single-threaded).
inline int64_t dv_bench_korvan_encode(benchmark::State& state, const std::vector<uint8_t>& uyvy,
                                      uint32_t width, uint32_t height, uint32_t flags, bool threaded) {
  std::vector<uint8_t> frame(576000);
  DVHandle* handle = DVNew();
  if (!threaded) flags |= kDVFlagSingleThread;
  int64_t n = 0;
  for (auto _ : state) {
    if (DVCompressBuffer(handle, uyvy.data(), static_cast<int32_t>(2 * width), frame.data(), 0, width, height,
                         0, flags, kDVFourCC_UYVY) == 0) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
    ++n;
  }
  DVDone(handle);
  return n;
}

#ifdef HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class FFmpegDVEncoder {
 public:
  // FFmpeg picks the DV profile from the size, pixel format and rate.
  FFmpegDVEncoder(int width, int height, AVPixelFormat format, AVRational time_base, int threads) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    context_ = avcodec_alloc_context3(codec);
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = format;
    context_->time_base = time_base;
    context_->thread_count = threads;
    context_->thread_type = FF_THREAD_SLICE;
    frame_ = av_frame_alloc();
    frame_->format = format;
    frame_->width = width;
    frame_->height = height;
    packet_ = av_packet_alloc();
    ready_ = avcodec_open2(context_, codec, nullptr) >= 0 && av_frame_get_buffer(frame_, 0) >= 0;
  }
  ~FFmpegDVEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  FFmpegDVEncoder(const FFmpegDVEncoder&) = delete;
  FFmpegDVEncoder& operator=(const FFmpegDVEncoder&) = delete;

  bool ready() const { return ready_; }
  // The picture to encode, to be filled before run().
  AVFrame* frame() { return frame_; }

  // Encodes the frame once per iteration; returns the frames encoded.
  int64_t run(benchmark::State& state) {
    int64_t n = 0;
    for (auto _ : state) {
      frame_->pts = n++;
      if (avcodec_send_frame(context_, frame_) < 0 || avcodec_receive_packet(context_, packet_) < 0) {
        state.SkipWithError("libavcodec encode failed");
        break;
      }
      benchmark::DoNotOptimize(packet_->data);
      av_packet_unref(packet_);
    }
    return n;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool ready_ = false;
};
#endif
