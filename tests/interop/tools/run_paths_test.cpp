// The run paths of every program and library the build writes, as the
// loader reads them (readelf): no empty entry, which would make the loader
// search the working folder, and the installed `$ORIGIN/../lib` on the
// programs and libraries that are installed, so the build tree finds its
// own libraries as an installation does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuildDir = TEST_BINARY_DIR;

bool is_elf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, sizeof(magic)) && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

// The linked programs and shared libraries under the build folder (not the
// tests' scratch files, nor the outside reader it links to), by their path
// from it.
std::vector<std::string> linked_files() {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(kBuildDir, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(kBuildDir);
    // The tests' scratch files, and the outside reader that CI builds into
    // the build folder with run paths of its own.
    if (it.depth() == 0 && it->is_directory(error) && (relative == "scratch" || relative == "mxf-verifier")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    const bool shared_library = name.find(".so") != std::string::npos;
    const bool program = (it->status(error).permissions() & fs::perms::owner_exec) != fs::perms::none;
    if ((shared_library || program) && is_elf(it->path())) files.push_back(relative.string());
  }
  return files;
}

// A file's run path entries (RUNPATH, or the older RPATH); empty without one.
std::vector<std::string> run_path_of(const std::string& file) {
  const std::string dynamic =
      test::run_command("readelf -d " + tools_test::q((kBuildDir / file).string())).output;
  for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
    const size_t at = dynamic.find(tag);
    if (at == std::string::npos) continue;
    const size_t begin = dynamic.find('[', at) + 1;
    const std::string path = dynamic.substr(begin, dynamic.find(']', begin) - begin);
    std::vector<std::string> entries;
    for (size_t from = 0;; from = path.find(':', from) + 1) {
      entries.push_back(path.substr(from, path.find(':', from) - from));
      if (path.find(':', from) == std::string::npos) break;
    }
    return entries;
  }
  return {};
}

TEST(RunPaths, NoFileTheBuildWritesSearchesTheWorkingFolder) {
  if (!test::have_tool("readelf")) GTEST_SKIP() << "needs readelf";
  std::map<std::string, std::vector<std::string>> run_paths;
  for (const std::string& file : linked_files()) run_paths[file] = run_path_of(file);
  // The installed programs and libraries carry the run path they are installed with.
  for (const char* installed :
       {"tools/selvit-mux", "tools/korvan-dv", "lib/libselvit.so.7.5.0", "lib/libkorvan.so.7.3.0"}) {
    ASSERT_TRUE(run_paths.count(installed)) << installed << " not built";
    EXPECT_EQ(run_paths[installed], std::vector<std::string>{"$ORIGIN/../lib"}) << installed;
  }
  for (const auto& [file, entries] : run_paths)
    EXPECT_EQ(std::count(entries.begin(), entries.end(), ""), 0) << file << ": empty run path entries";
}

// A library of a needed name in the folder a program is run from is not
// loaded: the programs start from a folder holding an unusable one.
TEST(RunPaths, AProgramRunsFromAFolderHoldingALibraryOfANeededName) {
  const std::string dir = test::scratch_dir();
  test::write_file(dir + "/libstdc++.so.6", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  const struct {
    const char* program;
    const char* asked;
  } runs[] = {{"tools/selvit-mux", "--version"},
              {"tools/korvan-dv", "--version"},
              {"uninstaller/bin/uninstaller", "--help"}};
  for (const auto& run : runs) {
    // The uninstaller is built where its window's toolkit is present.
    if (!fs::exists(kBuildDir / run.program)) continue;
    const auto result =
        test::run_command("cd " + tools_test::q(dir) + " && " +
                          tools_test::q((kBuildDir / run.program).string()) + " " + run.asked + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << run.program << ": " << result.output;
  }
}

}  // namespace
