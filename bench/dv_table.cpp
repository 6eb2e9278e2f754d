// The codec against FFmpeg's DV codec (libavcodec) in one process: for every
// stream type and three kinds of content (smooth gradients, testsrc2, a
// Mandelbrot picture with noise added), on 1 and 8 threads, decode to UYVY
// and encode from UYVY, in frames per second, with the ratio, and the luma
// and chroma PSNR of each encoder's output as FFmpeg decodes it against the
// picture FFmpeg's encoder is given. Both encoders code the same chroma: on
// the 4:2:2 types the source's, on the 25 Mb/s types the 4:1:1 or 4:2:0
// planes that our input converter derives from the UYVY source, so the
// chroma columns compare coding, not decimation filters.
// Rows of 8 threads end with each codec's scaling over its 1-thread row
// (dx: decode, ex: encode).
// Clips (60 frames) are made with ffmpeg at start; figures are medians over
// repeated runs, ours and FFmpeg's alternating. Busy threads, when asked
// for, spin beside the timed runs as another program's would on a busy
// machine.
//
// Usage: bench_dv_table [runs (default 5; 0: quality only)] [substring of the row names] [busy threads]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "dv/core/converters.h"
#include "dv/core/pixel_format.h"
#include "dv/core/placement.h"
#include "dv/encode/encoder.h"
#include "dv/input/half_fetch.h"
#include "dv/input/input_converters.h"
#include "korvan/korvan.h"

#ifdef HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kFrames = 60;

enum class Chroma { k420, k411, k422 };

struct StreamType {
  const char* name;
  int width, height;
  AVRational rate;
  Chroma chroma;
  uint32_t flags;  // our encoder's type flags
};

const StreamType kTypes[] = {
    {"dv25_pal_420", 720, 576, {25, 1}, Chroma::k420, 0},
    {"dv25_pal_411", 720, 576, {25, 1}, Chroma::k411, kDVFlagEncode411},
    {"dv25_ntsc_411", 720, 480, {30000, 1001}, Chroma::k411, kDVFlagEncode411},
    {"dv50_pal", 720, 576, {25, 1}, Chroma::k422, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"dv50_ntsc", 720, 480, {30000, 1001}, Chroma::k422, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"dvhd_720p50", 960, 720, {50, 1}, Chroma::k422, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"dvhd_720p5994", 960, 720, {60000, 1001}, Chroma::k422, kDVFlagEncodeHD},
    {"dvhd_1080i50", 1440, 1080, {25, 1}, Chroma::k422, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"dvhd_1080i5994", 1280, 1080, {30000, 1001}, Chroma::k422, kDVFlagEncodeHD},
};

using dv_bench::Content, dv_bench::kContents, dv_bench::median, dv_bench::seconds_since;

// A clip in planar 4:2:2 (what ffmpeg makes), in UYVY (our input) and in the
// type's planar layout (FFmpeg's input, and the reference of both PSNRs).
struct Clip {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> uyvy;
  std::vector<AVFrame*> planar;
  ~Clip() {
    for (AVFrame*& f : planar) av_frame_free(&f);
  }
};

AVPixelFormat pixel_format(Chroma c) {
  return c == Chroma::k420 ? AV_PIX_FMT_YUV420P : c == Chroma::k411 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV422P;
}

// Where sample (row, column) of a chroma block of the macroblock at (x, y)
// lies in the type's chroma plane: 4:2:0 blocks cover 16 x 16 pixels, 4:1:1
// blocks 32 x 8, except at the right edge, whose 16 x 16 macroblocks keep
// their upper eight lines in columns 0-3 and their lower eight in 4-7.
struct PlanePosition {
  int row, column;
};
PlanePosition chroma_plane_position(Chroma c, uint32_t x, uint32_t y, int row, int column) {
  if (c == Chroma::k420) return {int(y / 2) + row, int(x / 2) + column};
  if (x >= kDV411RightEdgeX) return {int(y) + row + 8 * (column / 4), int(x / 4) + column % 4};
  return {int(y) + row, int(x / 4) + column};
}

// The Cb and Cr blocks of the macroblock at (x, y) into `planar`'s chroma planes.
void place_chroma_blocks(Chroma c, uint32_t x, uint32_t y, const DVMacroblock& mb, AVFrame* planar) {
  for (int plane = 1; plane < 3; ++plane) {
    const uint8_t* block = mb.block[plane == 1 ? kDVBlockCb : kDVBlockCr];
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 8; ++column) {
        const PlanePosition at = chroma_plane_position(c, x, y, row, column);
        planar->data[plane][at.row * planar->linesize[plane] + at.column] = block[8 * row + column];
      }
    }
  }
}

// Cb and Cr of a 25 Mb/s type as our encoder codes them: every macroblock
// fetched from the UYVY picture through the input converter the encoder
// picks, its chroma blocks laid out in `planar`'s chroma planes.
bool fetch_converter_chroma(const StreamType& t, const std::vector<uint8_t>& uyvy, AVFrame* planar) {
  const std::optional<DVPixelFormat> format = dv_pixel_format_from_fourcc(kDVFourCC_UYVY, DVDirection::kEncode);
  const DVInputConverterFactory factory = format ? dv_input_converter_factory(*format, t.flags) : nullptr;
  const uint32_t type =
      dv_encoder_stream_type(t.flags, dv_stream_geometry(dv_encoder_type_for_height(t.height))->system);
  DVInputConverter* converter = factory ? factory(0, type) : nullptr;
  if (!converter) return false;
  const bool configured = converter->configure(converter, uyvy.data(), 2 * t.width, t.width, t.height) == 0;
  if (configured) {
    if (converter->prepare_lines) {
      converter->prepare_lines(converter, 0, t.height);
    } else {
      converter->prepare_frame(converter);
    }
    const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
    DVMacroblock mb;
    for (uint32_t m = 0; m < dv_placement_set_size(type); ++m) {
      converter->fetch_macroblock(converter, placement[m].x, placement[m].y, &mb);
      place_chroma_blocks(t.chroma, placement[m].x, placement[m].y, mb, planar);
    }
  }
  converter->destroy(converter);
  return configured;
}

bool make_clip(const StreamType& t, const Content& c, Clip& clip) {
  char graph[256], command[512];
  std::snprintf(graph, sizeof graph, c.source, t.width, t.height, t.rate.num, t.rate.den, t.width, t.height);
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -v error -f lavfi -i '%s' -frames:v %d -pix_fmt yuv422p -fflags +bitexact "
                "-f rawvideo -",
                graph, kFrames);
  FILE* pipe = popen(command, "r");
  if (!pipe) return false;
  const size_t luma = size_t(t.width) * t.height, frame_bytes = 2 * luma;
  std::vector<uint8_t> frame(frame_bytes);
  clip.width = t.width;
  clip.height = t.height;
  while (clip.planar.size() < kFrames && std::fread(frame.data(), 1, frame_bytes, pipe) == frame_bytes) {
    const uint8_t* y = frame.data();
    const uint8_t* cb = y + luma;
    const uint8_t* cr = cb + luma / 2;
    std::vector<uint8_t> uyvy(frame_bytes);
    for (size_t i = 0; i < luma / 2; ++i) {
      uyvy[4 * i] = cb[i];
      uyvy[4 * i + 1] = y[2 * i];
      uyvy[4 * i + 2] = cr[i];
      uyvy[4 * i + 3] = y[2 * i + 1];
    }
    AVFrame* p = av_frame_alloc();
    clip.planar.push_back(p);
    p->format = pixel_format(t.chroma);
    p->width = t.width;
    p->height = t.height;
    if (av_frame_get_buffer(p, 0) < 0) return false;
    for (int r = 0; r < t.height; ++r) std::memcpy(p->data[0] + r * p->linesize[0], y + r * t.width, t.width);
    if (t.chroma == Chroma::k422) {
      const int half = t.width / 2;
      for (int r = 0; r < t.height; ++r) {
        std::memcpy(p->data[1] + r * p->linesize[1], cb + r * half, half);
        std::memcpy(p->data[2] + r * p->linesize[2], cr + r * half, half);
      }
    } else if (!fetch_converter_chroma(t, uyvy, p)) {
      return false;
    }
    clip.uyvy.push_back(std::move(uyvy));
  }
  pclose(pipe);
  return clip.planar.size() == kFrames;
}

AVCodecContext* open_codec(bool encoder, const StreamType& t, int threads) {
  const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVVIDEO) : avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = t.width;
  context->height = t.height;
  context->pix_fmt = pixel_format(t.chroma);
  context->time_base = AVRational{t.rate.den, t.rate.num};
  context->thread_count = threads;
  context->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  return context;
}

// FFmpeg's encoder over the clip; the DV frames are kept in `out`.
double ffmpeg_encode(const StreamType& t, const Clip& clip, int threads, std::vector<std::vector<uint8_t>>* out) {
  AVCodecContext* context = open_codec(true, t, threads);
  if (!context) return 0;
  AVPacket* packet = av_packet_alloc();
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    clip.planar[f]->pts = f;
    if (avcodec_send_frame(context, clip.planar[f]) < 0 || avcodec_receive_packet(context, packet) < 0) break;
    if (out) out->emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  const double s = seconds_since(start);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return kFrames / s;
}

// The three planes of a picture, each packed (rows without padding).
using Planes = std::array<std::vector<uint8_t>, 3>;

// Width and height of plane `p` (0 luma) in the type's chroma layout.
int plane_width(const StreamType& t, int p) {
  return p == 0 ? t.width : t.chroma == Chroma::k411 ? t.width / 4 : t.width / 2;
}
int plane_height(const StreamType& t, int p) { return p > 0 && t.chroma == Chroma::k420 ? t.height / 2 : t.height; }

Planes packed_planes(const StreamType& t, const AVFrame* picture) {
  Planes planes;
  for (int p = 0; p < 3; ++p) {
    const int w = plane_width(t, p), h = plane_height(t, p);
    planes[p].resize(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      std::memcpy(planes[p].data() + size_t(r) * w, picture->data[p] + r * picture->linesize[p], w);
  }
  return planes;
}

// FFmpeg's decoder over DV frames; the pictures are kept in `pictures`.
double ffmpeg_decode(const StreamType& t, const std::vector<std::vector<uint8_t>>& frames, int threads,
                     std::vector<Planes>* pictures) {
  AVCodecContext* context = open_codec(false, t, threads);
  if (!context) return 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& frame : frames) {
    av_new_packet(packet, static_cast<int>(frame.size()));
    std::memcpy(packet->data, frame.data(), frame.size());
    if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, picture) < 0) break;
    av_packet_unref(packet);
    if (pictures) pictures->push_back(packed_planes(t, picture));
  }
  const double s = seconds_since(start);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return double(frames.size()) / s;
}

double korvan_encode(DVHandle* handle, const StreamType& t, const Clip& clip, bool threaded,
                     std::vector<std::vector<uint8_t>>* out) {
  std::vector<uint8_t> frame(576000);
  const uint32_t flags = t.flags | (threaded ? 0 : kDVFlagSingleThread);
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    const int32_t bytes = DVCompressBuffer(handle, clip.uyvy[f].data(), 2 * t.width, frame.data(), 0, t.width,
                                           t.height, 0, flags, kDVFourCC_UYVY);
    if (bytes <= 0) return 0;
    if (out) out->emplace_back(frame.begin(), frame.begin() + bytes);
  }
  return kFrames / seconds_since(start);
}

double korvan_decode(DVHandle* handle, const StreamType& t, const std::vector<std::vector<uint8_t>>& frames,
                     bool threaded) {
  std::vector<uint8_t> picture(size_t(2) * t.width * t.height);
  const uint32_t flags = threaded ? 0 : kDVFlagSingleThread;
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& frame : frames) {
    if (DVDecompressBuffer(handle, frame.data(), uint32_t(frame.size()), picture.data(), 2 * t.width, t.width,
                           t.height, flags, kDVFourCC_UYVY, 0, 0) < 1)
      return 0;
  }
  return double(frames.size()) / seconds_since(start);
}

// PSNR over the clip of luma (planes {0}) or of both chroma planes ({1, 2})
// against the source in the type's layout.
double psnr(const StreamType& t, const Clip& clip, const std::vector<Planes>& decoded, std::initializer_list<int> planes) {
  if (decoded.size() != clip.planar.size()) return 0;
  double squared = 0, count = 0;
  for (size_t f = 0; f < decoded.size(); ++f) {
    const Planes source = packed_planes(t, clip.planar[f]);
    for (int p : planes) {
      for (size_t i = 0; i < decoded[f][p].size(); ++i) {
        const double d = double(decoded[f][p][i]) - source[p][i];
        squared += d * d;
      }
      count += double(decoded[f][p].size());
    }
  }
  return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / squared);
}

// Luma and chroma PSNR of our encoder's and FFmpeg's.
struct Quality {
  double luma_ours = 0, luma_ff = 0, chroma_ours = 0, chroma_ff = 0;
};

// A row's medians, frames per second.
struct Speeds {
  double dec_ours = 0, dec_ff = 0, enc_ours = 0, enc_ff = 0;
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Threads that spin until the scope ends.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
  const char* filter = argc > 2 ? argv[2] : "";
  const int busy_threads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
  std::printf("%-15s %-12s %3s | %8s %8s %6s | %8s %8s %6s | %6s %6s %6s %6s | %5s %5s %5s %5s\n", "type",
              "content", "thr", "dec ours", "dec ff", "ratio", "enc ours", "enc ff", "ratio", "Y us", "Y ff", "C us",
              "C ff", "dx us", "dx ff", "ex us", "ex ff");
  DVHandle* handle = DVNew();
  for (const StreamType& t : kTypes) {
    for (const Content& c : kContents) {
      const std::string row = std::string(t.name) + "/" + c.name;
      if (row.find(filter) == std::string::npos) continue;
      Clip clip;
      if (!make_clip(t, c, clip)) {
        std::printf("%-28s clip could not be made (is ffmpeg installed?)\n", row.c_str());
        continue;
      }
      // Quality: each encoder's frames decoded by FFmpeg against the source.
      std::vector<std::vector<uint8_t>> ff_frames, our_frames;
      std::vector<Planes> ff_pictures, our_pictures;
      ffmpeg_encode(t, clip, 1, &ff_frames);
      korvan_encode(handle, t, clip, false, &our_frames);
      ffmpeg_decode(t, ff_frames, 1, &ff_pictures);
      ffmpeg_decode(t, our_frames, 1, &our_pictures);
      const Quality q{psnr(t, clip, our_pictures, {0}), psnr(t, clip, ff_pictures, {0}),
                      psnr(t, clip, our_pictures, {1, 2}), psnr(t, clip, ff_pictures, {1, 2})};
      if (runs == 0) {
        std::printf("%-15s %-12s     %56s %6.3f %6.3f %6.3f %6.3f\n", t.name, c.name, "", q.luma_ours, q.luma_ff,
                    q.chroma_ours, q.chroma_ff);
        continue;
      }
      const BusyThreads busy(busy_threads);
      Speeds one_thread;
      for (int threads : {1, 8}) {
        std::vector<double> dec_ours, dec_ff, enc_ours, enc_ff;
        for (int r = 0; r < runs; ++r) {
          dec_ours.push_back(korvan_decode(handle, t, ff_frames, threads > 1));
          dec_ff.push_back(ffmpeg_decode(t, ff_frames, threads, nullptr));
          enc_ours.push_back(korvan_encode(handle, t, clip, threads > 1, nullptr));
          enc_ff.push_back(ffmpeg_encode(t, clip, threads, nullptr));
        }
        const Speeds s{median(dec_ours), median(dec_ff), median(enc_ours), median(enc_ff)};
        std::printf("%-15s %-12s %3d | %8.1f %8.1f %6.2f | %8.1f %8.1f %6.2f | %6.2f %6.2f %6.2f %6.2f", t.name,
                    c.name, threads, s.dec_ours, s.dec_ff, ratio(s.dec_ours, s.dec_ff), s.enc_ours, s.enc_ff,
                    ratio(s.enc_ours, s.enc_ff), q.luma_ours, q.luma_ff, q.chroma_ours, q.chroma_ff);
        if (threads == 1) {
          one_thread = s;
          std::printf("\n");
        } else {
          std::printf(" | %5.2f %5.2f %5.2f %5.2f\n", ratio(s.dec_ours, one_thread.dec_ours),
                      ratio(s.dec_ff, one_thread.dec_ff), ratio(s.enc_ours, one_thread.enc_ours),
                      ratio(s.enc_ff, one_thread.enc_ff));
        }
        std::fflush(stdout);
      }
    }
  }
  DVDone(handle);
  return 0;
}

#else
int main() {
  std::puts("bench_dv_table needs libavcodec's development files");
  return 0;
}
#endif
