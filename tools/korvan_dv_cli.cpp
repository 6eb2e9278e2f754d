// korvan-dv: inspects, decodes and encodes DV files through the codec's
// public C API.
//
//   korvan-dv info clip.dv [--frames]
//   korvan-dv decode clip.dv out.y4m
//   korvan-dv decode clip.dv out.raw --fourcc BGRA --size half
//   korvan-dv encode in.y4m out.dv --type dv50 --wide
//   korvan-dv encode in.uyvy out.dv --size 720x576 --rate 25 --fourcc UYVY
//
// A DV file is a plain sequence of DV frames. Raw picture files hold whole
// frames of one FOURCC, top row first, rows packed; Y4M files hold planar
// 4:2:2 (or 4:2:0 on input).
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tools/progress_line.h"
#include "tools/y4m.h"

namespace {

constexpr uint32_t kLargestFrame = 576000;  // a 1080-line 50 Hz DVCPRO HD frame

struct PixelFormat {
  const char* name;
  uint32_t fourcc;
  uint32_t bytes_per_pixel;
  bool decode_only;
  // Packed 4:2:2 formats: byte offsets of the two lumas, Cb and Cr in a pixel pair.
  std::optional<tools::PackedYuv> packed;
};

const PixelFormat kFormats[] = {
    {"UYVY", kDVFourCC_UYVY, 2, false, tools::PackedYuv{1, 3, 0, 2}},
    {"YUY2", kDVFourCC_YUY2, 2, false, tools::PackedYuv{0, 2, 1, 3}},
    {"YUYV", kDVFourCC_YUYV, 2, false, tools::PackedYuv{0, 2, 1, 3}},
    {"UyVy", kDVFourCC_UyVy, 2, false, tools::PackedYuv{1, 3, 0, 2}},
    {"YuYv", kDVFourCC_YuYv, 2, false, tools::PackedYuv{0, 2, 1, 3}},
    {"VUYA", kDVFourCC_VUYA, 4, false, std::nullopt},
    {"BGR3", kDVFourCC_BGR3, 3, false, std::nullopt},
    {"R24C", kDVFourCC_R24C, 3, false, std::nullopt},
    {"BGR4", kDVFourCC_BGR4, 4, false, std::nullopt},
    {"BGRA", kDVFourCC_BGRA, 4, false, std::nullopt},
    {"R32C", kDVFourCC_R32C, 4, false, std::nullopt},
    {"R555", kDVFourCC_R555, 2, true, std::nullopt},
    {"R565", kDVFourCC_R565, 2, true, std::nullopt},
};

const PixelFormat* find_format(const std::string& name) {
  for (const PixelFormat& format : kFormats)
    if (name == format.name) return &format;
  return nullptr;
}

struct Options {
  std::string command, input, output;
  std::string fourcc = "UYVY";
  std::string size;  // decode: full, half, wide; encode: WxH
  std::string rate = "25";
  std::string type = "dv25";
  bool wide = false;
  bool single_pass = false;
  bool frames = false;
  bool quiet = false;
  int threads = 0;  // 0: as many as the codec chooses
};

void usage() {
  std::fputs(
      "usage: korvan-dv info FILE.dv [--frames]\n"
      "       korvan-dv decode FILE.dv OUT [--fourcc F] [--size full|half|wide]\n"
      "       korvan-dv encode IN OUT.dv [--fourcc F --size WxH --rate R] [--type T] [--wide]\n"
      "                 [--single-pass]\n"
      "  common: [--threads N] [-q]\n"
      "  OUT/IN ending in .y4m: planar YUV (decode: a 4:2:2 FOURCC; encode: 4:2:2 or 4:2:0);\n"
      "  otherwise raw frames of the FOURCC (default UYVY): UYVY YUY2 YUYV UyVy YuYv VUYA\n"
      "  BGR3 R24C BGR4 BGRA R32C, and for decoding R555 R565\n"
      "  --size   decode: full (coded size, default), half, wide (DVCPRO HD at 1280x720\n"
      "           or 1920x1080); encode of raw frames: the picture size, e.g. 720x576\n"
      "  --rate   raw input frame rate: 25, 29.97, 50 or 59.94 (default 25)\n"
      "  --type   dv25 (4:2:0 at 625 lines, 4:1:1 at 525; default), dvcpro (25 Mb/s 4:1:1),\n"
      "           dv50, dvhd (DVCPRO HD; the height picks 720 or 1080 lines)\n"
      "  --wide   mark the stream 16:9;  --single-pass  single-pass rate control\n"
      "  --threads N  1: no worker threads; N: the codec works on N processors\n"
      "  -q       no progress line\n",
      stderr);
}

bool parse_arguments(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--fourcc" && has_value) {
      options->fourcc = argv[++i];
    } else if (argument == "--size" && has_value) {
      options->size = argv[++i];
    } else if (argument == "--rate" && has_value) {
      options->rate = argv[++i];
    } else if (argument == "--type" && has_value) {
      options->type = argv[++i];
    } else if (argument == "--threads" && has_value) {
      options->threads = std::atoi(argv[++i]);
      if (options->threads < 1) return false;
    } else if (argument == "--wide") {
      options->wide = true;
    } else if (argument == "--single-pass") {
      options->single_pass = true;
    } else if (argument == "--frames") {
      options->frames = true;
    } else if (argument == "-q") {
      options->quiet = true;
    } else if (!argument.empty() && argument[0] == '-') {
      return false;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) return false;
  options->command = positional[0];
  const size_t wanted = options->command == "info" ? 2 : 3;
  if (positional.size() != wanted) return false;
  options->input = positional[1];
  if (wanted == 3) options->output = positional[2];
  return options->command == "info" || options->command == "decode" || options->command == "encode";
}

void fail(const std::string& text) {
  std::fprintf(stderr, "korvan-dv: %s\n", text.c_str());
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The codec splits a frame over the processors the process may run on, so
// N threads are N allowed processors; one thread is the codec's own mode.
bool apply_threads(int threads, uint32_t* flags) {
  if (threads == 0) return true;
  if (threads == 1) {
    *flags |= kDVFlagSingleThread;
    return true;
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < threads; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++count;
    }
  return sched_setaffinity(0, sizeof(chosen), &chosen) == 0;
}

// Frame count and rate of progress on the progress line; the closing figure.
class FrameCounter {
 public:
  FrameCounter(const char* verb, uint64_t expected, bool quiet)
      : verb_(verb), expected_(expected), line_(quiet) {}

  void frame_done() {
    ++frames_;
    char count[48];
    if (expected_ > 0)
      std::snprintf(count, sizeof(count), "frame %llu/%llu", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(expected_));
    else
      std::snprintf(count, sizeof(count), "frame %llu", static_cast<unsigned long long>(frames_));
    line_.update(std::string(count) + " | " + tools::format_duration(line_.elapsed_seconds()) + " | " +
                 fps_text() + " fps");
  }

  void finish() {
    line_.finish();
    std::fprintf(stderr, "korvan-dv: %s %llu frames in %.2f s: %s fps\n", verb_,
                 static_cast<unsigned long long>(frames_), line_.elapsed_seconds(), fps_text().c_str());
  }

 private:
  std::string fps_text() const {
    const double elapsed = line_.elapsed_seconds();
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", elapsed > 0.0 ? static_cast<double>(frames_) / elapsed : 0.0);
    return text;
  }

  const char* verb_;
  uint64_t expected_;
  uint64_t frames_ = 0;
  tools::ProgressLine line_;
};

// Closes the output; a failed run leaves no part-written file behind.
int finish_output(std::ofstream& out, const std::string& path, int result) {
  out.close();
  if (result != 0) std::remove(path.c_str());
  return result;
}

// ---- Reading DV files ----

// The frames of a DV file, each as long as the first frame says.
class DvFileReader {
 public:
  explicit DvFileReader(const std::string& path) : file_(path, std::ios::binary) {
    file_.seekg(0, std::ios::end);
    file_size_ = file_ ? static_cast<uint64_t>(file_.tellg()) : 0;
    file_.seekg(0);
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file_size_, kLargestFrame)));
    if (!file_.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) return;
    file_.seekg(0);
    if (DVGetInfo(head.data(), static_cast<int32_t>(head.size()), &first_, nullptr, nullptr) == 0 &&
        first_.frame_bytes > 0 && first_.frame_bytes <= kLargestFrame)
      frame_.resize(first_.frame_bytes);
  }

  bool valid() const { return !frame_.empty(); }
  const DVInfo& first() const { return first_; }
  uint64_t frame_count() const { return valid() ? file_size_ / frame_.size() : 0; }
  // The left-over bytes after the last whole frame.
  uint64_t trailing_bytes() const { return valid() ? file_size_ % frame_.size() : file_size_; }

  // The next whole frame, or nullptr at the end.
  const std::vector<uint8_t>* next() {
    if (!file_.read(reinterpret_cast<char*>(frame_.data()), static_cast<std::streamsize>(frame_.size())))
      return nullptr;
    return &frame_;
  }

 private:
  std::ifstream file_;
  uint64_t file_size_ = 0;
  DVInfo first_{};
  std::vector<uint8_t> frame_;
};

// ---- info ----

std::string kind_name(const DVInfoEx& info) {
  const bool is_50hz = info.rate_code == 0x25 || info.rate_code == 0x50;
  switch (info.kind) {
    case kDVKind25:
      return is_50hz ? "DV25 4:2:0" : "DV25 4:1:1";
    case kDVKind25APT411:
      return "DVCPRO 4:1:1";
    case kDVKind50:
      return "DV50 4:2:2";
    case kDVKindHD720:
      return "DVCPRO HD 720p 4:2:2";
    case kDVKindHD1080:
      return "DVCPRO HD 1080i 4:2:2";
    default:
      return "kind " + std::to_string(info.kind);
  }
}

const char* scan_name(uint32_t scan) {
  return scan == kDVScanProgressive ? "progressive" : scan == 0 ? "unknown scan" : "interlaced";
}

std::string rate_text(uint32_t numerator, uint32_t denominator) {
  char text[48];
  if (denominator == 0) return "unknown rate";
  std::snprintf(text, sizeof(text), "%.5g fps (%u/%u)", static_cast<double>(numerator) / denominator, numerator,
                denominator);
  return text;
}

std::string video_text(const DVInfoEx& info) {
  char text[256];
  std::snprintf(text, sizeof(text), "%s, %ux%u, %s, DAR %u:%u, %s", kind_name(info).c_str(), info.width,
                info.height, rate_text(info.rate_numerator, info.rate_denominator).c_str(),
                info.aspect_numerator, info.aspect_denominator, scan_name(info.scan));
  return text;
}

std::string audio_text(const DVAudioInfo& audio) {
  if (audio.sample_rate == 0 || audio.channels == 0) return "none";
  char text[128];
  std::snprintf(text, sizeof(text), "%u Hz, %u channels, %u bits", audio.sample_rate, audio.channels,
                audio.bits_per_sample);
  return text;
}

// What one frame reports, as the text the summary and the frame lines show:
// the picture from DVGetInfoEx, the sound from DVGetInfo.
struct FrameReport {
  bool usable = false;
  std::string video, audio;
  DVInfoEx info{};

  bool operator==(const FrameReport& other) const { return video == other.video && audio == other.audio; }
};

FrameReport report_frame(const std::vector<uint8_t>& frame) {
  FrameReport report;
  const auto length = static_cast<int32_t>(frame.size());
  report.info.size = sizeof(report.info);
  report.usable = DVGetInfoEx(frame.data(), length, &report.info, nullptr, nullptr) == 0;
  if (!report.usable) return report;
  report.video = video_text(report.info);
  DVInfo info{};
  DVAudioInfo audio{};
  uint32_t audio_valid = 0;
  if (DVGetInfo(frame.data(), length, &info, &audio, &audio_valid) != 0)
    report.audio = "unreadable";
  else
    report.audio = audio_valid != 0 ? audio_text(audio) : "none";
  return report;
}

int run_info(const Options& options) {
  DvFileReader reader(options.input);
  if (!reader.valid()) {
    fail(options.input + ": not a DV file");
    return 1;
  }
  std::optional<FrameReport> first;
  uint64_t frames = 0, unusable = 0, differing = 0;
  while (const std::vector<uint8_t>* frame = reader.next()) {
    const FrameReport report = report_frame(*frame);
    if (options.frames)
      std::printf("frame %llu: %s | audio: %s\n", static_cast<unsigned long long>(frames),
                  report.usable ? report.video.c_str() : "unusable", report.audio.c_str());
    if (!report.usable) {
      ++unusable;
    } else if (!first) {
      first = report;
    } else if (!(report == *first)) {
      ++differing;
    }
    ++frames;
  }
  if (!first) {
    fail(options.input + ": no usable DV frame");
    return 1;
  }
  const DVInfoEx& info = first->info;
  const double seconds = info.rate_numerator == 0 ? 0.0
                                                   : static_cast<double>(frames) * info.rate_denominator /
                                                         info.rate_numerator;
  std::printf("Input: '%s', DV, %llu frames of %u bytes, duration %s\n", options.input.c_str(),
              static_cast<unsigned long long>(frames), reader.first().frame_bytes,
              tools::format_duration(seconds).c_str());
  std::printf("  Video: %s\n", first->video.c_str());
  std::printf("  Audio: %s\n", first->audio.c_str());
  if (differing > 0)
    std::printf("  %llu frames differ from the first (see --frames)\n", static_cast<unsigned long long>(differing));
  if (unusable > 0)
    std::printf("  %llu frames are not usable DV\n", static_cast<unsigned long long>(unusable));
  if (reader.trailing_bytes() > 0)
    std::printf("  %llu bytes after the last whole frame\n",
                static_cast<unsigned long long>(reader.trailing_bytes()));
  return 0;
}

// ---- decode ----

struct Geometry {
  uint32_t width = 0, height = 0;
};

std::optional<Geometry> decoded_size(const std::string& size, const DVInfo& info) {
  if (size.empty() || size == "full") return Geometry{info.width, info.height};
  if (size == "half") return Geometry{info.width / 2, info.height / 2};
  if (size == "wide" && info.height == 720) return Geometry{1280, 720};
  if (size == "wide" && info.height == 1080) return Geometry{1920, 1080};
  return std::nullopt;
}

tools::Y4mFormat y4m_format(const DVInfo& info, Geometry size) {
  tools::Y4mFormat format;
  format.width = size.width;
  format.height = size.height;
  format.rate_numerator = info.rate_numerator;
  format.rate_denominator = info.rate_denominator;
  // SD DV is bottom field first, 1080-line DVCPRO HD top field first.
  format.interlace = info.height == 720 ? 'p' : info.height == 1080 ? 't' : 'b';
  // Pixel aspect = display aspect * height / width.
  format.aspect_numerator = info.aspect_numerator * size.height;
  format.aspect_denominator = info.aspect_denominator * size.width;
  format.chroma = "422";
  return format;
}

int run_decode(const Options& options) {
  const PixelFormat* format = find_format(options.fourcc);
  if (format == nullptr) {
    fail("unknown FOURCC " + options.fourcc);
    return 2;
  }
  const bool y4m = ends_with(options.output, ".y4m");
  if (y4m && !format->packed) {
    fail("Y4M output needs a 4:2:2 YUV FOURCC (UYVY, YUY2, YUYV, UyVy, YuYv)");
    return 2;
  }
  DvFileReader reader(options.input);
  if (!reader.valid()) {
    fail(options.input + ": not a DV file");
    return 1;
  }
  const std::optional<Geometry> size = decoded_size(options.size, reader.first());
  if (!size) {
    fail("size " + options.size + " does not fit this stream (full, half, or wide for DVCPRO HD)");
    return 2;
  }
  uint32_t flags = 0;
  if (!apply_threads(options.threads, &flags)) {
    fail("cannot use " + std::to_string(options.threads) + " processors");
    return 1;
  }
  std::ofstream out(options.output, std::ios::binary);
  std::optional<tools::Y4mWriter> y4m_writer;
  if (y4m) y4m_writer.emplace(out, y4m_format(reader.first(), *size));
  const int32_t row_bytes = static_cast<int32_t>(size->width * format->bytes_per_pixel);
  std::vector<uint8_t> picture(static_cast<size_t>(row_bytes) * size->height);

  DVHandle* handle = DVNew();
  if (handle == nullptr) {
    fail("cannot start the codec");
    return finish_output(out, options.output, 1);
  }
  FrameCounter counter("decoded", reader.frame_count(), options.quiet);
  int result = 0;
  uint64_t index = 0, damaged = 0;
  for (const std::vector<uint8_t>* frame; (frame = reader.next()) != nullptr; ++index) {
    const int32_t decoded = DVDecompressBuffer(handle, frame->data(), static_cast<uint32_t>(frame->size()),
                                               picture.data(), row_bytes, size->width, size->height, flags,
                                               format->fourcc, 0, 0);
    if (decoded == 0) {
      fail("frame " + std::to_string(index) + " could not be decoded");
      result = 1;
      break;
    }
    if (decoded == 2) ++damaged;
    if (y4m_writer)
      y4m_writer->write_packed(picture.data(), row_bytes, *format->packed);
    else
      out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    counter.frame_done();
  }
  DVDone(handle);
  counter.finish();
  if (result == 0 && index == 0) {
    fail(options.input + ": no whole DV frame");
    result = 1;
  }
  if (result == 0 && reader.trailing_bytes() > 0)
    std::fprintf(stderr, "korvan-dv: warning: %llu bytes after the last whole frame were left out\n",
                 static_cast<unsigned long long>(reader.trailing_bytes()));
  if (damaged > 0)
    std::fprintf(stderr, "korvan-dv: %llu frames had damaged macroblocks\n", static_cast<unsigned long long>(damaged));
  if (!out.flush()) {
    fail("cannot write " + options.output);
    result = 1;
  }
  return finish_output(out, options.output, result);
}

// ---- encode ----

std::optional<Geometry> parse_size(const std::string& text) {
  unsigned width = 0, height = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || height == 0)
    return std::nullopt;
  return Geometry{width, height};
}

// The stream-type flags for a picture height and frame rate.
std::optional<uint32_t> stream_flags(const std::string& type, uint32_t height, double rate) {
  const bool is_50hz = rate < 26.0 || (rate > 49.0 && rate < 51.0);
  const uint32_t flag_411 = kDVFlagEncode411;
  if (type == "dv25") return height == 480 ? flag_411 : 0u;
  if (type == "dvcpro") return flag_411;
  if (type == "dv50") return flag_411 | kDVFlagEncode50Mbps;
  if (type == "dvhd") return kDVFlagEncodeHD | (is_50hz ? uint32_t{kDVFlagEncodeHD50Hz} : 0u);
  return std::nullopt;
}

// Pictures from a raw file of one FOURCC or from a Y4M file (as UYVY).
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual bool next(std::vector<uint8_t>* picture) = 0;
};

class RawSource : public PictureSource {
 public:
  RawSource(const std::string& path, size_t frame_bytes) : file_(path, std::ios::binary), frame_bytes_(frame_bytes) {}
  bool next(std::vector<uint8_t>* picture) override {
    picture->resize(frame_bytes_);
    return static_cast<bool>(file_.read(reinterpret_cast<char*>(picture->data()), static_cast<std::streamsize>(frame_bytes_)));
  }

 private:
  std::ifstream file_;
  size_t frame_bytes_;
};

class Y4mSource : public PictureSource {
 public:
  explicit Y4mSource(tools::Y4mReader& reader) : reader_(reader) {}
  bool next(std::vector<uint8_t>* picture) override { return reader_.read_uyvy(picture); }

 private:
  tools::Y4mReader& reader_;
};

int run_encode(const Options& options) {
  const bool y4m = ends_with(options.input, ".y4m");
  const PixelFormat* format = find_format(y4m ? "UYVY" : options.fourcc);
  if (format == nullptr || format->decode_only) {
    fail("FOURCC " + options.fourcc + " cannot be encoded");
    return 2;
  }
  std::ifstream y4m_file;
  std::optional<tools::Y4mReader> y4m_reader;
  Geometry size;
  double rate = std::atof(options.rate.c_str());
  if (y4m) {
    y4m_file.open(options.input, std::ios::binary);
    y4m_reader.emplace(y4m_file);
    if (!y4m_reader->valid()) {
      fail(options.input + ": " + y4m_reader->error());
      return 1;
    }
    const tools::Y4mFormat& header = y4m_reader->format();
    size = {header.width, header.height};
    rate = header.rate_denominator == 0 ? 0.0 : static_cast<double>(header.rate_numerator) / header.rate_denominator;
  } else {
    const std::optional<Geometry> given = parse_size(options.size);
    if (!given) {
      fail("raw input needs --size WxH");
      return 2;
    }
    size = *given;
  }
  std::optional<uint32_t> flags = stream_flags(options.type, size.height, rate);
  if (!flags) {
    fail("unknown stream type " + options.type);
    return 2;
  }
  if (options.wide) *flags |= kDVFlagWide;
  if (options.single_pass) *flags |= kDVFlagSinglePass;
  if (!apply_threads(options.threads, &*flags)) {
    fail("cannot use " + std::to_string(options.threads) + " processors");
    return 1;
  }
  const int32_t row_bytes = static_cast<int32_t>(size.width * format->bytes_per_pixel);
  const size_t picture_bytes = static_cast<size_t>(row_bytes) * size.height;
  std::unique_ptr<PictureSource> source;
  uint64_t expected = 0, leftover = 0;
  if (y4m) {
    source = std::make_unique<Y4mSource>(*y4m_reader);
  } else {
    source = std::make_unique<RawSource>(options.input, picture_bytes);
    std::ifstream probe(options.input, std::ios::binary | std::ios::ate);
    const uint64_t input_bytes = probe ? static_cast<uint64_t>(probe.tellg()) : 0;
    expected = input_bytes / picture_bytes;
    leftover = input_bytes % picture_bytes;
  }

  std::ofstream out(options.output, std::ios::binary);
  DVHandle* handle = DVNew();
  if (handle == nullptr) {
    fail("cannot start the codec");
    return finish_output(out, options.output, 1);
  }
  FrameCounter counter("encoded", expected, options.quiet);
  std::vector<uint8_t> picture;
  std::vector<uint8_t> frame(kLargestFrame);
  int result = 0;
  uint64_t index = 0;
  while (source->next(&picture)) {
    const int32_t bytes = DVCompressBuffer(handle, picture.data(), row_bytes, frame.data(), 0, size.width,
                                           size.height, 0, *flags, format->fourcc);
    if (bytes <= 0) {
      fail("frame " + std::to_string(index) + " could not be encoded at " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " as " + options.type);
      result = 1;
      break;
    }
    out.write(reinterpret_cast<const char*>(frame.data()), bytes);
    counter.frame_done();
    ++index;
  }
  DVDone(handle);
  counter.finish();
  if (result == 0 && index == 0) {
    fail(options.input + ": no whole picture");
    result = 1;
  }
  if (result == 0 && leftover > 0)
    std::fprintf(stderr, "korvan-dv: warning: %llu bytes after the last whole picture were left out\n",
                 static_cast<unsigned long long>(leftover));
  if (y4m_reader && !y4m_reader->error().empty()) {
    fail(options.input + ": " + y4m_reader->error());
    result = 1;
  }
  if (!out.flush()) {
    fail("cannot write " + options.output);
    result = 1;
  }
  return finish_output(out, options.output, result);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_arguments(argc, argv, &options)) {
    usage();
    return 2;
  }
  if (options.command == "info") return run_info(options);
  if (options.command == "decode") return run_decode(options);
  return run_encode(options);
}
