// Inputs made at test time by outside tools, and reading of their reports.
#pragma once

#include <string>
#include <vector>

namespace test_parsing {

// Runs "ffmpeg <arguments> -fflags +bitexact <dir>/<name>" and returns the
// output path, or an empty string when ffmpeg failed.
std::string MakeClip(const std::string& dir, const std::string& name,
                     const std::string& arguments);

// One "key=value" record per ffprobe section (as -of compact=p=0:nk=0 prints).
struct ProbeRecord {
  std::string Get(const std::string& key) const;
  std::vector<std::pair<std::string, std::string>> fields;
};
std::vector<ProbeRecord> Probe(const std::string& path, const std::string& arguments);

}  // namespace test_parsing
