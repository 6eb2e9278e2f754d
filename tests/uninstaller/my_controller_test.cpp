/*
 * Runs real shell scripts from a scratch bundle through the controller's button actions, while
 * recording fakes stand in for the window. A test writes its script, calls an action, then reads
 * which tabs were selected, what text reached the views and how the application was used. The
 * controller is built on the first use of controller() and kept, so later actions in a test
 * continue from the state the earlier ones left.
 */
#include "uninstaller/core/my_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/common/test_support.h"
#include "tests/uninstaller/support/fake_window.h"

namespace {

using uninstaller::Bundle;
using uninstaller::MyController;

const std::string kFailed1 = "The uninstall script failed with exit status 1.\n";

// A controller over fake views and a bundle in a scratch folder, with the
// shipped texts and a test script of our choosing.
class ControllerTest : public ::testing::Test {
 protected:
  // Installs the two texts but no script, so a test that never calls writeScript meets the
  // missing-script path. copy_file fails on an existing target, so the folder must not hold these
  // files already.
  void SetUp() override {
    resources_ = test::scratch_dir() + "/Resources";
    std::filesystem::create_directories(resources_);
    for (const char* name : {"Screen1Text.rtf", "Screen3Text.rtf"})
      std::filesystem::copy_file(test::source_path("uninstaller/Resources/") + name, resources_ + "/" + name);
  }

  // Replaces any earlier script, so a test can change the behaviour between two actions of the
  // same controller.
  void writeScript(const std::string& body) {
    const std::string text = "#!/bin/sh\n" + body + "\n";
    test::write_file(resources_ + "/telo_uninstall.command", {text.begin(), text.end()});
  }

  std::string resource(const std::string& name) const { return resources_ + "/" + name; }

  std::string resources_;
  test::FakeTabView tabs_;
  test::FakeTextView view1_, view2_, view3_;
  test::FakeApplication application_;
  // Declared last so that it is destroyed first, while the fakes it refers to still exist.
  std::optional<MyController> controller_;

  MyController& controller() {
    if (!controller_) controller_.emplace(MyController::Outlets{tabs_, view1_, view2_, view3_}, Bundle(resources_), application_);
    return *controller_;
  }
};

TEST_F(ControllerTest, AwakeShowsScreenOneWithTheBundledTexts) {
  controller().awakeFromNib();
  EXPECT_EQ(tabs_.selected, std::vector<int>{0});
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(view1_.text.rfind("Uninstall the Selvit and Korvan SDK\n", 0), 0u);
  EXPECT_NE(view3_.text.find("removed here"), std::string::npos);
  EXPECT_EQ(view2_.font_points, 10.0);
}

TEST_F(ControllerTest, ContinueListsWhatTheScriptPrintsWithPrint) {
  // printf reuses its format for each argument, so the script's path and then every argument come
  // out followed by a bar.
  writeScript(R"(printf '%s|' "$0" "$@"; echo; echo hidden >&2)");
  controller().continue1();
  EXPECT_EQ(tabs_.selected, std::vector<int>{1});
  EXPECT_EQ(view2_.text, resource("telo_uninstall.command") + "|--print|\n");  // stderr is not shown
  EXPECT_TRUE(view2_.editable);
  EXPECT_TRUE(view2_.scrolled_to_top);
}

TEST_F(ControllerTest, UninstallRunsWithoutArgumentsIntoScreenThreeThenShowsIt) {
  writeScript(R"(echo "removed, $# arguments")");
  auto& c = controller();
  c.awakeFromNib();
  c.continue1();
  // Drops the selections made so far, leaving only the one that uninstall2 makes.
  tabs_.selected.clear();
  c.uninstall2();
  EXPECT_EQ(view3_.text, "removed, 0 arguments\n");  // the closing text was replaced
  EXPECT_EQ(tabs_.selected, std::vector<int>{2});
  EXPECT_TRUE(view3_.scrolled_to_top);
}

TEST_F(ControllerTest, ASecondListingReplacesTheFirst) {
  writeScript("n=$(cat \"${0%/*}/runs\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"${0%/*}/runs\"; echo run $n");
  auto& c = controller();
  c.continue1();
  EXPECT_EQ(view2_.text, "run 1\n");
  c.uninstall2();
  c.backButton3();
  EXPECT_EQ(tabs_.selected, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(view2_.text, "run 3\n");
  c.backButton2();
  EXPECT_EQ(tabs_.indexOfSelectedTabViewItem(), 0);
}

TEST_F(ControllerTest, AFailedScriptKeepsTheFlowAndSaysSo) {
  writeScript("echo partial; exit 1");
  auto& c = controller();
  c.continue1();
  EXPECT_EQ(view2_.text, "partial\n" + kFailed1);
  c.uninstall2();
  EXPECT_EQ(tabs_.indexOfSelectedTabViewItem(), 2);
  EXPECT_EQ(view3_.text, "partial\n" + kFailed1);
  EXPECT_TRUE(view3_.scrolled_to_top);

  // The shell kills itself after output without a line break, so the controller has to add one
  // before its message. The "partial\n" case above already ends in one and gets no second.
  writeScript("printf 'no newline'; kill -KILL $$");
  c.continue1();
  EXPECT_EQ(view2_.text.rfind("no newline\nThe uninstall script failed: it was stopped by signal 9", 0), 0u)
      << view2_.text;
}

TEST_F(ControllerTest, ACharacterSplitAcrossWritesComesOutWhole) {
  // Octal 342 202 254 is E2 82 AC, the euro sign, with the pause splitting it between two writes.
  // Octal 377 is never valid in UTF-8 and becomes U+FFFD, EF BF BD.
  writeScript(R"(printf 'price \342\202'; sleep 0.1; printf '\254 \377 end\n')");
  controller().continue1();
  EXPECT_EQ(view2_.text, "price \xE2\x82\xAC \xEF\xBF\xBD end\n");
}

TEST_F(ControllerTest, OutputWrittenAsTheScriptExitsIsShown) {
  // 300,000 dots exceed a usual pipe buffer, so the script can finish only if its output is read
  // while it runs. The 9 bytes of "last line" come just before the exit, making 300,009; the loop
  // repeats this because losing them would be a matter of timing.
  writeScript("head -c 300000 /dev/zero | tr '\\0' '.'; printf 'last line'");
  auto& c = controller();
  for (int attempt = 0; attempt < 10; ++attempt) {
    c.continue1();
    ASSERT_EQ(view2_.text.size(), 300009u) << attempt;
    ASSERT_EQ(view2_.text.substr(300000), "last line") << attempt;
  }
}

TEST_F(ControllerTest, OneMegabyteOfOutputArrivesComplete) {
  // 16384 numbered lines of 64 bytes.
  writeScript("i=0; while [ $i -lt 16384 ]; do printf '%063d\\n' $i; i=$((i+1)); done");
  controller().continue1();
  ASSERT_EQ(view2_.text.size(), 1048576u);
  EXPECT_EQ(view2_.text.substr(0, 64), std::string(63, '0') + "\n");
  // The last number is 16383: 58 zeros and 5 digits make 63 characters, and the line break makes
  // 64.
  EXPECT_EQ(view2_.text.substr(1048576 - 64), std::string(58, '0') + "16383\n");
}

TEST_F(ControllerTest, AMissingScriptRunsNothingAndSaysSo) {
  auto& c = controller();
  // Stale text that the message has to replace, or the prefix test below fails.
  view2_.text = "old listing";
  c.continue1();
  EXPECT_EQ(tabs_.indexOfSelectedTabViewItem(), 1);
  EXPECT_EQ(view2_.text.rfind("The uninstall script \"telo_uninstall.command\" is missing", 0), 0u) << view2_.text;
  EXPECT_NE(view2_.text.find("Nothing was run."), std::string::npos);
  EXPECT_TRUE(view2_.scrolled_to_top);
  EXPECT_EQ(application_.event_passes, 0);  // nothing ran, so nothing was waited for
  c.uninstall2();
  EXPECT_EQ(tabs_.indexOfSelectedTabViewItem(), 2);
  EXPECT_NE(view3_.text.find("is missing"), std::string::npos);
}

TEST_F(ControllerTest, WhileAScriptRunsTheWindowIsServedAndNoActionReenters) {
  writeScript(R"(n=$(cat "${0%/*}/runs" 2>/dev/null || echo 0); echo $((n+1)) > "${0%/*}/runs"; sleep 0.2; echo done)");
  auto& c = controller();
  std::vector<bool> running_seen;
  // Tries every action from inside the running script's event pass. That they are ignored shows in
  // the single tab selection, the absence of terminations and the run count of 1.
  application_.on_events = [&] {
    running_seen.push_back(c.isRunningScript());
    c.continue1();
    c.uninstall2();
    c.backButton2();
    c.backButton3();
    c.quitButton();
  };
  c.continue1();
  EXPECT_GT(application_.event_passes, 0);
  EXPECT_EQ(application_.controls_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(tabs_.selected, std::vector<int>{1});
  EXPECT_EQ(application_.terminations, 0);
  EXPECT_EQ(view2_.text, "done\n");
  EXPECT_EQ(test::read_file(resource("runs")), (std::vector<uint8_t>{'1', '\n'}));
  EXPECT_FALSE(c.isRunningScript());
}

TEST_F(ControllerTest, QuitEndsTheApplicationWithoutAsking) {
  auto& c = controller();
  c.quitButton();
  // The fake's terminate() returns, so the controller can still be questioned afterwards.
  EXPECT_EQ(application_.terminations, 1);
  EXPECT_TRUE(c.applicationShouldTerminate());
  EXPECT_TRUE(c.applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
