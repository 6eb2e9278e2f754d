/*
 * Checks the files and numbers given on a command line and words counts and versions. The checks
 * throw Refusal at the first problem and return normally otherwise; they query files by path and
 * open none. Help and version requests are printed here, and the caller gets the exit code to end
 * with.
 */
#include "tools/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools {

void check_input(const std::string& path) {
  if (is_standard_stream(path)) return;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw Refusal{path + ": " + std::strerror(errno)};
  if (S_ISDIR(info.st_mode)) throw Refusal{path + ": is a folder"};
  // Asked, not opened: a named pipe or a process substitution is read once,
  // by whoever reads the stream.
  if (access(path.c_str(), R_OK) != 0) throw Refusal{path + ": " + std::strerror(errno)};
}

void check_output(const std::string& path, bool overwrite, const std::vector<std::string>& inputs) {
  if (is_standard_stream(path)) return;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw Refusal{path + ": is a folder"};
    // Equal device and inode numbers mean the same file, so a link or another spelling of the path
    // is caught too. This comes before the overwrite test, so -y does not permit it.
    for (const std::string& input : inputs) {
      struct stat input_info {};
      if (stat(input.c_str(), &input_info) == 0 && input_info.st_dev == info.st_dev &&
          input_info.st_ino == info.st_ino)
        throw Refusal{path + " is also an input"};
    }
    if (!overwrite) throw Refusal{path + " exists (-y overwrites it)"};
    return;
  }
  const size_t slash = path.rfind('/');
  // out.dv gives ".", /out.dv gives "/" and a/b/out.dv gives "a/b".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &info) != 0) throw Refusal{path + ": the folder " + folder + " does not exist"};
  if (!S_ISDIR(info.st_mode)) throw Refusal{path + ": " + folder + " is not a folder"};
}

int parse_number(const std::string& option, const std::string& text, int low, int high) {
  char* end = nullptr;
  // strtol reports overflow through errno and never clears it, so an older error would be taken
  // for its own.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // end stops at the x of "8x", but for an empty text it is already at the terminator, hence the
  // separate test. The range is checked as long, so the cast below loses nothing.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw Refusal{option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not '" + text + "'"};
  return static_cast<int>(value);
}

std::string count_of(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a longer tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string version_text(const char* program, const char* library, const char* library_version) {
  return std::string(program) + " " + TOOLS_VERSION + " (" + library + " library " + library_version + ")";
}

std::optional<int> answer_help_or_version(int argc, char** argv, const char* help, const char* program,
                                          const char* library, const char* library_version) {
  // The first match wins, even where it stands as the value of another option.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fputs(help, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::puts(version_text(program, library, library_version).c_str());
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace tools
