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

}  // namespace tools_test
