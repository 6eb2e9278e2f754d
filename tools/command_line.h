// What the sample hosts check on their command lines before any work: the
// operands' files, numbers in range, and the texts of --version and errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Thrown for a request the program refuses; the text names the problem.
struct Refusal {
  std::string text;
};

// "-" stands for standard input or output.
inline bool is_standard_stream(const std::string& path) {
  return path == "-";
}

// Refuses an input that cannot be opened for reading, saying why.
void check_input(const std::string& path);

// Refuses an output that exists (unless overwrite) or whose folder does not,
// and one that is one of the inputs: writing it would destroy what is read.
void check_output(const std::string& path, bool overwrite, const std::vector<std::string>& inputs);

// The whole number text names, refused unless it is from low to high.
int parse_number(const std::string& option, const std::string& text, int low, int high);

// "1 frame", "2 frames": a count with its noun.
std::string count_of(uint64_t count, const std::string& noun);

bool ends_with(const std::string& text, const std::string& tail);

// "korvan-dv 7.5.0 (Korvan library 7.3.0)"
std::string version_text(const char* program, const char* library, const char* library_version);

// -h/--help or --version anywhere on the command line is answered on
// standard output before anything else is checked: the exit code, or
// nothing when neither was asked for.
std::optional<int> answer_help_or_version(int argc, char** argv, const char* help, const char* program,
                                          const char* library, const char* library_version);

}  // namespace tools
