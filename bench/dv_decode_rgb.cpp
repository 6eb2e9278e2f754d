// Frames per second of the decoder into the VUYA and RGB formats beside
// UYVY, on one worker and on up to eight, and of FFmpeg's DV decoder
// followed by its swscale conversion to the same RGB layout (when built
// with libavcodec and libswscale), on the same frames in the same process.
// Frames come from the test corpus: $KORVAN_CORPUS, else ./corpus or
// ../corpus (scripts/fixtures).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvan/korvan.h"

#if defined(HAVE_LIBAVCODEC) && defined(HAVE_LIBSWSCALE)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
// One switch for both libraries: the conversion runs need the decoder and the scaler, so having
// just one of them leaves the FFmpeg side out.
#define WITH_FFMPEG 1
#endif

namespace {

struct Clip {
  const char* name;
  uint32_t frame_bytes, width, height;
};

// Every clip is combined with each of the six formats below, which makes 24 pairs and 48 runs of
// our decoder.
const Clip kClips[] = {
    {"dv25_pal_420_4x3", 144000, 720, 576},
    {"dv25_ntsc_411_4x3", 120000, 720, 480},
    {"dv50_pal_4x3", 288000, 720, 576},
    {"dvhd_1080i50", 576000, 1440, 1080},
};

// bytes is the size of one pixel, from which the row length and the picture buffer are computed.
struct Format {
  const char* name;
  uint32_t fourcc, bytes;
#ifdef WITH_FFMPEG
  // AV_PIX_FMT_NONE marks a format that gets no FFmpeg run.
  AVPixelFormat ffmpeg;
#endif
};

#ifdef WITH_FFMPEG
// The comma belongs to the macro, so an entry gains a third initialiser when the field exists and
// ends after the second when it does not: "2 , AV_PIX_FMT_BGR24" against plain "2".
#define FFMPEG_FORMAT(f) , f
#else
#define FFMPEG_FORMAT(f)
#endif

const Format kFormats[] = {
    {"UYVY", kDVFourCC_UYVY, 2 FFMPEG_FORMAT(AV_PIX_FMT_UYVY422)},
    {"VUYA", kDVFourCC_VUYA, 4 FFMPEG_FORMAT(AV_PIX_FMT_NONE)},
    {"BGR3", kDVFourCC_BGR3, 3 FFMPEG_FORMAT(AV_PIX_FMT_BGR24)},
    {"BGR4", kDVFourCC_BGR4, 4 FFMPEG_FORMAT(AV_PIX_FMT_BGRA)},
    {"R32C", kDVFourCC_R32C, 4 FFMPEG_FORMAT(AV_PIX_FMT_NONE)},
    {"R565", kDVFourCC_R565, 2 FFMPEG_FORMAT(AV_PIX_FMT_RGB565LE)},
};

// Reads the whole clip from the first folder where it opens, and marks the benchmark as skipped
// when none has it. The callers check the size themselves before they use a frame.
std::vector<uint8_t> clip_frames(benchmark::State& state, const Clip& clip) {
  const char* env = std::getenv("KORVAN_CORPUS");
  for (const std::string& dir :
       {std::string(env ? env : ""), std::string("corpus"), std::string("../corpus")}) {
    std::ifstream in(dir + "/dv/" + clip.name + ".dv", std::ios::binary);
    // The test for an empty name rejects the path /dv/ that an unset variable would produce.
    if (!dir.empty() && in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  state.SkipWithError("corpus not found (set KORVAN_CORPUS)");
  return {};
}

void BM_Korvan(benchmark::State& state, const Clip& clip, const Format& format, bool threaded) {
  const std::vector<uint8_t> file = clip_frames(state, clip);
  if (file.size() < clip.frame_bytes) return;
  const size_t frames = file.size() / clip.frame_bytes;
  // Rows are packed without padding: 720 pixels of BGR3 take 2160 bytes, 1440 pixels of R565 take
  // 2880.
  const auto row_bytes = static_cast<int32_t>(format.bytes * clip.width);
  std::vector<uint8_t> picture(size_t(row_bytes) * clip.height);
  // Created and released outside the loop, so one handle serves all iterations and its set-up is
  // not timed.
  DVHandle* handle = DVNew();
  int64_t n = 0;
  for (auto _ : state) {
    const uint8_t* frame = file.data() + (n++ % frames) * clip.frame_bytes;
    // A return value other than 1 counts as failure and ends the run.
    if (DVDecompressBuffer(handle, frame, clip.frame_bytes, picture.data(), row_bytes, clip.width,
                           clip.height, threaded ? 0 : kDVFlagSingleThread, format.fourcc, 0, 0) != 1) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(picture.data());
  }
  DVDone(handle);
  state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

#ifdef WITH_FFMPEG
// libavcodec's decode, then swscale's BT.601 conversion of the whole frame.
void BM_FFmpeg(benchmark::State& state, const Clip& clip, const Format& format, int threads) {
  const std::vector<uint8_t> file = clip_frames(state, clip);
  if (file.size() < clip.frame_bytes) return;
  const size_t frames = file.size() / clip.frame_bytes;
  AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_DVVIDEO));
  context->thread_count = threads;
  // Keeps one picture out for one packet in, which the paired send and receive below rely on.
  context->thread_type = FF_THREAD_SLICE;
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  // Stays null until the first picture is decoded, because the source size and pixel format are
  // taken from that picture.
  SwsContext* scaler = nullptr;
  const int row_bytes = static_cast<int>(format.bytes * clip.width);
  std::vector<uint8_t> picture(size_t(row_bytes) * clip.height);
  // No return is needed here: once the state is marked as skipped, the loop below runs zero
  // iterations and control falls through to the clean-up.
  if (avcodec_open2(context, context->codec, nullptr) < 0) state.SkipWithError("no DV decoder in libavcodec");
  int64_t n = 0;
  for (auto _ : state) {
    const uint8_t* frame = file.data() + (n++ % frames) * clip.frame_bytes;
    // A new buffer for each packet; the unref after decoding gives up this reference, so the
    // packet can be filled again.
    av_new_packet(packet, static_cast<int>(clip.frame_bytes));
    std::copy(frame, frame + clip.frame_bytes, packet->data);
    if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, decoded) < 0) {
      state.SkipWithError("libavcodec decode failed");
      break;
    }
    av_packet_unref(packet);
    if (!scaler) {
      // Built in the first iteration and reused for the rest of the run. Source and target sizes
      // are equal, so the picture is not resized; only the pixel layout changes, with bilinear
      // filtering where chroma has to be spread over more pixels.
      scaler = sws_getContext(decoded->width, decoded->height, AVPixelFormat(decoded->format), decoded->width,
                              decoded->height, format.ffmpeg, SWS_BILINEAR, nullptr, nullptr, nullptr);
    }
    uint8_t* out[1] = {picture.data()};
    // Converts all rows in one call, from row 0 to the decoded height, on the calling thread.
    sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, out, &row_bytes);
    benchmark::DoNotOptimize(picture.data());
  }
  state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  // Accepts null, which is what it gets when no picture was decoded.
  sws_freeContext(scaler);
  av_frame_free(&decoded);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
#endif

// Builds names such as korvan/dv50_pal_4x3/BGR4/8, with the worker setting last, so a filter can
// pick a clip, a format or a codec.
int register_all() {
  for (const Clip& clip : kClips) {
    for (const Format& format : kFormats) {
      const std::string name = std::string(clip.name) + "/" + format.name;
      benchmark::RegisterBenchmark(("korvan/" + name + "/1").c_str(), BM_Korvan, clip, format, false)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("korvan/" + name + "/8").c_str(), BM_Korvan, clip, format, true)
          ->UseRealTime();
#ifdef WITH_FFMPEG
      // Must come after our own two registrations: it skips the rest of this pass, so VUYA and
      // R32C are still measured for our decoder.
      if (format.ffmpeg == AV_PIX_FMT_NONE) continue;
      benchmark::RegisterBenchmark(("ffmpeg/" + name + "/1").c_str(), BM_FFmpeg, clip, format, 1)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("ffmpeg/" + name + "/8").c_str(), BM_FFmpeg, clip, format, 8)
          ->UseRealTime();
#endif
    }
  }
  return 0;
}

// The clip and format tables stand above this line, so they are ready when the registration reads
// them.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
