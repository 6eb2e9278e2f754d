// The bundle's uninstall script on a made-up installation: what it lists,
// what it removes, and what it refuses to touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a scratch root with the real script copied into a prefix inside it. install()
// fills the prefix, script() runs the copy and left_in_prefix() shows what remains. What a test
// puts in the root beside the prefix is out of bounds for the script.
class UninstallScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::scratch_dir();
    // The space makes any path that the script forgets to quote fall apart into two words.
    prefix_ = root_ + "/my prefix";
    fs::create_directories(prefix_ + "/share/uninstaller");
    fs::copy_file(test::source_path("uninstaller/Resources/telo_uninstall.command"),
                  prefix_ + "/share/uninstaller/telo_uninstall.command");
  }

  // As the installation does: the files, the manifest naming them and the
  // list of the folders that the installation created.
  void install(const std::vector<std::string>& files, const std::string& extra_manifest_lines = "") {
    std::string manifest;
    std::string created;
    for (const auto& file : files) {
      const fs::path relative_folder = fs::path(file).parent_path();
      fs::path folder;
      // Builds the path one part at a time: for lib/pkgconfig/selvit.pc, folder is lib and then
      // lib/pkgconfig. create_directory returns true only when it made the folder, so each is
      // recorded once, parents first, and folders that existed earlier are left out.
      for (const auto& part : relative_folder) {
        folder /= part;
        if (fs::create_directory(prefix_ + "/" + folder.string())) created += folder.string() + "\n";
      }
      // The script is the copy made by SetUp and must keep its content; the manifest is written
      // below, when all its lines are known.
      if (file != "share/uninstaller/install_manifest.txt" && file != "share/uninstaller/telo_uninstall.command")
        std::ofstream(prefix_ + "/" + file) << "x";
      manifest += file + "\n";
    }
    // The folder list was made when the script's own folder was there already.
    created += created_before_;
    // The folder list is an installed file too, so the manifest names it although the tests do not
    // pass it in.
    manifest += "share/uninstaller/install_folders.txt\n";
    std::ofstream(prefix_ + "/share/uninstaller/install_folders.txt") << created;
    // The extra lines are written as given, so each brings its own newline, and no file is created
    // for them.
    std::ofstream(prefix_ + "/share/uninstaller/install_manifest.txt") << manifest << extra_manifest_lines;
  }

  // Folders are included, so a test can tell which of them were kept.
  std::vector<std::string> left_in_prefix() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) left.push_back(entry.path().string());
    std::sort(left.begin(), left.end());
    return left;
  }

  // The arguments go in unquoted, so an empty string passes no argument at all. Standard error is
  // merged into the output, where the tests look for messages.
  test::CommandResult script(const std::string& arguments = "") {
    return test::run_command("/bin/sh " + test::shell_quote(prefix_ + "/share/uninstaller/telo_uninstall.command") +
                             " " + arguments + " 2>&1");
  }

  std::string root_, prefix_;
  // Folder list lines for the two folders SetUp makes, which install() therefore never sees as
  // new. A test that wants one of them to count as older changes this before calling install().
  std::string created_before_ = "share\nshare/uninstaller\n";
};

// The program stands second here, so finding it last in the output shows the script's own
// ordering.
const std::vector<std::string> kInstalled = {
    "share/uninstaller/Screen1Text.rtf", "bin/uninstaller", "lib/libselvit.so.7.5.0",
    "include/selvit/selvit.h",   "lib/pkgconfig/selvit.pc", "share/uninstaller/telo_uninstall.command",
    "share/uninstaller/install_manifest.txt"};

TEST_F(UninstallScriptTest, PrintListsTheInstalledFilesProgramLast) {
  install(kInstalled);
  fs::remove(prefix_ + "/include/selvit/selvit.h");  // already gone: not listed
  const auto result = script("--print");
  EXPECT_EQ(result.exit_code, 0);
  const std::string p = prefix_ + "/";
  // Files outside share/uninstaller come first, in manifest order, then those inside it, then the
  // program. The manifest file names install_folders.txt after itself, yet here it is printed
  // before install_manifest.txt.
  EXPECT_EQ(result.output, p + "lib/libselvit.so.7.5.0\n" + p + "lib/pkgconfig/selvit.pc\n" + p +
                               "share/uninstaller/Screen1Text.rtf\n" + p + "share/uninstaller/telo_uninstall.command\n" + p +
                               "share/uninstaller/install_folders.txt\n" + p + "share/uninstaller/install_manifest.txt\n" + p +
                               "bin/uninstaller\n");
  // Printing must not remove what it lists.
  EXPECT_TRUE(fs::exists(p + "lib/libselvit.so.7.5.0"));
}

TEST_F(UninstallScriptTest, RemovesEverythingListedAndTheFoldersLeftEmpty) {
  install(kInstalled);
  // The link's target stands earlier in the manifest, so the link may already dangle when its turn
  // comes. A check that follows links would take it for missing and leave it behind.
  fs::create_symlink("libselvit.so.7.5.0", prefix_ + "/lib/libselvit.so");
  std::ofstream(prefix_ + "/share/uninstaller/install_manifest.txt", std::ios::app) << "lib/libselvit.so\n";
  std::ofstream(prefix_ + "/foreign.txt") << "not ours";
  const auto result = script();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Removed " + prefix_ + "/lib/libselvit.so\n"), std::string::npos);
  EXPECT_NE(result.output.find("Removed folder " + prefix_ + "/lib/pkgconfig\n"), std::string::npos);
  EXPECT_NE(result.output.rfind("The SDK was removed from " + prefix_ + ".\n"), std::string::npos);
  // share and share/uninstaller go as well, since created_before_ put them in the folder list.
  EXPECT_EQ(left_in_prefix(), std::vector<std::string>{prefix_ + "/foreign.txt"});
}

TEST_F(UninstallScriptTest, KeepsFoldersThatWereThereBeforeTheInstallation) {
  // Shared folders that existed, empty, before the installation stay, and
  // so does any folder the list of created folders does not name.
  fs::create_directories(prefix_ + "/lib/pkgconfig");
  // Made before install(), these folders are not recorded as created; of the folders the files
  // need, only bin and include/selvit are.
  fs::create_directories(prefix_ + "/include");
  fs::create_directories(prefix_ + "/share/empty");
  // Leaves share out of the folder list, as if it had been there before the installation.
  created_before_ = "share/uninstaller\n";
  // The extra entry names a file that does not exist, in a folder the list does not name. Such an
  // entry must not get share/empty removed.
  install(kInstalled, "share/empty/gone.txt\n");
  const auto result = script();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(left_in_prefix(),
            (std::vector<std::string>{prefix_ + "/include", prefix_ + "/lib", prefix_ + "/lib/pkgconfig",
                                      prefix_ + "/share", prefix_ + "/share/empty"}));
  // The newline ends the match at lib itself, so a line about a folder below it would not count.
  EXPECT_EQ(result.output.find("Removed folder " + prefix_ + "/lib\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Removed folder " + prefix_ + "/include/selvit\n"), std::string::npos) << result.output;
}

TEST_F(UninstallScriptTest, RemovesNoFolderWithoutTheListOfCreatedFolders) {
  // An installation that recorded no folders: its files go, every folder stays.
  install(kInstalled);
  // The manifest still names the deleted list, and that missing entry must not fail the run
  // either.
  fs::remove(prefix_ + "/share/uninstaller/install_folders.txt");
  const auto result = script();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.find("Removed folder"), std::string::npos) << result.output;
  EXPECT_EQ(left_in_prefix(),
            (std::vector<std::string>{prefix_ + "/bin", prefix_ + "/include", prefix_ + "/include/selvit",
                                      prefix_ + "/lib", prefix_ + "/lib/pkgconfig", prefix_ + "/share",
                                      prefix_ + "/share/uninstaller"}));
}

TEST_F(UninstallScriptTest, ListedFoldersOutsideThePrefixAreRefused) {
  // The folder is empty, so removing it would succeed if the script tried; only the refusal keeps
  // it.
  fs::create_directories(root_ + "/outside");
  install({"lib/a.so", "share/uninstaller/telo_uninstall.command", "share/uninstaller/install_manifest.txt"});
  std::ofstream(prefix_ + "/share/uninstaller/install_folders.txt", std::ios::app) << "../outside\n/" + root_ + "/outside\n";
  const auto result = script();
  // A refused folder turns the exit code to 1 but does not stop the run: the prefix still ends up
  // empty.
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("Skipped a folder outside the installation: ../outside"), std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::is_directory(root_ + "/outside"));
  EXPECT_TRUE(fs::is_empty(prefix_));
}

TEST_F(UninstallScriptTest, KeepsFoldersThatHoldOtherFiles) {
  install(kInstalled);
  // lib is in the folder list but no longer empties, so it stays, and that is no error.
  // lib/pkgconfig and bin do empty and go.
  std::ofstream(prefix_ + "/lib/other.so") << "not ours";
  EXPECT_EQ(script().exit_code, 0);
  EXPECT_TRUE(fs::exists(prefix_ + "/lib/other.so"));
  EXPECT_FALSE(fs::exists(prefix_ + "/lib/pkgconfig"));
  EXPECT_FALSE(fs::exists(prefix_ + "/bin"));
}

TEST_F(UninstallScriptTest, RefusesEntriesOutsideThePrefix) {
  std::ofstream(root_ + "/outside.txt") << "keep";
  // The last extra entry begins like an installed file, but from lib two steps up lead out of the
  // prefix to the root, where outside.txt lies.
  install({"lib/a.so", "share/uninstaller/install_manifest.txt"},
          "../outside.txt\n/" + root_ + "/outside.txt\nlib/../../outside.txt\n");
  // The --print run has to come first, because the plain run removes lib/a.so.
  for (const char* mode : {"--print", ""}) {
    const auto result = script(mode);
    EXPECT_EQ(result.exit_code, 1) << mode;
    EXPECT_NE(result.output.find("Skipped an entry outside the installation: ../outside.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(root_ + "/outside.txt"));
  }
  // Only the refused entries are skipped; the valid one is still removed.
  EXPECT_FALSE(fs::exists(prefix_ + "/lib/a.so"));
}

TEST_F(UninstallScriptTest, WithoutAManifestNothingIsRemoved) {
  fs::create_directories(prefix_ + "/lib");
  std::ofstream(prefix_ + "/lib/a.so") << "x";
  for (const char* mode : {"--print", ""}) {
    const auto result = script(mode);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("install_manifest.txt) is missing. Nothing was removed."), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/lib/a.so"));
  // The manifest is still missing here, so code 2 instead of 1 shows that the option is judged
  // before the manifest.
  EXPECT_EQ(script("--bogus").exit_code, 2);
}

// The manifest made here names Resources/install_manifest.txt but not
// share/uninstaller/install_manifest.txt, where it really lies. The same file name in another
// folder must not pass for its own entry.
TEST_F(UninstallScriptTest, AManifestThatDoesNotNameItselfRemovesNothing) {
  // Without its own entry the prefix is unknown: a manifest copied elsewhere must not act.
  install({"lib/a.so", "Resources/install_manifest.txt"});
  for (const char* mode : {"--print", ""}) {
    const auto result = script(mode);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("install_manifest.txt) does not name itself. Nothing was removed."),
              std::string::npos)
        << result.output;
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/lib/a.so"));
}

TEST_F(UninstallScriptTest, AFileThatCannotBeRemovedFailsTheRun) {
  install(kInstalled);
  // A folder where a file was installed: rm cannot remove it, even as root.
  fs::remove(prefix_ + "/lib/libselvit.so.7.5.0");
  // The inner folder keeps this one from being empty, so rmdir would fail on it too.
  fs::create_directories(prefix_ + "/lib/libselvit.so.7.5.0/inside");
  const auto result = script();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Could not remove " + prefix_ + "/lib/libselvit.so.7.5.0"), std::string::npos);
  // selvit.pc stands after the library in the manifest, so its removal shows that the run went on
  // past the failure.
  EXPECT_NE(result.output.find("Removed " + prefix_ + "/lib/pkgconfig/selvit.pc"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("Some files could not be removed.\n")) << result.output;
  EXPECT_TRUE(fs::exists(prefix_ + "/lib/libselvit.so.7.5.0/inside"));
}

}  // namespace
