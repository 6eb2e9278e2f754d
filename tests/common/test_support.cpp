/*
 * Gives the test programs their paths, a way to run shell commands, and whole-file reads and
 * writes. Commands go through run_command, which hands back exit code and standard output; the
 * probes for PATH tools, mxf2raw and ffprobe build their command lines with shell_quote and judge
 * the result by that code or by parsing the text. The tool lookup keeps its answers in a
 * mutex-guarded map that lasts for the process.
 */
#include "tests/common/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace test {

std::string corpus_path(const std::string& relative) {
  return std::string(TEST_CORPUS_DIR) + "/" + relative;
}

std::string source_path(const std::string& relative) {
  return std::string(TEST_SOURCE_DIR) + "/" + relative;
}

std::string scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  // Names of parameterized tests contain slashes, which would nest folders: Suite/Case.Name/0
  // becomes Suite_Case.Name_0.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir = std::filesystem::path(TEST_BINARY_DIR) / "scratch" / name;
  // A second call within the same test empties the folder again, so call once and keep the path.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = pclose(pipe);
  // A shell ended by a signal has no exit status and gives -1, the same value as a pipe that did
  // not open.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_tool(const std::string& name) {
  // Asked before most checks; starting a shell each time is a large share of
  // what the interop tests cost on a loaded machine.
  static std::mutex guard;
  static std::map<std::string, bool> found;
  // Held while the command runs too, so threads asking for one tool at the same time start a
  // single shell.
  const std::lock_guard lock(guard);
  const auto known = found.find(name);
  if (known != found.end()) return known->second;
  const bool present = run_command("command -v " + shell_quote(name) + " >/dev/null 2>&1").exit_code == 0;
  found.emplace(name, present);
  return present;
}

std::string mxf2raw_path() {
  return std::filesystem::exists(TEST_MXF2RAW) ? TEST_MXF2RAW : "";
}

void expect_mxf2raw_accepts(const std::string& file) {
  if (mxf2raw_path().empty()) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "mxf2raw not built: MXF files are not checked with it\n");
    told = true;
    return;
  }
  // The order of the redirections matters: standard error goes to the pipe first, then standard
  // output is dropped, so the failure message shows the errors.
  const CommandResult result = run_command(shell_quote(mxf2raw_path()) +
                                           " --check-complete --check-end --read-ess " + shell_quote(file) +
                                           " 2>&1 >/dev/null");
  EXPECT_EQ(result.exit_code, 0) << file << ": " << result.output;
}

long mxf2raw_duration(const std::string& file) {
  const std::string info =
      run_command(shell_quote(mxf2raw_path()) + " -i " + shell_quote(file) + " 2>/dev/null").output;
  const size_t at = info.find("duration");
  // A missing "duration" passes npos on, so either missing text ends in -1; the 7 below is the
  // length of "count='".
  const size_t count = at == std::string::npos ? at : info.find("count='", at);
  return count == std::string::npos ? -1 : std::stol(info.substr(count + 7));
}

long ffprobe_pictures(const std::string& file) {
  const std::string sizes =
      run_command("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + shell_quote(file))
          .output;
  long pictures = 0;
  for (size_t at = 0, end; (end = sizes.find('\n', at)) != std::string::npos; at = end + 1)
    if (std::stol(sizes.substr(at, end - at)) > 0) ++pictures;
  return pictures;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // reopens them: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace test
