// Every entry a test asks ffprobe about one file, from one ffprobe start:
// the compact output keeps each line's section name, so streams, packets,
// frames and the format come back apart. Starting ffprobe costs far more
// than the probing itself.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_support.h"

namespace test {

// One line of ffprobe's output: its entries by key (tags as "tag:<key>").
struct ProbeEntries {
  std::map<std::string, std::string> values;

  // The entry's value; empty when ffprobe did not print it.
  std::string get(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  }
};

// ffprobe's lines by section name ("stream", "packet", "frame", "format"),
// in the order ffprobe printed them.
using ProbeSections = std::map<std::string, std::vector<ProbeEntries>>;

// A line is "<section>|<key>=<value>|...". A section ffprobe opened with no
// entries of its own (e.g. "program|" before a program's streams) leaves its
// name in front: the last name before the first entry is the line's.
inline ProbeSections parse_probe_sections(const std::string& output) {
  ProbeSections sections;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string section;
    ProbeEntries entries;
    for (std::string field; std::getline(fields, field, '|');) {
      const auto equals = field.find('=');
      if (equals != std::string::npos) {
        entries.values[field.substr(0, equals)] = field.substr(equals + 1);
      } else if (entries.values.empty()) {
        section = field;
      }
    }
    if (!section.empty()) sections[section].push_back(std::move(entries));
  }
  return sections;
}

inline CommandResult run_ffprobe(const std::string& path, const std::string& arguments) {
  return run_command("ffprobe -v error " + arguments + " -of compact " + shell_quote(path));
}

// Runs `ffprobe -v error <arguments>` on the file once, e.g. with
// "-show_entries stream=codec_name:packet=pos,size:frame=pict_type".
inline ProbeSections probe_sections(const std::string& path, const std::string& arguments) {
  return parse_probe_sections(run_ffprobe(path, arguments).output);
}

// ffprobe's reading of a file, by section.
struct ProbedFile {
  std::vector<ProbeEntries> streams;
  std::vector<ProbeEntries> packets;
  std::vector<ProbeEntries> frames;
  ProbeEntries format;
};

// As probe_sections, expecting ffprobe to succeed.
inline ProbedFile probe_file(const std::string& path, const std::string& arguments) {
  const CommandResult result = run_ffprobe(path, arguments);
  EXPECT_EQ(result.exit_code, 0) << path << " " << arguments;
  ProbeSections sections = parse_probe_sections(result.output);
  return {std::move(sections["stream"]), std::move(sections["packet"]), std::move(sections["frame"]),
          sections["format"].empty() ? ProbeEntries{} : sections["format"].front()};
}

// The streams, packets or frames of one codec type (asked as codec_type).
inline std::vector<ProbeEntries> of_codec_type(const std::vector<ProbeEntries>& sections,
                                               const std::string& codec_type) {
  std::vector<ProbeEntries> found;
  for (const ProbeEntries& section : sections)
    if (section.get("codec_type") == codec_type) found.push_back(section);
  return found;
}

// Expects each entry to hold exactly its value.
inline void expect_entries(const ProbeEntries& section,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, value] : entries) EXPECT_EQ(section.get(key), value) << key;
}

}  // namespace test
