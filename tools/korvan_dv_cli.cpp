// korvan-dv: inspects, decodes and encodes DV files through the codec's
// public C API.
//
//   korvan-dv info clip.dv [--frames]
//   korvan-dv decode clip.dv out.y4m
//   korvan-dv decode clip.dv out.raw --fourcc BGRA --size half
//   korvan-dv encode in.y4m out.dv --type dv50 --wide
//   korvan-dv encode in.uyvy out.dv --size 720x576 --rate 25 --fourcc UYVY
//   korvan-dv decode - - < clip.dv > clip.y4m
//
// A DV file is a plain sequence of DV frames. Raw picture files hold whole
// frames of one FOURCC, top row first, rows packed; Y4M files hold planar
// 4:2:2 (or 4:2:0 on input). "-" is standard input or output.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvan/korvan.h"
#include "tools/command_line.h"
#include "tools/progress_line.h"
#include "tools/stop_signal.h"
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
  std::string fourcc;
  std::string size;  // decode: full, half, wide; encode: WxH
  std::string rate;
  std::string type = "dv25";
  bool wide = false;
  bool single_pass = false;
  bool frames = false;
  bool quiet = false;
  bool overwrite = false;
  bool accept_damage = false;
  int threads = 0;  // 0: as many as the codec chooses
};

constexpr int kMostThreads = 8;  // the codec's largest worker count

const char kHelp[] =
    "usage: korvan-dv info FILE.dv [--frames]\n"
    "       korvan-dv decode FILE.dv OUT [--fourcc F] [--size full|half|wide] [--accept-damage] [-y]\n"
    "       korvan-dv encode IN OUT.dv [--fourcc F --size WxH --rate R] [--type T] [--wide]\n"
    "                 [--single-pass] [-y]\n"
    "  common: [--threads N] [-q];  korvan-dv -h|--help;  korvan-dv --version\n"
    "  OUT/IN ending in .y4m: planar YUV (decode: a 4:2:2 FOURCC; encode: 4:2:2 or 4:2:0);\n"
    "  otherwise raw frames of the FOURCC (default UYVY): UYVY YUY2 YUYV UyVy YuYv VUYA\n"
    "  BGR3 R24C BGR4 BGRA R32C, and for decoding R555 R565\n"
    "  -        standard input or output: DV, or Y4M on the picture side\n"
    "  --size   decode: full (coded size, default: 720x576, 720x480, DVCPRO HD 960x720,\n"
    "           1280x1080 or 1440x1080), half (progressive: 360x288, 360x240, DVCPRO HD\n"
    "           640x360 or 960x540), wide (DVCPRO HD at 1280x720 or 1920x1080);\n"
    "           encode of raw frames: the picture size, e.g. 720x576\n"
    "  --rate   raw input frame rate: 25, 29.97, 50 or 59.94 (default 25)\n"
    "  --type   what the picture must fit:\n"
    "           dv25   (default) 720x576 at 25 fps (4:2:0) or 720x480 at 29.97 fps (4:1:1)\n"
    "           dvcpro 25 Mb/s 4:1:1, 720x576 at 25 fps or 720x480 at 29.97 fps\n"
    "           dv50   50 Mb/s 4:2:2, 720x576 at 25 fps or 720x480 at 29.97 fps\n"
    "           dvhd   DVCPRO HD: 1280x720 or 960x720 at 50 or 59.94 fps; 1920x1080 at\n"
    "                  25 or 29.97 fps, 1440x1080 at 25, 1280x1080 at 29.97\n"
    "  --wide   mark the stream 16:9;  --single-pass  single-pass rate control\n"
    "  --accept-damage  exit 0 though frames were damaged or could not be decoded\n"
    "           (their numbers are listed either way; an undecodable frame repeats the\n"
    "           picture before it, and undecodable frames at the start are left out);\n"
    "           without it such a run exits 1 and removes OUT\n"
    "  --threads N  1 to 8; 1: no worker threads; N: the codec works on N processors\n"
    "  -y       overwrite OUT if it exists (refused otherwise)\n"
    "  -q       no progress line\n"
    "frames are counted from 1 in every message; a file may change DV type partway\n"
    "exit status: 0 done; 1 refused or failed; 130 (Ctrl-C, SIGINT) or 143 (SIGTERM):\n"
    "  stopped, OUT holding the whole frames made before the stop (removed where the\n"
    "  run would have removed it); a second Ctrl-C ends the program at once\n";

// Which commands take an option.
enum Command : unsigned { kInfo = 1, kDecode = 2, kEncode = 4, kAny = 7 };

unsigned command_bit(const std::string& command) {
  if (command == "info") return kInfo;
  if (command == "decode") return kDecode;
  if (command == "encode") return kEncode;
  throw tools::Refusal{"unknown command '" + command + "' (info, decode or encode)"};
}

struct OptionRule {
  const char* name;
  unsigned commands;
  std::string Options::*text;  // null: a switch
  bool Options::*flag;
};

const OptionRule kOptions[] = {
    {"--fourcc", kDecode | kEncode, &Options::fourcc, nullptr},
    {"--size", kDecode | kEncode, &Options::size, nullptr},
    {"--rate", kEncode, &Options::rate, nullptr},
    {"--type", kEncode, &Options::type, nullptr},
    {"--threads", kAny, nullptr, nullptr},
    {"--wide", kEncode, nullptr, &Options::wide},
    {"--single-pass", kEncode, nullptr, &Options::single_pass},
    {"--frames", kInfo, nullptr, &Options::frames},
    {"--accept-damage", kDecode, nullptr, &Options::accept_damage},
    {"-y", kDecode | kEncode, nullptr, &Options::overwrite},
    {"-q", kAny, nullptr, &Options::quiet},
};

const OptionRule* find_option(const std::string& name) {
  for (const OptionRule& rule : kOptions)
    if (name == rule.name) return &rule;
  return nullptr;
}

const char* command_names(unsigned commands) {
  switch (commands) {
    case kInfo:
      return "info";
    case kDecode:
      return "decode";
    case kEncode:
      return "encode";
    default:
      return "decode and encode";
  }
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  std::vector<const OptionRule*> given;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    const OptionRule* rule = find_option(argument);
    if (rule == nullptr) throw tools::Refusal{"unknown option '" + argument + "' (see --help)"};
    if (std::find(given.begin(), given.end(), rule) != given.end())
      throw tools::Refusal{argument + " is given twice"};
    given.push_back(rule);
    if (rule->flag != nullptr) {
      options.*(rule->flag) = true;
      continue;
    }
    if (i + 1 >= argc) throw tools::Refusal{argument + " needs a value"};
    const std::string value = argv[++i];
    if (rule->text != nullptr)
      options.*(rule->text) = value;
    else
      options.threads = tools::parse_number("--threads", value, 1, kMostThreads);
  }
  if (positional.empty()) throw tools::Refusal{"no command (info, decode or encode; see --help)"};
  options.command = positional[0];
  const unsigned command = command_bit(options.command);
  for (const OptionRule* rule : given)
    if ((rule->commands & command) == 0)
      throw tools::Refusal{std::string(rule->name) + " applies to " + command_names(rule->commands) +
                           ", not " + options.command};
  const size_t wanted = command == kInfo ? 2 : 3;
  if (positional.size() < 2) throw tools::Refusal{options.command + ": no input file"};
  if (positional.size() < wanted)
    throw tools::Refusal{options.command + ": no output file after " + positional[1]};
  if (positional.size() > wanted)
    throw tools::Refusal{options.command + ": unexpected operand '" + positional[wanted] + "'"};
  options.input = positional[1];
  if (wanted == 3) options.output = positional[2];
  return options;
}

void fail(const std::string& text) {
  std::fprintf(stderr, "korvan-dv: %s\n", text.c_str());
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

// An input file, or standard input for "-".
class Input {
 public:
  explicit Input(const std::string& path) {
    if (tools::is_standard_stream(path)) return;
    file_.open(path, std::ios::binary);
    if (!file_) throw tools::Refusal{path + ": " + std::strerror(errno)};
    // A pipe or a device has no size: its bytes are read once, as they come.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<uint64_t>(info.st_size);
  }
  std::istream& stream() { return file_.is_open() ? static_cast<std::istream&>(file_) : std::cin; }
  // Whether the input begins with `signature`; its bytes stay to be read.
  bool starts_with(const std::string& signature) {
    std::streambuf* buffer = stream().rdbuf();
    size_t matched = 0;
    while (matched < signature.size() &&
           buffer->sgetc() == std::char_traits<char>::to_int_type(signature[matched])) {
      buffer->sbumpc();
      ++matched;
    }
    for (size_t i = 0; i < matched; ++i) buffer->sungetc();
    return matched == signature.size();
  }
  // 0 for a stream.
  uint64_t size() const { return size_; }

 private:
  std::ifstream file_;
  uint64_t size_ = 0;
};

// The output file, opened before any work; a run that fails removes it.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    if (tools::is_standard_stream(path)) return;
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_) throw tools::Refusal{"cannot write " + path + ": " + std::strerror(errno)};
    // Only a file of our own making is removed after a failure, never a device.
    struct stat info {};
    removable_ = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  std::ostream& stream() { return file_.is_open() ? static_cast<std::ostream&>(file_) : std::cout; }
  // False once a write failed; the system's reason is kept for the message.
  bool healthy() {
    if (!stream() && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    return write_error_ == 0;
  }
  const std::string& name() const { return path_; }
  // A file of our own making, removed after a failure (never a device).
  bool removable() const { return removable_; }
  // Flushes and closes the output; a failed run removes the file it wrote.
  int finish(int result) {
    stream().flush();
    if (!healthy()) {
      fail("cannot write " + (tools::is_standard_stream(path_) ? std::string("standard output") : path_) +
           ": " + std::strerror(write_error_));
      result = 1;
    }
    if (file_.is_open()) {
      file_.close();
      if (result != 0 && removable_) std::remove(path_.c_str());
    }
    return result;
  }

 private:
  std::string path_;
  std::ofstream file_;
  bool removable_ = false;
  int write_error_ = 0;
};

// Frame count and rate of progress on the progress line; the closing figure.
// Frames made by the codec and frames replaced by the picture before are
// counted apart.
class FrameCounter {
 public:
  FrameCounter(const char* verb, uint64_t expected, bool quiet)
      : verb_(verb), expected_(expected), line_(quiet) {}

  // The frames the input is now told to hold; approximate: an estimate
  // ("frame 12/~105"), shown at once when the total becomes one.
  void expect(uint64_t expected, bool approximate) {
    show_now_ = show_now_ || (approximate && !expected_approximate_);
    expected_ = expected;
    expected_approximate_ = approximate;
  }

  // replaced: the picture before stands in for the frame.
  void frame_done(bool replaced = false) {
    ++frames_;
    if (replaced) ++replaced_;
    char count[48];
    if (expected_ > 0)
      std::snprintf(count, sizeof(count), "frame %llu/%s%llu", static_cast<unsigned long long>(frames_),
                    expected_approximate_ ? "~" : "", static_cast<unsigned long long>(expected_));
    else
      std::snprintf(count, sizeof(count), "frame %llu", static_cast<unsigned long long>(frames_));
    const double elapsed = line_.elapsed_seconds();
    line_.update(
        std::string(count) + " | " + tools::format_duration(elapsed) + " | " + fps_text(elapsed) + " fps",
        show_now_);
    show_now_ = false;
  }

  // Ends the progress line and the time the closing line gives: warnings
  // come between them.
  void stop() {
    line_.finish();
    seconds_ = line_.elapsed_seconds();
  }

  // After stop(): "decoded 50 frames, 55 more replaced by the picture before, in 0.52 s: 201.9 fps"
  void finish() const {
    const std::string replaced =
        replaced_ == 0 ? " " : ", " + std::to_string(replaced_) + " more replaced by the picture before, ";
    std::fprintf(stderr, "korvan-dv: %s %s%sin %.2f s: %s fps\n", verb_,
                 tools::count_of(frames_ - replaced_, "frame").c_str(), replaced.c_str(), seconds_,
                 fps_text(seconds_).c_str());
  }

  uint64_t frames() const { return frames_; }

 private:
  std::string fps_text(double elapsed) const {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", elapsed > 0.0 ? static_cast<double>(frames_) / elapsed : 0.0);
    return text;
  }

  const char* verb_;
  uint64_t expected_;
  bool expected_approximate_ = false;
  bool show_now_ = false;  // the next frame's line shows whenever it comes
  uint64_t frames_ = 0;    // written
  uint64_t replaced_ = 0;  // of them, the picture before repeated
  double seconds_ = 0.0;   // taken, as of stop()
  tools::ProgressLine line_;
};

// ---- Reading DV files ----

// The frames of a DV file or stream. Each frame is as long as its own header
// says (a file may change type partway), an unusable one as long as the
// frame before it. Where the next frame does not follow a frame, one that
// begins inside it is looked for, byte by byte: the frame was cut short (or
// the unusable piece ends there), and reading goes on in step with the
// frames' headers. Damaged bytes at the start are passed over, byte by
// byte, to the first usable frame.
class DvReader {
 public:
  explicit DvReader(Input& input) : in_(input.stream()), input_size_(input.size()) {
    top_up();
    while (available() >= kDifBlockBytes && skipped_ < kLongestSearch && !usable_at(0, &first_)) consume(1);
    if (available() >= kDifBlockBytes && skipped_ < kLongestSearch) frame_bytes_ = first_.frame_bytes;
    if (valid() && input_size_ > 0) lengths_vary_ = !last_frame_in_step();
  }

  bool valid() const { return frame_bytes_ != 0; }
  const DVInfo& first() const { return first_; }
  // Bytes passed over before the first usable frame, and how many frames of
  // whole frames of the first frame's length they would fill (a part of one
  // is a frame cut short, which is no frame).
  uint64_t skipped_bytes() const { return skipped_; }
  uint64_t skipped_frames() const { return valid() ? skipped_ / frame_bytes_ : 0; }
  // Frames in a file: those given so far and as many more as the length of
  // the one given last allows in the bytes left; 0 for a stream.
  uint64_t expected_frames() const {
    if (!valid() || input_size_ == 0) return 0;
    return given_ + (input_size_ - std::min(position_, input_size_)) / frame_bytes_;
  }
  // Frames of more than one length have come: expected_frames() is an estimate.
  bool lengths_vary() const { return lengths_vary_; }
  // The left-over bytes after the last whole frame, once next() has ended.
  uint64_t trailing_bytes() const { return trailing_; }
  // The frame next() gave last ends where another frame begins, short of
  // the length it should have: its bytes are not a whole frame.
  bool cut_short() const { return cut_short_; }
  // The length the frame next() gave last should have, and where it began.
  uint32_t expected_bytes() const { return frame_bytes_; }
  uint64_t frame_offset() const { return position_ - frame_.size(); }

  // The next frame, or nullptr at the end.
  const std::vector<uint8_t>* next() {
    if (!valid()) return nullptr;
    top_up();
    DVInfo info{};
    if (usable_at(0, &info)) frame_bytes_ = info.frame_bytes;
    size_t length = frame_bytes_;
    cut_short_ = false;
    if (available() > length && !usable_at(length, nullptr)) {
      for (size_t at = 1; at < length; ++at)
        if (usable_at(at, nullptr)) {
          length = at;
          cut_short_ = true;
          break;
        }
    }
    if (available() < length) {
      trailing_ = available();
      return nullptr;
    }
    const auto from = buffer_.begin() + static_cast<ptrdiff_t>(start_);
    frame_.assign(from, from + static_cast<ptrdiff_t>(length));
    consume(length);
    if (!cut_short_) ++given_;
    lengths_vary_ = lengths_vary_ || frame_bytes_ != first_.frame_bytes;
    return &frame_;
  }

 private:
  static constexpr size_t kDifBlockBytes = 80;
  // How far the first usable frame is looked for: damage at the start of a
  // file is passed over, an endless device of anything else is not read on.
  static constexpr uint64_t kLongestSearch = 16 * uint64_t{kLargestFrame};
  static constexpr size_t kLookahead = kLargestFrame + 3 * kDifBlockBytes;

  size_t available() const { return buffer_.size() - start_; }

  // Whether a file's last frame begins where frames of the first's length
  // put it, as a frame of its system: one small read, so that a file whose
  // frames change length has an estimated total from the start.
  bool last_frame_in_step() {
    if ((input_size_ - skipped_) % frame_bytes_ != 0) return false;
    const uint8_t system = buffer_[start_ + 3] & 0x80;
    in_.clear();
    const std::streampos kept = in_.tellg();
    uint8_t block[kDifBlockBytes] = {};
    in_.seekg(static_cast<std::streamoff>(input_size_ - frame_bytes_));
    in_.read(reinterpret_cast<char*>(block), kDifBlockBytes);
    const bool in_step = in_.gcount() == static_cast<std::streamsize>(kDifBlockBytes) && (block[0] & 0xE0) == 0 &&
                         (block[1] & 0xF8) == 0 && block[2] == 0 && (block[3] & 0x80) == system;
    in_.clear();
    in_.seekg(kept);
    return in_step;
  }

  void consume(size_t bytes) {
    start_ += bytes;
    position_ += bytes;
    if (!valid()) skipped_ += bytes;
    if (available() < kLookahead) top_up();
  }

  // Keeps a whole frame of the largest kind and the next frame's header
  // block buffered while the input lasts; the consumed bytes are let go
  // once they outgrow a frame.
  void top_up() {
    if (start_ >= kLargestFrame) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
      start_ = 0;
    }
    if (available() >= kLookahead || !in_) return;
    const size_t have = buffer_.size();
    buffer_.resize(start_ + kLookahead);
    in_.read(reinterpret_cast<char*>(buffer_.data() + have),
             static_cast<std::streamsize>(buffer_.size() - have));
    buffer_.resize(have + static_cast<size_t>(in_.gcount()));
  }

  // A frame starts `offset` bytes on: the header block of the first DIF
  // sequence, followed by its two subcode blocks, which the frame
  // information accepts.
  bool usable_at(size_t offset, DVInfo* info) const {
    if (available() < offset + 3 * kDifBlockBytes) return false;
    const uint8_t* block = buffer_.data() + start_ + offset;
    if ((block[0] & 0xE0) != 0 || (block[1] & 0xF8) != 0 || block[2] != 0) return false;
    for (size_t subcode = 1; subcode <= 2; ++subcode)
      if ((block[subcode * kDifBlockBytes] & 0xE0) != 0x20) return false;
    DVInfo found{};
    const auto length = static_cast<int32_t>(std::min<size_t>(available() - offset, kLargestFrame));
    if (DVGetInfo(block, length, &found, nullptr, nullptr) != 0 || found.frame_bytes == 0 ||
        found.frame_bytes > kLargestFrame)
      return false;
    if (info != nullptr) *info = found;
    return true;
  }

  std::istream& in_;
  uint64_t input_size_;
  DVInfo first_{};
  uint32_t frame_bytes_ = 0;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  uint64_t skipped_ = 0;
  std::vector<uint8_t> frame_;
  uint64_t trailing_ = 0;
  bool cut_short_ = false;
  uint64_t position_ = 0;  // bytes consumed
  uint64_t given_ = 0;     // whole frames given by next()
  bool lengths_vary_ = false;
};

// "100000 bytes at byte 0 are a frame cut short (144000 bytes expected; ...)":
// bytes the reader left out, as the multiplexer leaves them.
std::string cut_short_text(const DvReader& reader, const std::vector<uint8_t>& piece) {
  return tools::count_of(piece.size(), "byte") + " at byte " + std::to_string(reader.frame_offset()) +
         (piece.size() == 1 ? " is" : " are") + " a frame cut short (" + tools::count_of(reader.expected_bytes(), "byte") +
         " expected; the next frame begins inside it)";
}

// ---- info ----

template <typename Info>
std::string kind_name(const Info& info) {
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
  std::snprintf(text, sizeof(text), "%.5g fps (%u/%u)", static_cast<double>(numerator) / denominator,
                numerator, denominator);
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
  Input input(options.input);
  DvReader reader(input);
  if (!reader.valid()) {
    fail(options.input + ": not a DV file");
    return 1;
  }
  std::optional<FrameReport> first;
  // Frames are numbered from 1; those passed over at the start count too.
  uint64_t frames = reader.skipped_frames(), unusable = reader.skipped_frames(), differing = 0;
  uint32_t shortest = UINT32_MAX, longest = 0;
  double seconds = 0.0;
  std::vector<std::string> cut_short;
  while (const std::vector<uint8_t>* frame = reader.next()) {
    if (reader.cut_short()) {
      cut_short.push_back(cut_short_text(reader, *frame));
      continue;
    }
    const FrameReport report = report_frame(*frame);
    ++frames;
    if (options.frames)
      std::printf("frame %llu: %s | audio: %s\n", static_cast<unsigned long long>(frames),
                  report.usable ? report.video.c_str() : "unusable", report.audio.c_str());
    shortest = std::min(shortest, static_cast<uint32_t>(frame->size()));
    longest = std::max(longest, static_cast<uint32_t>(frame->size()));
    if (!report.usable) {
      ++unusable;
      continue;
    }
    if (report.info.rate_numerator != 0)
      seconds += static_cast<double>(report.info.rate_denominator) / report.info.rate_numerator;
    if (!first)
      first = report;
    else if (!(report == *first))
      ++differing;
  }
  if (!first) {
    fail(options.input + ": no usable DV frame");
    return 1;
  }
  const std::string sizes =
      std::to_string(shortest) + (shortest == longest ? "" : " to " + std::to_string(longest)) + " bytes";
  std::printf("Input: '%s', DV, %s of %s, duration %s\n", options.input.c_str(),
              tools::count_of(frames, "frame").c_str(), sizes.c_str(),
              tools::format_duration(seconds).c_str());
  std::printf("  Video: %s\n", first->video.c_str());
  std::printf("  Audio: %s\n", first->audio.c_str());
  if (differing > 0)
    std::printf("  %s from the first (see --frames)\n",
                (tools::count_of(differing, "frame") + (differing == 1 ? " differs" : " differ")).c_str());
  if (reader.skipped_bytes() > 0)
    std::printf("  %s at the start %s no usable frame\n", tools::count_of(reader.skipped_bytes(), "byte").c_str(),
                reader.skipped_bytes() == 1 ? "holds" : "hold");
  if (unusable > 0)
    std::printf("  %s not usable DV\n",
                (tools::count_of(unusable, "frame") + (unusable == 1 ? " is" : " are")).c_str());
  for (const std::string& piece : cut_short) std::printf("  %s\n", piece.c_str());
  if (reader.trailing_bytes() > 0)
    std::printf("  %s after the last whole frame\n", tools::count_of(reader.trailing_bytes(), "byte").c_str());
  return 0;
}

// ---- decode ----

struct Geometry {
  uint32_t width = 0, height = 0;
};

bool is_hd(const DVInfo& info) {
  return info.kind == kDVKindHD720 || info.kind == kDVKindHD1080;
}

// DVCPRO HD codes fewer pixels a line than it shows: 960 of 1280 at 720
// lines, 1440 (50 Hz) or 1280 (59.94 Hz) of 1920 at 1080.
uint32_t coded_width(const DVInfo& info) {
  if (info.kind == kDVKindHD720) return 960;
  if (info.kind == kDVKindHD1080) return info.rate_code == 0x25 || info.rate_code == 0x50 ? 1440 : 1280;
  return info.width;
}

std::optional<Geometry> decoded_size(const std::string& size, const DVInfo& info) {
  const Geometry coded{coded_width(info), info.height};
  if (size.empty() || size == "full") return coded;
  // Half size halves the shown picture: DVCPRO HD at 640x360 or 960x540.
  if (size == "half") return Geometry{info.width / 2, info.height / 2};
  if (size == "wide" && is_hd(info)) return Geometry{info.width, info.height};
  return std::nullopt;
}

tools::Y4mFormat y4m_format(const DVInfo& info, Geometry size) {
  tools::Y4mFormat format;
  format.width = size.width;
  format.height = size.height;
  format.rate_numerator = info.rate_numerator;
  format.rate_denominator = info.rate_denominator;
  // SD DV is bottom field first, 1080-line DVCPRO HD top field first; a
  // half-size picture keeps one line of each pair, so it has no fields.
  const bool half = size.height < info.height;
  format.interlace = half || info.kind == kDVKindHD720 ? 'p' : info.kind == kDVKindHD1080 ? 't' : 'b';
  // Pixel aspect = display aspect * height / width.
  format.aspect_numerator = info.aspect_numerator * size.height;
  format.aspect_denominator = info.aspect_denominator * size.width;
  format.chroma = "422";
  return format;
}

// Frame numbers for the closing summary: the first few, then how many more.
std::string frame_list(const std::vector<uint64_t>& frames) {
  constexpr size_t kShown = 20;
  std::string text;
  for (size_t i = 0; i < frames.size() && i < kShown; ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(frames[i]);
  if (frames.size() > kShown) text += " and " + std::to_string(frames.size() - kShown) + " more";
  return text;
}

// The frames that did not decode cleanly, by number (from 1), and what was
// done with each: before the first decoded picture a frame is left out,
// after it the picture before is repeated in its place.
struct DamageReport {
  uint64_t left_out_at_start = 0;     // undecodable frames before the first usable one
  uint64_t skipped_bytes = 0;         // the bytes they and any part of a frame take
  std::vector<uint64_t> damaged;      // result 2: damaged macroblocks left out
  std::vector<uint64_t> undecodable;  // unusable, or result 0
  // Whole frames of another picture size than the output's, by what they are.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> other_size;
  std::vector<std::string> cut_short;  // pieces that are no whole frame, left out
  std::vector<uint64_t> left_out, repeated;

  bool clean() const {
    return skipped_bytes == 0 && damaged.empty() && undecodable.empty() && other_size.empty() &&
           cut_short.empty();
  }

  void add_other_size(uint64_t number, const std::string& kind) {
    const auto same = std::find_if(other_size.begin(), other_size.end(),
                                   [&](const auto& entry) { return entry.first == kind; });
    if (same != other_size.end())
      same->second.push_back(number);
    else
      other_size.push_back({kind, {number}});
  }

  void print(Geometry output) const {
    if (!damaged.empty())
      fail(tools::count_of(damaged.size(), "damaged frame") +
           " (damaged macroblocks left out): " + frame_list(damaged));
    if (!undecodable.empty())
      fail(tools::count_of(undecodable.size(), "undecodable frame") + ": " + frame_list(undecodable));
    for (const auto& [kind, frames] : other_size)
      fail(tools::count_of(frames.size(), "frame") + (frames.size() == 1 ? " is " : " are ") + kind +
           ", not the output's " + std::to_string(output.width) + "x" + std::to_string(output.height) +
           ": " + frame_list(frames));
    for (const std::string& piece : cut_short) fail("warning: " + piece + ": left out");
    if (!left_out.empty()) fail("left out, before the first decoded picture: " + frame_list(left_out));
    if (!repeated.empty()) fail("the picture before repeated in place of " + frame_list(repeated));
  }
};

// Why a frame is not decoded into the output: empty when it can be; a
// frame the frame information calls unusable, or a whole frame of another
// picture size than the first's, described as what it is.
std::optional<std::string> other_picture(const std::vector<uint8_t>& frame, const DVInfo& first) {
  DVInfo info{};
  if (DVGetInfo(frame.data(), static_cast<int32_t>(frame.size()), &info, nullptr, nullptr) != 0) return "";
  if (info.width == first.width && info.height == first.height) return std::nullopt;
  return kind_name(info) + " " + std::to_string(coded_width(info)) + "x" + std::to_string(info.height);
}

const PixelFormat& decode_format(const Options& options, bool y4m) {
  const std::string name = options.fourcc.empty() ? "UYVY" : options.fourcc;
  const PixelFormat* format = find_format(name);
  if (format == nullptr) throw tools::Refusal{"unknown FOURCC " + name + " (see --help)"};
  if (y4m && !format->packed)
    throw tools::Refusal{"Y4M output needs a 4:2:2 YUV FOURCC (UYVY, YUY2, YUYV, UyVy, YuYv)"};
  return *format;
}

// Closes the output; after Ctrl-C or SIGTERM says what it holds (whole
// frames) or that it was removed, and gives the signal's exit status.
int finish_output(Output& out, const FrameCounter& counter, int result) {
  result = out.finish(result);
  if (!tools::stop_signal()) return result;
  const std::string name = tools::is_standard_stream(out.name()) ? "standard output" : out.name();
  fail(std::string("stopped by ") + tools::stop_signal_name() + ": " +
       (result == 0 ? name + " holds the first " + tools::count_of(counter.frames(), "whole frame")
                    : name + (tools::is_standard_stream(out.name()) ? " is incomplete" : " removed")));
  return tools::stop_exit_code();
}

int run_decode(const Options& options) {
  const bool y4m = tools::is_standard_stream(options.output) || tools::ends_with(options.output, ".y4m");
  const PixelFormat& format = decode_format(options, y4m);
  tools::check_output(options.output, options.overwrite, {options.input});
  Input input(options.input);
  DvReader reader(input);
  if (!reader.valid()) throw tools::Refusal{options.input + ": not a DV file"};
  const std::optional<Geometry> size = decoded_size(options.size, reader.first());
  if (!size)
    throw tools::Refusal{"--size " + options.size + " does not fit this stream (full, half" +
                         (is_hd(reader.first()) ? ", wide)" : "; wide is for DVCPRO HD)")};
  uint32_t flags = 0;
  if (!apply_threads(options.threads, &flags))
    throw tools::Refusal{"cannot use " + std::to_string(options.threads) + " processors"};
  Output out(options.output);
  std::optional<tools::Y4mWriter> y4m_writer;
  if (y4m) y4m_writer.emplace(out.stream(), y4m_format(reader.first(), *size));
  const int32_t row_bytes = static_cast<int32_t>(size->width * format.bytes_per_pixel);
  std::vector<uint8_t> picture(static_cast<size_t>(row_bytes) * size->height);

  DVHandle* handle = DVNew();
  if (handle == nullptr) {
    fail("cannot start the codec");
    return out.finish(1);
  }
  DamageReport damage;
  // Damaged frames at the start have no picture before them: decoding starts
  // at the first usable frame.
  damage.left_out_at_start = reader.skipped_frames();
  damage.skipped_bytes = reader.skipped_bytes();
  if (reader.skipped_bytes() > 0)
    fail("warning: the first " + tools::count_of(reader.skipped_bytes(), "byte") +
         (damage.left_out_at_start > 0 ? " (" + tools::count_of(damage.left_out_at_start, "frame") + ")" : "") +
         (reader.skipped_bytes() == 1 ? " holds" : " hold") + " no decodable DV frame; decoding starts at frame " +
         std::to_string(damage.left_out_at_start + 1));
  FrameCounter counter("decoded", reader.expected_frames(), options.quiet);
  uint64_t number = damage.left_out_at_start;
  bool pictured = false;  // a picture was decoded
  for (const std::vector<uint8_t>* frame;
       !tools::stop_signal() && out.healthy() && (frame = reader.next()) != nullptr;) {
    if (reader.cut_short()) {
      damage.cut_short.push_back(cut_short_text(reader, *frame));
      continue;
    }
    ++number;
    counter.expect(reader.expected_frames(), reader.lengths_vary());
    const std::optional<std::string> other = other_picture(*frame, reader.first());
    const int32_t decoded =
        !other ? DVDecompressBuffer(handle, frame->data(), static_cast<uint32_t>(frame->size()), picture.data(),
                                    row_bytes, size->width, size->height, flags, format.fourcc, 0, 0)
               : 0;
    if (other && !other->empty())
      damage.add_other_size(number, *other);
    else if (decoded == 0)
      damage.undecodable.push_back(number);
    if (decoded == 2) damage.damaged.push_back(number);
    if (decoded == 0) (pictured ? damage.repeated : damage.left_out).push_back(number);
    if (decoded == 0 && !pictured) continue;
    pictured = true;
    if (y4m_writer)
      y4m_writer->write_packed(picture.data(), row_bytes, *format.packed);
    else
      out.stream().write(reinterpret_cast<const char*>(picture.data()),
                         static_cast<std::streamsize>(picture.size()));
    counter.frame_done(decoded == 0);
  }
  DVDone(handle);
  counter.stop();
  const bool no_frame = counter.frames() == 0 && !tools::stop_signal();
  if (!no_frame && reader.trailing_bytes() > 0)
    fail("warning: " + tools::count_of(reader.trailing_bytes(), "byte") + " after the last whole frame " +
         (reader.trailing_bytes() == 1 ? "was" : "were") + " left out");
  damage.print(*size);
  counter.finish();
  int result = 0;
  if (no_frame) {
    fail(options.input + ": no whole DV frame");
    result = 1;
  }
  if (!damage.clean() && !options.accept_damage) {
    fail("not every frame decoded cleanly" +
         std::string(out.removable() ? ": " + options.output + " removed" : "") +
         " (--accept-damage keeps such output)");
    result = 1;
  }
  return finish_output(out, counter, result);
}

// ---- encode ----

// "WxH": two whole numbers of digits alone (no sign), neither 0.
std::optional<Geometry> parse_size(const std::string& text) {
  const size_t x = text.find('x');
  const auto dimension = [](const std::string& digits) -> std::optional<uint32_t> {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto value = static_cast<uint32_t>(std::stoul(digits));
    return value == 0 ? std::nullopt : std::optional(value);
  };
  if (x == std::string::npos) return std::nullopt;
  const std::optional<uint32_t> width = dimension(text.substr(0, x)), height = dimension(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return Geometry{*width, *height};
}

struct Rate {
  uint32_t numerator, denominator;
  const char* name;

  bool matches(double fps) const {
    return std::fabs(fps - static_cast<double>(numerator) / denominator) < 0.001;
  }
};

constexpr Rate kRate25{25, 1, "25"};
constexpr Rate kRate2997{30000, 1001, "29.97"};
constexpr Rate kRate50{50, 1, "50"};
constexpr Rate kRate5994{60000, 1001, "59.94"};
constexpr Rate kRawRates[] = {kRate25, kRate2997, kRate50, kRate5994};

// One picture size and rate a stream type takes, and the flags that code it.
struct TypeFit {
  const char* type;
  Geometry size;
  Rate rate;
  uint32_t flags;
};

constexpr uint32_t kFlags411 = kDVFlagEncode411;
constexpr uint32_t kFlagsDv50 = kDVFlagEncode411 | kDVFlagEncode50Mbps;
constexpr uint32_t kFlagsHd50 = kDVFlagEncodeHD | kDVFlagEncodeHD50Hz;
constexpr uint32_t kFlagsHd60 = kDVFlagEncodeHD;

// The encoder takes DVCPRO HD at its shown or its coded width.
constexpr TypeFit kTypeFits[] = {
    {"dv25", {720, 576}, kRate25, 0},
    {"dv25", {720, 480}, kRate2997, kFlags411},
    {"dvcpro", {720, 576}, kRate25, kFlags411},
    {"dvcpro", {720, 480}, kRate2997, kFlags411},
    {"dv50", {720, 576}, kRate25, kFlagsDv50},
    {"dv50", {720, 480}, kRate2997, kFlagsDv50},
    {"dvhd", {1280, 720}, kRate50, kFlagsHd50},
    {"dvhd", {960, 720}, kRate50, kFlagsHd50},
    {"dvhd", {1280, 720}, kRate5994, kFlagsHd60},
    {"dvhd", {960, 720}, kRate5994, kFlagsHd60},
    {"dvhd", {1920, 1080}, kRate25, kFlagsHd50},
    {"dvhd", {1440, 1080}, kRate25, kFlagsHd50},
    {"dvhd", {1920, 1080}, kRate2997, kFlagsHd60},
    {"dvhd", {1280, 1080}, kRate2997, kFlagsHd60},
};

bool fits(const TypeFit& fit, Geometry size, double fps) {
  return fit.size.width == size.width && fit.size.height == size.height && fit.rate.matches(fps);
}

// The stream-type flags of --type for the picture, or a refusal naming the
// sizes and rates the type takes and the types the picture would fit.
uint32_t stream_flags(const std::string& type, Geometry size, double fps) {
  std::string takes, fitting;
  for (const TypeFit& fit : kTypeFits) {
    if (type == fit.type) {
      if (fits(fit, size, fps)) return fit.flags;
      takes += (takes.empty() ? "" : ", ") + std::to_string(fit.size.width) + "x" +
               std::to_string(fit.size.height) + " at " + fit.rate.name;
    } else if (fits(fit, size, fps) && fitting.find(fit.type) == std::string::npos) {
      fitting += (fitting.empty() ? "" : ", ") + std::string(fit.type);
    }
  }
  if (takes.empty()) throw tools::Refusal{"unknown --type " + type + " (dv25, dvcpro, dv50 or dvhd)"};
  char picture[64];
  std::snprintf(picture, sizeof(picture), "%ux%u at %.5g fps", size.width, size.height, fps);
  throw tools::Refusal{std::string(picture) + " does not fit --type " + type + " (" + takes + " fps); " +
                       (fitting.empty() ? "it fits no type" : "types that fit: " + fitting)};
}

// Pictures from a raw file of one FOURCC or from a Y4M file (as UYVY).
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual bool next(std::vector<uint8_t>* picture) = 0;
  // Why the pictures ended early; empty at a clean end.
  virtual std::string error() const = 0;
};

class RawSource : public PictureSource {
 public:
  RawSource(std::istream& in, size_t frame_bytes) : in_(in), frame_bytes_(frame_bytes) {}
  bool next(std::vector<uint8_t>* picture) override {
    picture->resize(frame_bytes_);
    in_.read(reinterpret_cast<char*>(picture->data()), static_cast<std::streamsize>(frame_bytes_));
    if (in_.gcount() > 0 && static_cast<size_t>(in_.gcount()) < frame_bytes_)
      leftover_ = static_cast<uint64_t>(in_.gcount());
    return static_cast<size_t>(in_.gcount()) == frame_bytes_;
  }
  std::string error() const override {
    return leftover_ == 0 ? ""
                          : "warning: " + tools::count_of(leftover_, "byte") + " after the last whole picture " +
                                (leftover_ == 1 ? "was" : "were") + " left out";
  }

 private:
  std::istream& in_;
  size_t frame_bytes_;
  uint64_t leftover_ = 0;
};

class Y4mSource : public PictureSource {
 public:
  explicit Y4mSource(std::istream& in) : reader_(in) {}
  bool next(std::vector<uint8_t>* picture) override { return reader_.read_uyvy(picture); }
  std::string error() const override { return reader_.error(); }
  tools::Y4mReader& reader() { return reader_; }

 private:
  tools::Y4mReader reader_;
};

// What the encoder is asked to make of the input: the source, its picture
// size and rate.
struct EncodeInput {
  std::unique_ptr<PictureSource> source;
  tools::Y4mReader* y4m = nullptr;  // the source's, for Y4M input
  Geometry size;
  double fps = 0.0;
  uint64_t expected = 0;  // pictures in a raw file; 0: unknown
};

EncodeInput open_y4m(const Options& options, Input& input) {
  for (const auto& [given, name] :
       {std::pair{&options.fourcc, "--fourcc"}, {&options.size, "--size"}, {&options.rate, "--rate"}})
    if (!given->empty())
      throw tools::Refusal{std::string(name) + " is for raw input; the Y4M header gives it"};
  auto source = std::make_unique<Y4mSource>(input.stream());
  tools::Y4mReader& reader = source->reader();
  if (!reader.valid()) throw tools::Refusal{options.input + ": " + reader.error()};
  const tools::Y4mFormat& header = reader.format();
  EncodeInput result;
  result.size = {header.width, header.height};
  result.fps = header.rate_denominator == 0
                   ? 0.0
                   : static_cast<double>(header.rate_numerator) / header.rate_denominator;
  result.y4m = &reader;
  result.source = std::move(source);
  return result;
}

EncodeInput open_raw(const Options& options, const PixelFormat& format, Input& input) {
  const std::optional<Geometry> size = parse_size(options.size);
  if (!size)
    throw tools::Refusal{options.size.empty() ? "raw input needs --size WxH"
                                              : "--size takes WxH, not '" + options.size + "'"};
  EncodeInput result;
  result.size = *size;
  result.fps = 25.0;
  if (!options.rate.empty()) {
    const Rate* rate = nullptr;
    for (const Rate& candidate : kRawRates)
      if (options.rate == candidate.name) rate = &candidate;
    if (rate == nullptr)
      throw tools::Refusal{"--rate takes 25, 29.97, 50 or 59.94, not '" + options.rate + "'"};
    result.fps = static_cast<double>(rate->numerator) / rate->denominator;
  }
  const size_t picture_bytes = static_cast<size_t>(size->width) * size->height * format.bytes_per_pixel;
  result.expected = input.size() / picture_bytes;
  result.source = std::make_unique<RawSource>(input.stream(), picture_bytes);
  return result;
}

// 720-line DVCPRO HD frames come in pairs: the first of each in DIF
// channels 0 and 1, the second in channels 2 and 3, as the standard's
// streams carry them and other decoders expect.
uint32_t pair_flag(uint32_t flags, Geometry size, uint64_t frames_before) {
  const bool hd720 = (flags & kDVFlagEncodeHD) != 0 && size.height == 720;
  return hd720 && frames_before % 2 == 1 ? kDVFlagEncodeSecondFrame : 0;
}

int run_encode(const Options& options) {
  tools::check_input(options.input);
  Input input(options.input);
  // A Y4M file is known by its signature, whatever its name (<(...) has none).
  const bool y4m = tools::is_standard_stream(options.input) || tools::ends_with(options.input, ".y4m") ||
                   input.starts_with(tools::kY4mSignature);
  const std::string fourcc = y4m || options.fourcc.empty() ? "UYVY" : options.fourcc;
  const PixelFormat* format = find_format(fourcc);
  if (format == nullptr || format->decode_only)
    throw tools::Refusal{"FOURCC " + fourcc + " cannot be encoded (see --help)"};
  tools::check_output(options.output, options.overwrite, {options.input});
  EncodeInput picture_input = y4m ? open_y4m(options, input) : open_raw(options, *format, input);
  const Geometry size = picture_input.size;
  uint32_t flags = stream_flags(options.type, size, picture_input.fps);
  // DV25 at 625 lines stores 4:2:0 itself, its chroma rows alternating
  // between the fields: the Y4M's rows go there as they are.
  if (picture_input.y4m != nullptr && size.height == 576 && flags == 0)
    picture_input.y4m->take_420_rows_by_field();
  if (options.wide) flags |= kDVFlagWide;
  if (options.single_pass) flags |= kDVFlagSinglePass;
  if (!apply_threads(options.threads, &flags))
    throw tools::Refusal{"cannot use " + std::to_string(options.threads) + " processors"};
  const int32_t row_bytes = static_cast<int32_t>(size.width * format->bytes_per_pixel);

  Output out(options.output);
  DVHandle* handle = DVNew();
  if (handle == nullptr) {
    fail("cannot start the codec");
    return out.finish(1);
  }
  FrameCounter counter("encoded", picture_input.expected, options.quiet);
  std::vector<uint8_t> picture;
  std::vector<uint8_t> frame(kLargestFrame);
  int result = 0;
  while (!tools::stop_signal() && out.healthy() && picture_input.source->next(&picture)) {
    const int32_t bytes =
        DVCompressBuffer(handle, picture.data(), row_bytes, frame.data(), 0, size.width, size.height, 0,
                         flags | pair_flag(flags, size, counter.frames()), format->fourcc);
    if (bytes <= 0) {
      fail("frame " + std::to_string(counter.frames() + 1) + " could not be encoded at " +
           std::to_string(size.width) + "x" + std::to_string(size.height) + " as " + options.type);
      result = 1;
      break;
    }
    out.stream().write(reinterpret_cast<const char*>(frame.data()), bytes);
    counter.frame_done();
  }
  DVDone(handle);
  counter.stop();
  const std::string ended = picture_input.source->error();
  const bool no_picture = result == 0 && counter.frames() == 0 && !tools::stop_signal();
  const bool warning = !no_picture && ended.rfind("warning: ", 0) == 0;
  if (warning) fail(ended);
  counter.finish();
  if (no_picture) {
    fail(options.input + ": no whole picture");
    result = 1;
  } else if (!ended.empty() && !warning) {
    fail(options.input + ": " + ended);
    result = 1;
  }
  return finish_output(out, counter, result);
}

int run(const Options& options) {
  if (options.command == "info") {
    tools::check_input(options.input);
    return run_info(options);
  }
  if (options.command == "decode") {
    tools::check_input(options.input);
    return run_decode(options);
  }
  return run_encode(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = tools::answer_help_or_version(argc, argv, kHelp, "korvan-dv", "Korvan", KORVAN_LIBRARY_VERSION))
    return *answered;
  // Before anything else: a signal that comes while the command line is
  // checked or the input opened is a stop, not the default end.
  tools::catch_stop_signals("korvan-dv", "stopping after the frame in hand");
  try {
    const Options options = parse_arguments(argc, argv);
    if (!options.output.empty()) tools::abandon_notice({options.output});
    return run(options);
  } catch (const tools::Refusal& refusal) {
    fail(refusal.text);
    return 1;
  }
}
