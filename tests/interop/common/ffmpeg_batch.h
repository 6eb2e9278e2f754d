// Asking ffmpeg and ffprobe many things with few process starts: starting
// either costs far more than the work the interop tests ask of it, so a test
// gathers what it asks of ffmpeg into one run of several inputs and outputs,
// and reads every entry it needs of a file from one ffprobe run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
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

// A top-level section of ffprobe's output (STREAM, FORMAT, PACKET, FRAME...)
// with its entries; tags keep ffprobe's "TAG:" in front of their names.
struct ProbeSection {
  std::string kind;
  std::map<std::string, std::string> entries;

  const std::string& operator[](const std::string& key) const {
    static const std::string missing;
    const auto found = entries.find(key);
    return found == entries.end() ? missing : found->second;
  }
};

// Every section ffprobe prints for `args` (options and the file), in its
// order; sections nested in others (side data) are left out.
inline std::vector<ProbeSection> ffprobe_sections(const std::string& args) {
  const std::string command = "ffprobe -v error " + args + " -of default";
  const CommandResult result = run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command;
  std::vector<ProbeSection> sections;
  int depth = 0;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const bool closing = line[1] == '/';
      if (!closing && depth++ == 0) sections.push_back({line.substr(1, line.size() - 2), {}});
      if (closing) --depth;
      continue;
    }
    const size_t eq = line.find('=');
    if (depth == 1 && eq != std::string::npos)
      sections.back().entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return sections;
}

// The sections of one kind.
inline std::vector<ProbeSection> sections_of(const std::vector<ProbeSection>& sections,
                                             const std::string& kind) {
  std::vector<ProbeSection> found;
  for (const ProbeSection& section : sections)
    if (section.kind == kind) found.push_back(section);
  return found;
}

// The streams, packets or frames of one codec type (asked as codec_type).
inline std::vector<ProbeSection> of_codec_type(const std::vector<ProbeSection>& sections,
                                               const std::string& codec_type) {
  std::vector<ProbeSection> found;
  for (const ProbeSection& section : sections)
    if (section["codec_type"] == codec_type) found.push_back(section);
  return found;
}

// ffprobe's sections of one file, by kind.
struct ProbedFile {
  std::vector<ProbeSection> streams;
  std::vector<ProbeSection> packets;
  std::vector<ProbeSection> frames;
  ProbeSection format;
};

// ffprobe's reading of the file for `options` (-show_entries and the like),
// every entry asked in one run.
inline ProbedFile probe_file(const std::string& file, const std::string& options) {
  const std::vector<ProbeSection> sections = ffprobe_sections(options + " " + shell_quote(file));
  const std::vector<ProbeSection> format = sections_of(sections, "FORMAT");
  return {sections_of(sections, "STREAM"), sections_of(sections, "PACKET"), sections_of(sections, "FRAME"),
          format.empty() ? ProbeSection{} : format.front()};
}

// Expects each entry of the section to hold exactly its value.
inline void expect_entries(const ProbeSection& section,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, value] : entries) EXPECT_EQ(section[key], value) << key;
}

}  // namespace test
