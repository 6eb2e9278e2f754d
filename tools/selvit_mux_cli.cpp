// selvit-mux: runs one multiplexing job from the command line through the
// library's public C API.
//
//   selvit-mux -p xdcam-hd -o clip.mxf video.m2v audio.wav
//   selvit-mux -p p2 -o video.mxf -o a1.mxf -o a2.mxf video.dv audio.wav
//
// XDCAM HD writes every input into one OP1a file; P2 DVCPRO writes one
// OP-Atom file per stream (a WAV input gives one stream per channel), so it
// needs one output per stream, in input order.
//
// Progress goes to standard error: the library's access-unit count with the
// video frames read of the total and their media time, the share of the
// input read, the time taken and the speed against real time (known when a
// WAV input gives the duration).
//
// "-" as an input is standard input, streamed: DV, MPEG-2 video or AES3
// (a WAV file is refused there: its reader seeks to the data chunk). MXF
// output needs seeking, so "-o -" is refused.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "selvit/selvit.h"
#include "tools/command_line.h"
#include "tools/mxf_duration.h"
#include "tools/progress_line.h"
#include "tools/stop_signal.h"
#include "tools/video_frames.h"

namespace {

// How far the library has read its input files. The library reads them
// itself, so the share read is taken from the read position of every
// descriptor the process holds on them (/proc/self/fdinfo).
class InputMeter {
 public:
  // The input's number in the meter; nothing when it cannot be measured.
  std::optional<size_t> add(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    inputs_.push_back({info.st_dev, info.st_ino, static_cast<uint64_t>(info.st_size), 0});
    total_ += static_cast<uint64_t>(info.st_size);
    return inputs_.size() - 1;
  }

  // How far one input has been read, as of the last fraction().
  uint64_t bytes_read(size_t input) const { return inputs_[input].read; }
  // The library may take bytes without moving its descriptor (it copies
  // whole frames file to file): what is known to be read counts too.
  void read_at_least(size_t input, uint64_t bytes) {
    inputs_[input].read = std::max(inputs_[input].read, std::min(inputs_[input].size, bytes));
  }
  size_t count() const { return inputs_.size(); }

  // Share of the input bytes read so far, 0 to 1.
  double fraction() {
    sample();
    uint64_t read = 0;
    for (const Input& input : inputs_) read += input.read;
    return total_ == 0 ? 0.0 : static_cast<double>(read) / static_cast<double>(total_);
  }

 private:
  struct Input {
    dev_t device;
    ino_t inode;
    uint64_t size;
    uint64_t read;  // the furthest position seen
  };

  void sample() {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc/self/fd"), closedir);
    if (!folder) return;
    while (const dirent* entry = readdir(folder.get())) {
      if (entry->d_name[0] == '.') continue;
      struct stat info {};
      if (stat((std::string("/proc/self/fd/") + entry->d_name).c_str(), &info) != 0) continue;
      for (Input& input : inputs_)
        if (input.device == info.st_dev && input.inode == info.st_ino)
          input.read = std::max(input.read, std::min(input.size, position_of(entry->d_name)));
    }
  }

  static uint64_t position_of(const char* descriptor) {
    std::ifstream fdinfo(std::string("/proc/self/fdinfo/") + descriptor);
    std::string key;
    uint64_t value = 0;
    while (fdinfo >> key >> value)
      if (key == "pos:") return value;
    return 0;
  }

  std::vector<Input> inputs_;
  uint64_t total_ = 0;
};

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Only a regular file is looked into before the library reads it: a named
// pipe, a process substitution or a device gives its bytes once.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The format chunk of a WAV file: channels and byte rate, and the size of
// its data chunk; nothing when it is not a WAV file or its header cannot be
// read whole (the library then says what is wrong with it).
struct WavFormat {
  uint32_t channels = 0, byte_rate = 0, data_bytes = 0;
};

bool starts_as_wav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  uint8_t header[12];
  return file.read(reinterpret_cast<char*>(header), 12) && std::memcmp(header, "RIFF", 4) == 0 &&
         std::memcmp(header + 8, "WAVE", 4) == 0;
}

std::optional<WavFormat> read_wav_format(const std::string& path) {
  if (!is_regular_file(path) || !starts_as_wav(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  file.seekg(12);
  WavFormat wav;
  uint8_t chunk[8];
  while (file.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = read_le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      wav.data_bytes = size;
      return wav.channels > 0 ? std::optional(wav) : std::nullopt;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      uint8_t format[16];
      if (!file.read(reinterpret_cast<char*>(format), 16)) return std::nullopt;
      wav.channels = static_cast<uint32_t>(format[2]) | static_cast<uint32_t>(format[3]) << 8;
      wav.byte_rate = read_le32(format + 8);
      file.seekg(size - 16 + (size & 1), std::ios::cur);
    } else {
      file.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

// Seconds of sound in a WAV file (0 when it is not one).
double wav_seconds(const std::string& path) {
  const std::optional<WavFormat> wav = read_wav_format(path);
  return !wav || wav->byte_rate == 0 ? 0.0 : static_cast<double>(wav->data_bytes) / wav->byte_rate;
}

// Standard input as a job's input. Its first bytes are looked at, so that a
// WAV file is refused before any work; they and the rest then reach the
// library through a pipe that takes standard input's place, which the
// library reads as "/dev/stdin" like any other file.
class StandardInputRelay {
 public:
  static constexpr const char* kName = "/dev/stdin";

  // count: count the video frames passed on, for the progress line.
  explicit StandardInputRelay(bool count) {
    const std::vector<uint8_t> head = read_head();
    if (head.size() == kHeadBytes && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0)
      throw tools::Refusal{
          "standard input holds a WAV file: its reader seeks to the sound data, so WAV inputs are files"};
    int ends[2];
    const int source = dup(STDIN_FILENO);
    if (source < 0 || pipe2(ends, O_CLOEXEC) != 0 || dup2(ends[0], STDIN_FILENO) < 0)
      throw tools::Refusal{std::string("standard input cannot be relayed: ") + std::strerror(errno)};
    ::close(ends[0]);
    // The library may stop reading early (a refused stream): the relay then
    // meets a closed pipe (SIGPIPE is ignored) and ends.
    // The relay owns what it uses: it may outlive this object.
    thread_ = std::thread(
        [head, source, sink = ends[1], frames = frames_, count] { relay(head, source, sink, count, *frames); });
  }

  // The video frames passed on to the library so far, counted as they go.
  struct Frames {
    std::atomic<uint64_t> count{0};
    std::atomic<double> rate{0.0};  // 0: not known, or no video
    std::atomic<bool> is_video{false};
  };
  const std::shared_ptr<Frames>& frames() const { return frames_; }

  // Once the library has its own descriptor, standard input's is let go,
  // so the relay sees the pipe close when the library closes it.
  void release() { ::close(STDIN_FILENO); }

  ~StandardInputRelay() {
    // A relay still waiting for standard input is not waited for.
    if (thread_.joinable()) thread_.detach();
  }

  // After a job that read standard input to its end: the relay has ended.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // "RIFF", its size, "WAVE".
  static constexpr size_t kHeadBytes = 12;

  // Up to kHeadBytes; fewer at the input's end or a stop, which ends a
  // standard input silent from the start as it ends one later.
  static std::vector<uint8_t> read_head() {
    std::vector<uint8_t> head(kHeadBytes);
    size_t got = 0;
    while (got < head.size() && wait_for_input(STDIN_FILENO)) {
      const ssize_t n = ::read(STDIN_FILENO, head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
    return head;
  }

  // Passes standard input on until it ends or a stop is asked: a stop ends
  // the library's input at once, so the job completes its files without
  // waiting for input that may never come.
  static void relay(const std::vector<uint8_t>& head, int source, int sink, bool count, Frames& frames) {
    tools::VideoFrameCounter counter;
    std::vector<uint8_t> buffer(head);
    buffer.resize(std::max<size_t>(head.size(), 1 << 16));
    size_t filled = head.size();
    while (tools::stop_signal() == 0) {
      if (filled == 0) {
        if (!wait_for_input(source)) break;
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled = static_cast<size_t>(n);
      }
      if (!write_all(sink, buffer.data(), filled)) break;
      if (count) {
        counter.add(buffer.data(), filled);
        frames.rate = counter.frame_rate();
        frames.is_video = counter.is_video();
        frames.count = counter.frames();
      }
      filled = 0;
    }
    // The input ended, or was ended by a stop: its last frame counts when
    // the bytes passed on hold it whole. Counted before the pipe closes, so
    // the count is final when the library meets its end.
    if (count) {
      counter.end();
      frames.count = counter.frames();
    }
    ::close(sink);
    ::close(source);
  }

  // True once standard input has bytes (or has ended); false at a stop.
  static bool wait_for_input(int source) {
    for (;;) {
      pollfd waits[2] = {{source, POLLIN, 0}, {tools::stop_descriptor(), POLLIN, 0}};
      const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || tools::stop_signal() != 0) return false;
      if (waits[0].revents != 0) return true;
    }
  }

  static bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();
  std::thread thread_;
};

// The frames of the job's video input read so far, and of the whole input
// when it is a file.
struct FrameFigures {
  uint64_t read = 0;
  std::optional<uint64_t> total;
  double rate = 0.0;               // 0: not known
  bool total_approximate = false;  // told from the frames counted so far
};

// "112 of 1500 frames (0:04.5)", "112 of ~1500 frames (0:04.5)", or
// "112 frames (0:04.5)" without a total. The frames read are counted, never
// told: only a total can be an estimate.
std::string frames_text(const FrameFigures& frames) {
  std::string text = frames.total
                         ? std::to_string(frames.read) + " of " + (frames.total_approximate ? "~" : "") +
                               tools::count_of(*frames.total, "frame")
                         : tools::count_of(frames.read, "frame");
  if (frames.rate > 0.0)
    text += " (" + tools::format_duration(static_cast<double>(frames.read) / frames.rate) + ")";
  return text;
}

// The bytes of the video file counted again for a progress line: up to 40 MB
// for each second since the line before, a small share of what the job does
// in that time, so the line's count may trail the job's reading on a fast
// job but costs it little. A stop or a failure counts on to where the job
// read, so its closing line's count is exact.
constexpr uint64_t kBytesCountedASecond = 40 << 20;
constexpr uint64_t kBytesCountedAtLeast = 4 << 20;

FrameFigures tally_figures(const tools::VideoFileTally& tally) {
  const tools::VideoFileTally::Estimate estimate = tally.estimate();
  return FrameFigures{estimate.read, estimate.total, tally.frame_rate(), estimate.total_approximate};
}

// One job's rendering of the library's messages.
struct Session {
  tools::ProgressLine line;
  InputMeter meter;
  double media_seconds = 0.0;  // of the longest WAV input; 0: speed unknown
  bool sizes_known = true;     // false when an input is a stream (standard input, a pipe)
  std::string last_progress;
  // The first video input: a file's frames told from its size and first
  // bytes, or standard input's as the relay passes them; looked for when
  // first shown.
  std::vector<std::optional<size_t>> measured;  // each input's number in the meter
  const std::vector<std::string>* inputs = nullptr;
  bool video_looked_for = false;
  std::optional<tools::VideoFileTally> video_file;
  size_t video_file_input = 0;  // its number in the meter
  std::shared_ptr<const StandardInputRelay::Frames> relayed_video;
  // A completed job's video as its file holds it: the true count at the end.
  std::optional<tools::MxfDuration> held_video;
  // The frames a stopped or failed job's file holds: all of them were read.
  uint64_t frames_held = 0;
  bool counted_at_end = false;
  double last_counted = 0.0;  // when a progress line last counted, in seconds from the start

  explicit Session(bool quiet) : line(quiet) {}

  void find_video() {
    if (video_looked_for) return;
    video_looked_for = true;
    for (size_t i = 0; i < inputs->size(); ++i) {
      if (tools::is_standard_stream((*inputs)[i])) return;  // the relay's count
      if (!measured[i]) continue;
      video_file = tools::VideoFileTally::open((*inputs)[i]);
      if (video_file) {
        video_file_input = *measured[i];
        relayed_video.reset();
        return;
      }
    }
    relayed_video.reset();
  }

  // As of the meter's last sample; nothing when the job has no video input
  // it can count. at_end: a stop or a failure, whose output's frames were
  // all read; its count is made once.
  std::optional<FrameFigures> frames(bool at_end) {
    find_video();
    if (held_video) {
      const auto held = static_cast<uint64_t>(held_video->units);
      const double rate = held_video->seconds() > 0.0 ? static_cast<double>(held) / held_video->seconds() : 0.0;
      return FrameFigures{held, video_file ? std::optional(held) : std::nullopt, rate};
    }
    if (video_file) {
      if (!at_end || !counted_at_end) {
        video_file->count_to(meter.bytes_read(video_file_input), at_end ? UINT64_MAX : count_budget(),
                             at_end ? frames_held : 0);
        meter.read_at_least(video_file_input, video_file->counted_bytes());
        counted_at_end = at_end;
      }
      return tally_figures(*video_file);
    }
    if (relayed_video && relayed_video->is_video)
      return FrameFigures{relayed_video->count, std::nullopt, relayed_video->rate};
    return std::nullopt;
  }

  // What a progress line may count (see kBytesCountedASecond).
  uint64_t count_budget() {
    const double now = line.elapsed_seconds();
    const double since = now - last_counted;
    last_counted = now;
    return std::max(kBytesCountedAtLeast,
                    static_cast<uint64_t>(std::min(since, 1.0) * static_cast<double>(kBytesCountedASecond)));
  }

  // The frames (see frames()) and the share of the input read, sampled now.
  std::optional<FrameFigures> measure(bool at_end, double* fraction) {
    meter.fraction();
    std::optional<FrameFigures> figures = frames(at_end);
    // Counting the frames may have found more of the input read.
    *fraction = meter.fraction();
    return figures;
  }

  // "<library text> | 675 of 1500 frames (0:27.0) | 45% of input | 0:03.2 | 8.3x real time"
  void show_progress(bool final) {
    // Measuring reads /proc for every descriptor: only for a line that shows.
    if (last_progress.empty() || !line.due(final)) return;
    const double elapsed = line.elapsed_seconds();
    double fraction = 0.0;
    const std::optional<FrameFigures> figures = measure(final, &fraction);
    std::string progress = last_progress;
    if (figures) progress += " | " + frames_text(*figures);
    // A stream has no size: neither the share read nor the speed is known.
    if (!sizes_known) {
      line.update(progress + " | " + tools::format_duration(elapsed), final);
      return;
    }
    char stats[96];
    int length = std::snprintf(stats, sizeof(stats), " | %3.0f%% of input | %s", fraction * 100.0,
                               tools::format_duration(elapsed).c_str());
    if (media_seconds > 0.0 && elapsed > 0.0 && length > 0)
      std::snprintf(stats + length, sizeof(stats) - static_cast<size_t>(length), " | %.1fx real time",
                    fraction * media_seconds / elapsed);
    line.update(progress + stats, final);
  }

  // "after 45% of the input, 675 of 1500 frames (0:27.0) read", as far as
  // known; the video frames read, when known.
  std::string read_text(std::optional<uint64_t>* frames_read) {
    double fraction = 0.0;
    const std::optional<FrameFigures> figures = measure(true, &fraction);
    std::string text;
    if (sizes_known) {
      char share[48];
      std::snprintf(share, sizeof(share), " after %.0f%% of the input", fraction * 100.0);
      text = share;
    }
    if (figures) {
      text += (text.empty() ? " after " : ", ") + frames_text(*figures) + " read";
      *frames_read = figures->read;
    }
    return text;
  }
};

Session* g_session = nullptr;

std::string format_message(const char* format, std::va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  return text;
}

// Inputs the library named in its messages: a refused WAV that is not a
// file, a WAV whose format it cannot take.
const char kWavBytes[] = "holds bytes beginning 52 49 46 46 ";

void print_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = format_message(format, args);
  va_end(args);
  // A failed job's inputs are closed before its closing line: measured now.
  g_session->meter.fraction();
  // A stop is said by the stop line, with what the files hold; standard
  // input ended by the stop may end inside a frame, which is left out.
  if (tools::stop_signal() != 0 &&
      (text.rfind("M449:", 0) == 0 ||
       (text.rfind("M441:", 0) == 0 && text.find(StandardInputRelay::kName) != std::string::npos)))
    return;
  g_session->line.message("selvit-mux: " + text);
  if (text.rfind("M434:", 0) == 0 && text.find(kWavBytes) != std::string::npos)
    g_session->line.message(
        "selvit-mux: that input is a WAV file given as a stream: its reader seeks to the sound data, so a WAV "
        "input must be a seekable file");
}

void print_warning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  g_session->line.message("selvit-mux: warning: " + format_message(format, args));
  va_end(args);
}

// The library reports every access unit it writes; the line shows when due.
void print_progress(int, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  g_session->last_progress = format_message(format, args);
  va_end(args);
  g_session->show_progress(false);
}

// Ctrl-C or SIGTERM stops the job through the library's own stop, which
// leaves complete files of the edit units accepted so far.
int stop_requested() {
  if (tools::stop_signal() == 0) return 0;
  // How far the inputs were read, while the library still holds them open.
  g_session->meter.fraction();
  return 1;
}

void* lookup(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(print_error);
  if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(print_warning);
  if (std::strcmp(name, "prg_printf") == 0) return reinterpret_cast<void*>(print_progress);
  if (std::strcmp(name, "yield") == 0) return reinterpret_cast<void*>(stop_requested);
  return nullptr;
}

struct Options {
  int preset = 32;  // xdcam-hd
  bool preset_given = false;
  bool quiet = false;
  bool overwrite = false;
  std::string clip_name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

constexpr size_t kLongestClipName = 6;  // what a P2 clip name holds

const char kHelp[] =
    "usage: selvit-mux [-p PRESET] [-n CLIP] [-q] [-y] -o OUTPUT [-o OUTPUT ...] INPUT [INPUT ...]\n"
    "  -p PRESET  xdcam-hd  (default) one OP1a file (MPEG-2 video and sound; numbers 32-40,\n"
    "                       0x10100-0x10105, 0x10110-0x10116)\n"
    "             p2        P2 DVCPRO, one OP-Atom file per stream (DV video and sound;\n"
    "                       numbers 100, 0x11000, 0x11001)\n"
    "  -o OUTPUT  an MXF file: one for xdcam-hd; for p2 one per stream, in input order\n"
    "             (a WAV file gives one stream per channel)\n"
    "  -n CLIP    P2 clip name: 1 to 6 ASCII characters (XDCAM HD files hold none)\n"
    "  -y         overwrite outputs that exist (refused otherwise)\n"
    "  -q         no progress (warnings and errors still show)\n"
    "  -h, --help this text;  --version  the program's and library's versions\n"
    "inputs: DV or MPEG-2 video elementary streams, AES3 streams, WAV files;\n"
    "  - is standard input, streamed: DV, MPEG-2 video or AES3 (not WAV, whose reader seeks)\n"
    "outputs are files: MXF output needs seeking, so -o - is refused\n"
    "frames are counted from 1 in every message\n"
    "exit status: 0 done; 1 refused or failed; 130 (Ctrl-C, SIGINT) or 143 (SIGTERM): stopped,\n"
    "  the outputs complete and holding the whole edit units written before the stop\n"
    "  (a stop waits for a silent input's next data, but ends standard input at once; a second\n"
    "  Ctrl-C or SIGTERM ends the program at once, leaving the outputs unfinished)\n";

// The presets the library runs: by name, or by number in these ranges.
struct PresetRange {
  const char* name;
  int first, last;
};

const PresetRange kPresets[] = {
    {"xdcam-hd", 32, 40}, {"xdcam-hd", 0x10100, 0x10105}, {"xdcam-hd", 0x10110, 0x10116},
    {"p2", 100, 100},     {"p2", 0x11000, 0x11001},
};

bool is_p2(int preset) {
  for (const PresetRange& range : kPresets)
    if (preset >= range.first && preset <= range.last) return std::strcmp(range.name, "p2") == 0;
  return false;
}

int parse_preset(const std::string& text) {
  for (const PresetRange& range : kPresets)
    if (text == range.name) return range.first;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (!text.empty() && *end == '\0' && errno == 0)
    for (const PresetRange& range : kPresets)
      if (value >= range.first && value <= range.last) return static_cast<int>(value);
  throw tools::Refusal{"unknown preset '" + text + "' (xdcam-hd or p2; see --help for the numbers)"};
}

// How many streams an input gives a P2 job: one per channel of a WAV file
// or a planar AES3 stream, else one; nothing when that is not known before
// the library reads it (standard input, a named pipe or a device, a WAV
// file whose header is damaged).
std::optional<int> streams_of(const std::string& path) {
  // Standard input may hold a WAV file, refused once its first bytes come.
  if (tools::is_standard_stream(path) || !is_regular_file(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  uint8_t head[6] = {};
  if (!file.read(reinterpret_cast<char*>(head), sizeof(head))) return 1;
  if (std::memcmp(head, "AES3", 4) == 0) return head[4] == 12 ? (head[5] & 7) + 1 : 1;
  // A big-endian WAV header: the library says whether it takes it.
  if (std::memcmp(head, "RIFX", 4) == 0) return std::nullopt;
  if (!starts_as_wav(path)) return 1;
  const std::optional<WavFormat> wav = read_wav_format(path);
  if (!wav) return std::nullopt;
  return static_cast<int>(wav->channels);
}

// A P2 clip name is stored as ASCII characters, at most six of them.
void check_clip_name(const std::string& name) {
  // Characters, not bytes: a UTF-8 character has one byte that does not
  // continue another.
  const auto characters = std::count_if(
      name.begin(), name.end(), [](char byte) { return (static_cast<uint8_t>(byte) & 0xC0) != 0x80; });
  if (characters == 0 || static_cast<size_t>(characters) > kLongestClipName)
    throw tools::Refusal{"clip name '" + name + "' has " + std::to_string(characters) +
                         (characters == 1 ? " character" : " characters") + "; a clip name has 1 to " +
                         std::to_string(kLongestClipName)};
  if (std::any_of(name.begin(), name.end(), [](char byte) { return static_cast<uint8_t>(byte) >= 0x80; }))
    throw tools::Refusal{"clip name '" + name +
                         "' has a character that is not ASCII: a P2 clip name is stored as ASCII characters"};
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-q") {
      options.quiet = true;
      continue;
    }
    if (argument == "-y") {
      options.overwrite = true;
      continue;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      options.inputs.push_back(argument);
      continue;
    }
    if (argument != "-p" && argument != "-o" && argument != "-n")
      throw tools::Refusal{"unknown option '" + argument + "' (see --help)"};
    if (i + 1 >= argc) throw tools::Refusal{argument + " needs a value"};
    const std::string value = argv[++i];
    if (argument == "-o") {
      options.outputs.push_back(value);
    } else if (argument == "-p") {
      if (options.preset_given) throw tools::Refusal{"-p is given twice"};
      options.preset = parse_preset(value);
      options.preset_given = true;
    } else {
      if (!options.clip_name.empty()) throw tools::Refusal{"-n is given twice"};
      check_clip_name(value);
      options.clip_name = value;
    }
  }
  return options;
}

// Refuses a job whose outputs would not be what was asked, before any work.
void check_job(const Options& options) {
  if (options.inputs.empty()) throw tools::Refusal{"no input file"};
  if (options.outputs.empty()) throw tools::Refusal{"no output (-o FILE)"};
  if (std::count_if(options.inputs.begin(), options.inputs.end(), tools::is_standard_stream) > 1)
    throw tools::Refusal{"standard input (-) is given as an input twice"};
  for (const std::string& input : options.inputs) tools::check_input(input);
  for (const std::string& output : options.outputs) {
    if (tools::is_standard_stream(output))
      throw tools::Refusal{
          "MXF output needs a file, not standard output: its header is completed when the job ends, which "
          "needs seeking"};
    if (std::count(options.outputs.begin(), options.outputs.end(), output) > 1)
      throw tools::Refusal{output + " is given as an output twice"};
    tools::check_output(output, options.overwrite, options.inputs);
  }
  if (!is_p2(options.preset)) {
    if (!options.clip_name.empty())
      throw tools::Refusal{"-n names a P2 clip; an XDCAM HD file holds no clip name"};
    if (options.outputs.size() > 1)
      throw tools::Refusal{"xdcam-hd writes one file: " + std::to_string(options.outputs.size()) +
                           " outputs given"};
    return;
  }
  int streams = 0;
  for (const std::string& input : options.inputs) {
    const std::optional<int> count = streams_of(input);
    // Unknown here: the library counts them as it reads.
    if (!count) return;
    streams += *count;
  }
  if (static_cast<int>(options.outputs.size()) > streams)
    throw tools::Refusal{"p2 writes one file per stream: the inputs hold " +
                         tools::count_of(streams, "stream") + ", " + std::to_string(options.outputs.size()) +
                         " outputs given"};
}

// An output the job had no stream for is not made: the inputs, read, held
// fewer streams than outputs were given.
bool every_output_written(const Options& options) {
  bool written = true;
  for (const std::string& output : options.outputs) {
    if (access(output.c_str(), F_OK) == 0) continue;
    std::fprintf(stderr, "selvit-mux: %s was not written: the inputs hold fewer streams than outputs given\n",
                 output.c_str());
    written = false;
  }
  return written;
}

// "v.mxf (12.3 MB) holds 650 frames (0:26.0), a1.mxf (...) holds ..." for
// the outputs written, as their headers state it; empty when none was.
std::string files_held(const Options& options) {
  std::string held;
  for (const std::string& output : options.outputs) {
    struct stat info {};
    if (stat(output.c_str(), &info) != 0) continue;
    char size[64];
    std::snprintf(size, sizeof(size), " (%.1f MB)", static_cast<double>(info.st_size) / 1e6);
    const std::optional<tools::MxfDuration> duration = tools::read_mxf_duration(output);
    held += (held.empty() ? "" : ", ") + output + size +
            (duration ? " holds " + tools::describe_duration(*duration) : " states no duration");
  }
  return held;
}

// The pictures of the first output that holds any, as its header states them.
std::optional<tools::MxfDuration> video_held(const Options& options) {
  for (const std::string& output : options.outputs)
    if (const std::optional<tools::MxfDuration> duration = tools::read_mxf_duration(output);
        duration && duration->picture)
      return duration;
  return std::nullopt;
}

// Why a stopped XDCAM HD file holds fewer frames than were read for sure:
// its pictures end where their display order is complete.
std::string display_order_note(const Options& options, uint64_t frames_held, std::optional<uint64_t> frames_read) {
  if (is_p2(options.preset) || !frames_read || frames_held == 0 || frames_held >= *frames_read) return "";
  return "; the file ends at the last picture that completes the display order: the frames read after it are "
         "not in it";
}

// What a stopped or failed job left: what was read, and what each file
// holds; a completed one says what its files hold unless quiet.
void report_end(const Options& options, Session& session, int result) {
  // A quiet job that completed says nothing: its files are not read.
  if (result == 0 && tools::stop_signal() == 0 && options.quiet) return;
  const std::string held = files_held(options);
  std::optional<uint64_t> frames_read;
  if (tools::stop_signal() != 0) {
    const std::string read = session.read_text(&frames_read);
    std::fprintf(stderr, "selvit-mux: stopped by %s%s: %s%s\n", tools::stop_signal_name(), read.c_str(),
                 held.empty() ? "no file was written" : held.c_str(),
                 display_order_note(options, session.frames_held, frames_read).c_str());
  } else if (result != 0 && !held.empty()) {
    std::fprintf(stderr, "selvit-mux: the job failed%s: %s\n", session.read_text(&frames_read).c_str(),
                 held.c_str());
  } else if (result == 0 && !held.empty()) {
    std::fprintf(stderr, "selvit-mux: %s\n", held.c_str());
  }
}

int run(const Options& options) {
  std::optional<StandardInputRelay> standard_input;
  if (std::any_of(options.inputs.begin(), options.inputs.end(), tools::is_standard_stream))
    standard_input.emplace(!options.quiet);
  Session session(options.quiet);
  g_session = &session;
  session.inputs = &options.inputs;
  for (const std::string& input : options.inputs) {
    if (tools::is_standard_stream(input)) session.relayed_video = standard_input->frames();
    if (!is_regular_file(input)) {
      session.sizes_known = false;
      session.measured.push_back(std::nullopt);
      continue;
    }
    session.measured.push_back(session.meter.add(input));
    // The speed against real time is for the progress line alone.
    if (!options.quiet) session.media_seconds = std::max(session.media_seconds, wav_seconds(input));
  }
  mxf_m_settings settings;
  const char* name = mxfMuxDefaults(&settings, options.preset);
  if (!options.clip_name.empty()) settings.clip_name = options.clip_name.c_str();
  if (!options.quiet) std::fprintf(stderr, "%s\n", name);
  mxf_mux_handle* handle = mxfMuxNew(lookup, &settings);
  if (handle == nullptr) return 1;
  int result = 0;
  for (const std::string& input : options.inputs) {
    if (result != 0) continue;
    if (!tools::is_standard_stream(input)) {
      result = mxfMuxAddInputFile(handle, 0, input.c_str());
      continue;
    }
    result = mxfMuxAddInputFile(handle, 0, StandardInputRelay::kName);
    standard_input->release();
  }
  for (const std::string& output : options.outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (result == 0) result = mxfMux(handle);
  // How far the inputs were read, while the library still holds them open.
  session.meter.fraction();
  // An unfinished job leaves its files unpatched.
  if (mxfMuxDone(handle, result) != 0) result = 1;
  if (standard_input && result == 0) standard_input->finish();
  mxfMuxFree(handle);
  // A completed job's last line gives the frames its file holds (a quiet
  // one shows no line, so it reads no file); a stopped or failed one's
  // figures count at least the frames its file holds.
  const bool completed = result == 0 && tools::stop_signal() == 0;
  if (!completed || !options.quiet) {
    const std::optional<tools::MxfDuration> video = video_held(options);
    if (completed) session.held_video = video;
    if (!completed && video) session.frames_held = static_cast<uint64_t>(std::max<int64_t>(0, video->units));
  }
  session.show_progress(true);
  session.line.finish();
  report_end(options, session, result);
  if (result == 0 && !every_output_written(options)) result = 1;
  g_session = nullptr;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = tools::answer_help_or_version(argc, argv, kHelp, "selvit-mux", "Selvit", SELVIT_LIBRARY_VERSION))
    return *answered;
  // Before anything else: a signal that comes while the inputs are checked
  // or opened is a stop, not the default end.
  tools::catch_stop_signals("selvit-mux",
                            "stopping: the files are completed with the whole edit units read, at the "
                            "input's next data or its end");
  try {
    const Options options = parse_arguments(argc, argv);
    tools::abandon_notice(options.outputs);
    check_job(options);
    const int result = run(options);
    if (tools::stop_signal() != 0) return tools::stop_exit_code();
    return result == 0 ? 0 : 1;
  } catch (const tools::Refusal& refusal) {
    std::fprintf(stderr, "selvit-mux: %s\n", refusal.text.c_str());
    return 1;
  }
}
