// What the sample host tests share: quoting for their command lines and the
// outside tools they check the hosts' output with.
#pragma once

#include <regex>
#include <string>

#include "tests/common/test_support.h"

namespace tools_test {

inline std::string q(const std::string& text) {
  return test::shell_quote(text);
}

inline bool have_ffmpeg() {
  return test::have_tool("ffmpeg") && test::have_tool("ffprobe");
}

// The video frames a stopped or failed selvit-mux job read and what its file
// holds, from its closing line ("... 675 of ~1500 frames (0:27.0) read:
// v.mxf (12.3 MB) holds 650 frames (0:26.0)"); -1 where the line has none.
struct ReadAndHeld {
  long read = -1, held = -1;
};

inline ReadAndHeld read_and_held(const std::string& output) {
  static const std::regex kClosing(
      R"(selvit-mux: (?:stopped by SIG[A-Z]+|the job failed).*?[ ,]~?(\d+)(?: of ~?\d+)? frames? \([^)]*\) read: )"
      R"([^\n]* holds (\d+) frames? )");
  std::smatch match;
  if (!std::regex_search(output, match, kClosing)) return {};
  return {std::stol(match[1]), std::stol(match[2])};
}

}  // namespace tools_test
