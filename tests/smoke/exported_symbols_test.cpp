// Each shared library exports exactly the functions listed beside this test,
// and each of them resolves when the library is loaded at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "tests/common/test_support.h"

namespace {

std::set<std::string> listed_symbols(const std::string& list_name) {
  std::ifstream in(test::source_path("tests/smoke/" + list_name));
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

std::set<std::string> exported_functions(const std::string& library) {
  auto nm = test::run_command("nm -D --defined-only " + test::shell_quote(library));
  EXPECT_EQ(nm.exit_code, 0);
  std::set<std::string> names;
  std::istringstream lines(nm.output);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    // Every defined symbol counts, weak template instantiations included;
    // only the loader's own markers are left out.
    if (type != "A" && name != "_init" && name != "_fini") names.insert(name);
  }
  return names;
}

struct LibraryCase {
  const char* path;
  const char* list;
  friend std::ostream& operator<<(std::ostream& out, const LibraryCase& c) { return out << c.list; }
};

class ExportedSymbols : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(ExportedSymbols, ExactlyTheListedFunctionsAreExportedAndResolve) {
  const auto& param = GetParam();
  auto expected = listed_symbols(param.list);
  EXPECT_EQ(exported_functions(param.path), expected);

  void* handle = dlopen(param.path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const auto& name : expected) EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
  dlclose(handle);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ExportedSymbols,
                         ::testing::Values(LibraryCase{SELVIT_LIBRARY_PATH, "selvit_exports.txt"},
                                           LibraryCase{KORVAN_LIBRARY_PATH, "korvan_exports.txt"}),
                         [](const auto& info) { return info.index == 0 ? "selvit" : "korvan"; });

}  // namespace
