// What the sample host tests share: quoting for their command lines and the
// outside tools they check the hosts' output with.
#pragma once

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

// The whole number whose last digit is text[end - 1]; -1 when there is none.
inline long number_ending_at(const std::string& text, size_t end) {
  size_t begin = end;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  return begin == end ? -1 : std::stol(text.substr(begin, end - begin));
}

inline ReadAndHeld read_and_held(const std::string& output) {
  size_t start = output.find("selvit-mux: stopped by ");
  if (start == std::string::npos) start = output.find("selvit-mux: the job failed");
  if (start == std::string::npos) return {};
  const std::string line = output.substr(start, output.find('\n', start) - start);
  const size_t read = line.find(" read: ");
  const size_t holds = line.find(" holds ", read);
  if (read == std::string::npos || holds == std::string::npos) return {};
  // "..., 4 of ~16 frames (0:00.2) read: " or "... after 12 frames (0:00.5) read: "
  std::string figure = line.substr(0, line.rfind(" frame", read));
  if (const size_t of = figure.rfind(" of "); of != std::string::npos && figure.find(',', of) == std::string::npos &&
                                              figure.find("input", of) == std::string::npos)
    figure.erase(of);
  const size_t digits_end = line.find_first_not_of("0123456789", holds + 7);
  return {number_ending_at(figure, figure.size()), number_ending_at(line, digits_end)};
}

}  // namespace tools_test
