// `cmake --install` into a scratch prefix, then the installed uninstall
// script: it lists exactly what was installed and removes all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/common/test_support.h"
#include "tests/uninstaller/support/installed_sdk.h"
#include "uninstaller/core/rtf_reader.h"

namespace {

namespace fs = std::filesystem;

// The script is handed to /bin/sh as a file, so it runs even without its execute bit. Only the
// path is quoted: `arguments` goes into the command line as it is, so the shell splits it into
// words and an empty string passes no argument at all. Callers must keep it free of characters the
// shell would act on.
test::CommandResult run_script(const std::string& prefix, const std::string& arguments) {
  return test::run_command("/bin/sh " + test::shell_quote(prefix + "/share/uninstaller/telo_uninstall.command") + " " +
                           arguments);
}

// The tree is recorded first, because the removal destroys what the listing is compared with. Both
// sides are sorted, so the order of the script's listing is not checked here. The prefix directory
// itself has to survive: `fs::is_empty` throws on a path that does not exist.
void expect_lists_then_removes_everything(const std::string& prefix) {
  const auto installed = test::files_under(prefix);
  // With nothing installed, an empty listing would match an empty tree and the comparison below
  // would prove nothing.
  ASSERT_FALSE(installed.empty());

  const auto listing = run_script(prefix, "--print");
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_EQ(test::sorted_lines(listing.output), installed);

  const auto removal = run_script(prefix, "");
  EXPECT_EQ(removal.exit_code, 0) << removal.output;
  EXPECT_NE(removal.output.find("The SDK was removed from " + prefix + "."), std::string::npos) << removal.output;
  // Any remaining entry fails this, even an empty directory.
  EXPECT_TRUE(fs::is_empty(prefix)) << "left behind: " << test::files_under(prefix).size() << " files";
}

TEST(InstalledUninstaller, ListsExactlyTheInstalledFilesAndRemovesThem) {
  const std::string prefix = test::scratch_dir() + "/sdk";
  test::install_sdk(prefix);

  // The manifest names every installed file, itself included, and nothing else.
  const auto manifest = test::read_file(prefix + "/share/uninstaller/install_manifest.txt");
  std::vector<std::string> named;
  // Manifest lines are relative: "lib/libselvit.so" becomes prefix + "/lib/libselvit.so". Putting
  // the same text before each line keeps their order, so `named` needs no second sort.
  for (const auto& line : test::sorted_lines(std::string(manifest.begin(), manifest.end())))
    named.push_back(prefix + "/" + line);
  EXPECT_EQ(named, test::files_under(prefix));
  // The comparison above would also hold if a library were absent from both the manifest and the
  // tree, so these are looked for by name.
  for (const char* expected : {"/lib/libselvit.so", "/lib/libkorvan.so", "/lib/pkgconfig/selvit.pc",
                               "/lib/pkgconfig/korvan.pc", "/share/uninstaller/telo_uninstall.command"})
    EXPECT_TRUE(fs::exists(prefix + expected)) << expected;

  // The standard folders only: nothing of ours at the prefix's top level.
  for (const auto& entry : fs::directory_iterator(prefix)) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "bin" || name == "include" || name == "lib" || name == "share") << name;
  }

  const auto listing = run_script(prefix, "--print");
  if (fs::exists(prefix + "/bin/uninstaller")) {
    // The helper's sorted comparison cannot see the order, so it is checked here, while the
    // program still exists.
    EXPECT_TRUE(listing.output.ends_with("/bin/uninstaller\n")) << "the program goes last";
  }

  expect_lists_then_removes_everything(prefix);
}

// The welcome screen names every kind of file the installation placed,
// which the uninstaller removes.
TEST(InstalledUninstaller, TheWelcomeTextNamesEverythingItRemoves) {
  const std::string prefix = test::scratch_dir() + "/sdk";
  test::install_sdk(prefix);
  const auto welcome = uninstaller::read_rtf_file(prefix + "/share/uninstaller/Screen1Text.rtf");
  ASSERT_TRUE(welcome);
  const std::string text = welcome->plainText();
  // A manifest line takes the first row whose `installed` text it starts with:
  // "lib/pkgconfig/korvan.pc" passes over the "lib/libkorvan" row and needs "pkg-config files" in
  // the text. A row that matches no line is not an error.
  const struct {
    const char* installed;  // the start of a path the manifest holds
    const char* named;      // how the text names it
  } kinds[] = {
      {"bin/selvit-mux", "selvit-mux"},
      {"bin/korvan-dv", "korvan-dv"},
      {"bin/uninstaller", "this uninstaller"},
      {"include/", "header files"},
      {"lib/libselvit", "libselvit"},
      {"lib/libkorvan", "libkorvan"},
      {"lib/cmake/", "CMake package files"},
      {"lib/pkgconfig/", "pkg-config files"},
      {"share/uninstaller/", "uninstall script"},
  };
  const auto manifest = test::read_file(prefix + "/share/uninstaller/install_manifest.txt");
  for (const std::string& line : test::sorted_lines(std::string(manifest.begin(), manifest.end()))) {
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                   [&](const auto& k) { return line.rfind(k.installed, 0) == 0; });
    // This must stop the test, since `kind` is dereferenced next. Installing a new kind of file
    // fails here until it has a row above.
    ASSERT_NE(kind, std::end(kinds)) << "installed, of no kind the test knows: " << line;
    EXPECT_NE(text.find(kind->named), std::string::npos) << line << ": " << text;
  }
}

// --help needs no display: it is answered before the window's toolkit starts.
TEST(InstalledUninstaller, HelpNeedsNoDisplayAndNamesTheUninstallScript) {
  const std::string program = std::string(TEST_BINARY_DIR) + "/uninstaller/bin/uninstaller";
  if (!fs::exists(program)) GTEST_SKIP() << "the window was not built (no gtkmm-3.0)";
  const auto help =
      test::run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + test::shell_quote(program) + " --help 2>&1");
  EXPECT_EQ(help.exit_code, 0) << help.output;
  // Standard error is merged into the output, so anything printed before the usage line fails this
  // too.
  EXPECT_EQ(help.output.rfind("usage: uninstaller", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("/uninstaller/telo_uninstall.command' --print"), std::string::npos)
      << help.output;
}

// Without a display the window cannot open: the program says so and points
// to the script, without the toolkit's warning.
TEST(InstalledUninstaller, WithoutADisplayPointsToTheUninstallScript) {
  const std::string program = std::string(TEST_BINARY_DIR) + "/uninstaller/bin/uninstaller";
  if (!fs::exists(program)) GTEST_SKIP() << "the window was not built (no gtkmm-3.0)";
  const auto run = test::run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + test::shell_quote(program) + " 2>&1");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(run.output.rfind("uninstaller: no display to open the window on.\n", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("/uninstaller/telo_uninstall.command' --print"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Gtk-WARNING"), std::string::npos) << run.output;
}

// The files are installed for /opt/sdk but end up elsewhere, so a script that relied on the
// configured prefix would list and remove the wrong paths.
TEST(InstalledUninstaller, WorksWhereAStagedInstallationWasMoved) {
  const std::string root = test::scratch_dir();
  const std::string stage = root + "/stage";
  test::install_sdk("/opt/sdk", stage);
  const std::string moved = root + "/moved";
  // Both paths lie under one scratch directory, as a rename cannot cross file systems.
  fs::rename(stage + "/opt/sdk", moved);
  expect_lists_then_removes_everything(moved);
}

}  // namespace
