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
// share of the input read, the time taken and the speed against real time
// (known when a WAV input gives the duration).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "selvit/selvit.h"
#include "tools/progress_line.h"

namespace {

// How far the library has read its input files. The library reads them
// itself, so the share read is taken from the read position of every
// descriptor the process holds on them (/proc/self/fdinfo).
class InputMeter {
 public:
  void add(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return;
    inputs_.push_back({info.st_dev, info.st_ino, static_cast<uint64_t>(info.st_size), 0});
    total_ += static_cast<uint64_t>(info.st_size);
  }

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

// Seconds of sound in a WAV file (0 when it is not one): the data chunk's
// size over the byte rate of its format chunk.
double wav_seconds(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  uint8_t header[12];
  if (!file.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return 0.0;
  uint32_t byte_rate = 0;
  uint8_t chunk[8];
  while (file.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = read_le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) return byte_rate == 0 ? 0.0 : static_cast<double>(size) / byte_rate;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 12) {
      uint8_t format[12];
      if (!file.read(reinterpret_cast<char*>(format), 12)) return 0.0;
      byte_rate = read_le32(format + 8);
      file.seekg(size - 12 + (size & 1), std::ios::cur);
    } else {
      file.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return 0.0;
}

// One job's rendering of the library's messages.
struct Session {
  tools::ProgressLine line;
  InputMeter meter;
  double media_seconds = 0.0;  // of the longest WAV input; 0: speed unknown
  std::string last_progress;

  explicit Session(bool quiet) : line(quiet) {}

  // "<library text> | 45% of input | 0:03.2 | 8.3x real time"
  void show_progress(bool final) {
    // Measuring reads /proc for every descriptor: only for a line that shows.
    if (last_progress.empty() || !line.due(final)) return;
    const double fraction = meter.fraction();
    const double elapsed = line.elapsed_seconds();
    char stats[96];
    int length = std::snprintf(stats, sizeof(stats), " | %3.0f%% of input | %s", fraction * 100.0,
                               tools::format_duration(elapsed).c_str());
    if (media_seconds > 0.0 && elapsed > 0.0 && length > 0)
      std::snprintf(stats + length, sizeof(stats) - static_cast<size_t>(length), " | %.1fx real time",
                    fraction * media_seconds / elapsed);
    line.update(last_progress + stats, final);
  }
};

Session* g_session = nullptr;

std::string format_message(const char* format, std::va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  return text;
}

void print_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  g_session->line.message("selvit-mux: " + format_message(format, args));
  va_end(args);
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

void* lookup(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(print_error);
  if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(print_warning);
  if (std::strcmp(name, "prg_printf") == 0) return reinterpret_cast<void*>(print_progress);
  return nullptr;
}

struct Options {
  int preset = 32;
  bool quiet = false;
  std::string clip_name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

void usage() {
  std::fputs(
      "usage: selvit-mux -p PRESET [-n CLIP] [-q] -o OUTPUT [-o OUTPUT ...] INPUT [INPUT ...]\n"
      "  -p PRESET  xdcam-hd (one OP1a file), p2 (one OP-Atom file per stream),\n"
      "             or a preset number\n"
      "  -n CLIP    P2 clip name (up to 6 characters)\n"
      "  -q         no progress (warnings and errors still show)\n"
      "inputs: DV or MPEG-2 video elementary streams, WAV files\n",
      stderr);
}

bool parse_preset(const char* text, int* preset) {
  if (std::strcmp(text, "xdcam-hd") == 0) {
    *preset = 32;
  } else if (std::strcmp(text, "p2") == 0) {
    *preset = 100;
  } else {
    char* end = nullptr;
    long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0') return false;
    *preset = static_cast<int>(value);
  }
  return true;
}

bool parse_arguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "-p" && has_value) {
      if (!parse_preset(argv[++i], &options->preset)) return false;
    } else if (argument == "-o" && has_value) {
      options->outputs.emplace_back(argv[++i]);
    } else if (argument == "-n" && has_value) {
      options->clip_name = argv[++i];
    } else if (argument == "-q") {
      options->quiet = true;
    } else if (!argument.empty() && argument[0] == '-') {
      return false;
    } else {
      options->inputs.push_back(argument);
    }
  }
  return !options->inputs.empty() && !options->outputs.empty();
}

int run(const Options& options) {
  Session session(options.quiet);
  g_session = &session;
  for (const std::string& input : options.inputs) {
    session.meter.add(input);
    session.media_seconds = std::max(session.media_seconds, wav_seconds(input));
  }
  mxf_m_settings settings;
  const char* name = mxfMuxDefaults(&settings, options.preset);
  if (!options.clip_name.empty()) settings.clip_name = options.clip_name.c_str();
  if (!options.quiet) std::fprintf(stderr, "%s\n", name);
  mxf_mux_handle* handle = mxfMuxNew(lookup, &settings);
  if (handle == nullptr) return 1;
  int result = 0;
  for (const std::string& input : options.inputs)
    if (result == 0) result = mxfMuxAddInputFile(handle, 0, input.c_str());
  for (const std::string& output : options.outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (result == 0) result = mxfMux(handle);
  session.show_progress(true);
  // An unfinished job leaves its files unpatched.
  if (mxfMuxDone(handle, result) != 0) result = 1;
  mxfMuxFree(handle);
  session.line.finish();
  g_session = nullptr;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_arguments(argc, argv, &options)) {
    usage();
    return 2;
  }
  return run(options) == 0 ? 0 : 1;
}
