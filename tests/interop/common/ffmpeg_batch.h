// Asking ffmpeg many things with one process start: starting it costs far
// more than the work the interop tests ask of it, so a test gathers what it
// asks of ffmpeg into one run of several inputs and outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace test {

// One ffmpeg run: inputs are numbered from 0 in the order they are added.
class FfmpegBatch {
 public:
  // Input options (e.g. "-f lavfi") go before the input's -i.
  int input(const std::string& source, const std::string& options = "") {
    inputs_ += " " + options + " -i " + shell_quote(source);
    return input_count_++;
  }

  // Output options (maps, filters, codecs, format) go before its file.
  void output(const std::string& options, const std::string& file) {
    outputs_ += " " + options + " " + shell_quote(file);
  }

  // Copies the input's streams `map` (e.g. "v", "a:1") as they are stored
  // into a file of that raw format; returns the file's path.
  std::string copy(int input, const std::string& map, const std::string& format, const std::string& file) {
    output("-map " + std::to_string(input) + ":" + map + " -c copy -f " + format, file);
    return file;
  }

  // Writes the video of the input to `file` with the output options before
  // it (e.g. "-f rawvideo -pix_fmt yuv420p").
  void video_output(int input, const std::string& options, const std::string& file) {
    output("-map " + std::to_string(input) + ":v " + options, file);
  }

  // Writes every stream of the input to `file` (e.g. "-f null" to "-").
  void every_stream_output(int input, const std::string& options, const std::string& file) {
    output("-map " + std::to_string(input) + " " + options, file);
  }

  // Decodes every stream of the input: run() then expects ffmpeg to say nothing.
  void decode(int input) {
    outputs_ += " -map " + std::to_string(input) + " -f null -";
    silent_ = true;
  }

  // Channel k of the (WAV) input, decoded alone by a pan filter, into
  // dir/channel<k>.raw; returns the files' paths.
  std::vector<std::string> channels(int input, int channels, int bytes_per_sample, const std::string& dir) {
    const std::string format = bytes_per_sample == 2 ? "s16le" : "s24le";
    std::vector<std::string> files;
    for (int k = 0; k < channels; ++k) {
      files.push_back(dir + "/channel" + std::to_string(k) + ".raw");
      output("-map " + std::to_string(input) + ":a -af 'pan=mono|c0=c" + std::to_string(k) + "' -c:a pcm_" +
                 format + " -f " + format,
             files.back());
    }
    return files;
  }

  std::string command() const { return "ffmpeg -nostdin -v error -y" + inputs_ + outputs_; }

  // Runs ffmpeg once for every output; expects it to succeed, and to say
  // nothing when it decoded an input to check it. Returns whether it did.
  bool run() const {
    const CommandResult result = run_command(command() + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << command() << "\n" << result.output;
    if (silent_) {
      EXPECT_EQ(result.output, "") << command();
    }
    return result.exit_code == 0 && (!silent_ || result.output.empty());
  }

 private:
  std::string inputs_;
  std::string outputs_;
  int input_count_ = 0;
  bool silent_ = false;
};

// What ffmpeg wrote to an output file, as text to split its decodes from.
inline std::string read_output(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace test
