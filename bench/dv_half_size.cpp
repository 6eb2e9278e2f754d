// Half-size decoding against FFmpeg's DV decoder at lowres 1, in the same
// process, on 60 frames that ffmpeg codes from three kinds of content, at 1
// and 8 threads (FFmpeg: slice threads). Each row prints frames per second,
// ours, FFmpeg's and the ratio, medians over alternating runs. DVCPRO HD
// comes out of ours at half the display width (960 x 540, 640 x 360), out
// of FFmpeg's at half the coded width: ours widens as well.
//
// Usage: bench_dv_half_size [runs (default 5)] [substring of the row names]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "korvan/korvan.h"

#ifdef HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using dv_bench::median, dv_bench::seconds_since;

constexpr int kFrames = 60;

struct StreamType {
  const char* name;
  int width, height;  // coded picture
  int rate_num, rate_den;
  const char* pixel_format;
  int half_width, half_height;  // our half-size output
};

const StreamType kTypes[] = {
    {"dv25_pal_420", 720, 576, 25, 1, "yuv420p", 360, 288},
    {"dv25_ntsc_411", 720, 480, 30000, 1001, "yuv411p", 360, 240},
    {"dv50_pal", 720, 576, 25, 1, "yuv422p", 360, 288},
    {"dvhd_720p5994", 960, 720, 60000, 1001, "yuv422p", 640, 360},
    {"dvhd_1080i50", 1440, 1080, 25, 1, "yuv422p", 960, 540},
};

double ours(DVHandle* handle, const StreamType& t, const std::vector<std::vector<uint8_t>>& frames, bool threaded) {
  std::vector<uint8_t> picture(size_t(2) * t.half_width * t.half_height);
  const uint32_t flags = threaded ? 0 : kDVFlagSingleThread;
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& frame : frames) {
    if (DVDecompressBuffer(handle, frame.data(), uint32_t(frame.size()), picture.data(), 2 * t.half_width,
                           t.half_width, t.half_height, flags, kDVFourCC_UYVY, 0, 0) < 1)
      return 0;
  }
  return double(frames.size()) / seconds_since(start);
}

double ffmpeg(const std::vector<std::vector<uint8_t>>& frames, int threads) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = threads;
  context->thread_type = FF_THREAD_SLICE;
  context->lowres = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return 0;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& frame : frames) {
    av_new_packet(packet, static_cast<int>(frame.size()));
    std::memcpy(packet->data, frame.data(), frame.size());
    if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, picture) < 0) break;
    av_packet_unref(packet);
  }
  const double s = seconds_since(start);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return double(frames.size()) / s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* filter = argc > 2 ? argv[2] : "";
  std::printf("%-15s %-12s %3s | %8s %8s %6s\n", "type", "content", "thr", "ours", "ff", "ratio");
  DVHandle* handle = DVNew();
  for (const StreamType& t : kTypes) {
    for (const dv_bench::Content& c : dv_bench::kContents) {
      const std::string row = std::string(t.name) + "/" + c.name;
      if (row.find(filter) == std::string::npos) continue;
      const std::vector<std::vector<uint8_t>> frames =
          dv_bench::ffmpeg_dv_frames(c, t.width, t.height, t.rate_num, t.rate_den, t.pixel_format, kFrames);
      if (frames.empty()) {
        std::printf("%-28s clip could not be made (is ffmpeg installed?)\n", row.c_str());
        continue;
      }
      for (int threads : {1, 8}) {
        std::vector<double> o, f;
        for (int r = 0; r < runs; ++r) {
          o.push_back(ours(handle, t, frames, threads > 1));
          f.push_back(ffmpeg(frames, threads));
        }
        const double mo = median(o), mf = median(f);
        std::printf("%-15s %-12s %3d | %8.1f %8.1f %6.2f\n", t.name, c.name, threads, mo, mf, mf > 0 ? mo / mf : 0);
        std::fflush(stdout);
      }
    }
  }
  DVDone(handle);
  return 0;
}

#else
int main() {
  std::puts("bench_dv_half_size needs libavcodec's development files");
  return 0;
}
#endif
