// One ffmpeg start for work that would otherwise take one start per file:
// several inputs, each written to its own outputs with the options a
// command of its own would have given. Each output maps streams of one
// input, so no output picks a stream of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace interop {

class FfmpegBatch {
 public:
  // Reads `path` with the input options before it (e.g. "-f dv -lowres 1");
  // returns the input's index for add_video_output.
  size_t add_input(const std::string& options, const std::string& path) {
    inputs_ += " " + options + " -i " + test::shell_quote(path);
    return input_count_++;
  }

  // Writes the video of input `input` to `path` with the output options
  // before it (e.g. "-f rawvideo -pix_fmt yuv420p").
  void add_video_output(size_t input, const std::string& options, const std::string& path) {
    add_output(std::to_string(input) + ":v", options, path);
  }

  // Writes every stream of input `input` to `path` (e.g. "-f null" to "-"
  // to decode them all).
  void add_output_of_every_stream(size_t input, const std::string& options, const std::string& path) {
    add_output(std::to_string(input), options, path);
  }

  std::string command() const { return "ffmpeg -nostdin -v error -y" + inputs_ + outputs_; }

  // True when ffmpeg wrote every output.
  bool run() const { return test::run_command(command()).exit_code == 0; }

 private:
  void add_output(const std::string& streams, const std::string& options, const std::string& path) {
    outputs_ += " -map " + streams + " " + options + " " + test::shell_quote(path);
  }

  std::string inputs_, outputs_;
  size_t input_count_ = 0;
};

// What ffmpeg wrote to an output file, as the text its decodes are split from.
inline std::string read_output(const std::string& path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace interop
