// Helpers shared by the test programs: corpus and scratch paths, running
// outside reference tools, whole-file access.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output only
};

// Path of a file of the generated corpus (see scripts/fixtures).
std::string corpus_path(const std::string& relative);

// Path of a file in the source tree.
std::string source_path(const std::string& relative);

// A fresh, empty folder under the build tree for the running test.
std::string scratch_dir();

// Runs a shell command and collects its standard output.
CommandResult run_command(const std::string& command);

// True when the named program is on PATH.
bool have_tool(const std::string& name);

// mxf2raw, the strict outside MXF reader that the test build makes; empty
// when it could not be built.
std::string mxf2raw_path();

// Expects mxf2raw to accept the MXF file read whole (--check-complete
// --check-end --read-ess); where mxf2raw was not built the check is skipped
// with a message.
void expect_mxf2raw_accepts(const std::string& file);

// The duration the MXF file's header gives, by mxf2raw (the first it
// shows, the clip's); -1 when mxf2raw cannot read the header.
long mxf2raw_duration(const std::string& file);

// ffprobe's count of the pictures in a file's body, packets without bytes
// (an empty clip-wrapped essence) not counted.
long ffprobe_pictures(const std::string& file);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Quotes a string for a POSIX shell.
std::string shell_quote(const std::string& text);

}  // namespace test
