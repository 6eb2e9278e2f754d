// selvit-mux: runs one multiplexing job from the command line through the
// library's public C API.
//
//   selvit-mux -p xdcam-hd -o clip.mxf video.m2v audio.wav
//   selvit-mux -p p2 -o video.mxf -o a1.mxf -o a2.mxf video.dv audio.wav
//
// XDCAM HD writes every input into one OP1a file; P2 DVCPRO writes one
// OP-Atom file per stream (a WAV input gives one stream per channel), so it
// needs one output per stream, in input order.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "selvit/selvit.h"

namespace {

bool g_quiet = false;

void print_message(const char* prefix, const char* format, std::va_list args) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void print_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_message("selvit-mux: ", format, args);
  va_end(args);
}

void print_warning(const char* format, ...) {
  if (g_quiet) return;
  std::va_list args;
  va_start(args, format);
  print_message("selvit-mux: warning: ", format, args);
  va_end(args);
}

// Progress is the output count; shown every 100 samples.
void print_progress(int, const char* format, ...) {
  static int calls = 0;
  if (g_quiet || ++calls % 100 != 0) return;
  std::va_list args;
  va_start(args, format);
  std::fputc('\r', stderr);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void* lookup(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(print_error);
  if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(print_warning);
  if (std::strcmp(name, "prg_printf") == 0) return reinterpret_cast<void*>(print_progress);
  return nullptr;
}

struct Options {
  int preset = 32;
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
      "  -q         no progress or warnings\n"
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
      g_quiet = true;
    } else if (!argument.empty() && argument[0] == '-') {
      return false;
    } else {
      options->inputs.push_back(argument);
    }
  }
  return !options->inputs.empty() && !options->outputs.empty();
}

int run(const Options& options) {
  mxf_m_settings settings;
  const char* name = mxfMuxDefaults(&settings, options.preset);
  if (!options.clip_name.empty()) settings.clip_name = options.clip_name.c_str();
  if (!g_quiet) std::fprintf(stderr, "%s\n", name);
  mxf_mux_handle* handle = mxfMuxNew(lookup, &settings);
  if (handle == nullptr) return 1;
  int result = 0;
  for (const std::string& input : options.inputs)
    if (result == 0) result = mxfMuxAddInputFile(handle, 0, input.c_str());
  for (const std::string& output : options.outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (result == 0) result = mxfMux(handle);
  // An unfinished job leaves its files unpatched.
  if (mxfMuxDone(handle, result) != 0) result = 1;
  mxfMuxFree(handle);
  if (!g_quiet) std::fputc('\n', stderr);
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
