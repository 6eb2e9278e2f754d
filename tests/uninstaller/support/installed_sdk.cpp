/*
 * Helpers that install the build tree through cmake and turn a folder or a text into a sorted
 * list, so that two lists compare equal whatever order they were produced in.
 */
#include "tests/uninstaller/support/installed_sdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/common/test_support.h"

namespace test {

std::string install_sdk(const std::string& prefix, const std::string& destdir) {
  // Standing before the command word, the assignment sets DESTDIR for this one cmake run.
  const std::string env = destdir.empty() ? "" : "DESTDIR=" + shell_quote(destdir) + " ";
  const auto result = run_command(env + "cmake --install " + shell_quote(TEST_BINARY_DIR) + " --prefix " +
                                  shell_quote(prefix) + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

std::vector<std::string> files_under(const std::string& folder) {
  std::vector<std::string> files;
  // The iterator below throws on a missing folder, so a missing one counts as empty.
  if (!std::filesystem::exists(folder)) return files;
  // is_directory follows links, so a link to a folder is listed only through the second test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory() || entry.is_symlink()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace test
