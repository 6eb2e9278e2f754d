// An installation of the build tree into a scratch prefix, as a user makes it.
#pragma once

#include <string>
#include <vector>

namespace test {

// Runs `cmake --install` of this build tree into `prefix` (under DESTDIR
// when `destdir` is not empty). Returns cmake's output; fails the test on error.
std::string install_sdk(const std::string& prefix, const std::string& destdir = "");

// Every file and symbolic link under `folder`, sorted.
std::vector<std::string> files_under(const std::string& folder);

// The lines of `text`, sorted.
std::vector<std::string> sorted_lines(const std::string& text);

}  // namespace test
