/*
 * Fills the listing and result pages by running one shell script, first with --print, then with no
 * extra argument. The button actions do nothing while a run is going on; those that start one go
 * through runUninstallScript to runShellScript, which blocks until the script has ended. During
 * that time the idle handler keeps processing window events, so a click can arrive in the middle
 * of a run, and the shared flag running_ is what turns it away.
 */
#include "uninstaller/core/my_controller.h"

#include <cstring>
#include <utility>

#include "uninstaller/core/utf8_stream_decoder.h"

namespace uninstaller {
namespace {

// Editable has to come first: the GTK view hands its editable state to erase_selection, which
// would otherwise leave the old text in place.
void clear(TextView& view) {
  view.setEditable(true);
  view.selectAll();
  view.deleteSelection();
}

// Disables the window's controls for the lifetime of a script run.
class RunGuard {
 public:
  // Guards must not nest: the inner destructor would clear the flag and enable the buttons while
  // the outer run is still going.
  RunGuard(bool& running, Application& application) : running_(running), application_(application) {
    running_ = true;
    application_.setControlsEnabled(false);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  // Also runs when an exception leaves the run, so the buttons do not stay disabled.
  ~RunGuard() {
    application_.setControlsEnabled(true);
    running_ = false;
  }

 private:
  bool& running_;
  Application& application_;
};

}  // namespace

// An empty string tells runShellScript that there is nothing to append. Exit status 0 gives it,
// while status 3 gives "... failed with exit status 3.".
std::string describe_failure(const TaskResult& result) {
  switch (result.outcome) {
    case TaskResult::Outcome::exited:
      if (result.status == 0) return {};
      return "The uninstall script failed with exit status " + std::to_string(result.status) + ".";
    case TaskResult::Outcome::killed_by_signal:
      return "The uninstall script failed: it was stopped by signal " +
             std::to_string(result.status) + " (" + strsignal(result.status) + ").";
    case TaskResult::Outcome::not_launched:
      return std::string("The uninstall script could not be started: ") + std::strerror(result.status) + ".";
    case TaskResult::Outcome::status_lost:
      return "The uninstall script ended, but its exit status could not be read.";
  }
  return {};
}

MyController::MyController(const Outlets& outlets, Bundle bundle, Application& application)
    : outlets_(outlets), bundle_(std::move(bundle)), application_(application) {}

void MyController::awakeFromNib() {
  outlets_.m_tabView.selectTabViewItemAtIndex(kScreenWelcome);
  loadRichText("Screen1Text", outlets_.m_textView1);
  loadRichText("Screen3Text", outlets_.m_textView3);
  outlets_.m_textView2.setUserFontOfSize(10.0);
}

void MyController::loadRichText(const std::string& name, TextView& view) {
  const auto path = bundle_.pathForResource(name, "rtf");
  if (!path) return;
  if (const auto text = read_rtf_file(*path)) view.setRichText(*text);
}

void MyController::continue1() {
  if (running_) return;
  // Selected before the run, so the listing page is already visible while output streams into it.
  outlets_.m_tabView.selectTabViewItemAtIndex(kScreenListing);
  initTab2();
}

void MyController::uninstall2() {
  if (running_) return;
  // The run replaces the closing text loaded by awakeFromNib. The result page appears after it
  // whether or not it succeeded, as a failure is reported in the same view.
  runUninstallScript({}, outlets_.m_textView3);
  outlets_.m_tabView.selectTabViewItemAtIndex(kScreenResult);
  initTab3();
}

void MyController::backButton2() {
  if (running_) return;
  outlets_.m_tabView.selectTabViewItemAtIndex(kScreenWelcome);
  initTab1();
}

void MyController::backButton3() {
  if (running_) return;
  outlets_.m_tabView.selectTabViewItemAtIndex(kScreenListing);
  initTab2();
}

void MyController::quitButton() {
  if (running_) return;
  application_.terminate();
}

void MyController::initPathNameView() {
  runUninstallScript({"--print"}, outlets_.m_textView2);
}

bool MyController::runUninstallScript(const std::vector<std::string>& extra_arguments,
                                      TextView& view) {
  const auto script = bundle_.pathForResource(kScriptName, kScriptType);
  if (!script) {
    // Without a script path, "/bin/sh" would read commands from its input.
    clear(view);
    view.insertText(std::string("The uninstall script \"") + kScriptName + "." + kScriptType +
                    "\" is missing from the application's resources (" +
                    bundle_.resourcePath().string() + "). Nothing was run.\n");
    view.scrollToTop();
    return false;
  }
  // The script path follows "/bin/sh" as argv[1], so the shell reads the file and it needs no
  // execute permission. Extra arguments come after it: "--print" reaches the script as $1.
  std::vector<std::string> arguments{*script};
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  return runShellScript(arguments, view);
}

bool MyController::runShellScript(const std::vector<std::string>& arguments, TextView& view) {
  const RunGuard guard(running_, application_);
  clear(view);

  Utf8StreamDecoder decoder;
  // Starts true so that a failure without output begins on the first line. After output such as
  // "busy" with no newline it is false, and the message gets a line break first.
  bool output_ends_line = true;
  const auto insert = [&](const std::string& text) {
    if (text.empty()) return;
    view.insertText(text);
    output_ends_line = text.back() == '\n';
  };
  TaskHandlers handlers;
  handlers.on_output = [&](std::string_view bytes) { insert(decoder.decode(bytes)); };
  handlers.on_idle = [&] { application_.processPendingEvents(); };
  const TaskResult result = run_task(kShellPath, arguments, handlers);
  // Has to precede the failure message, so that a character cut off at the end of the output shows
  // up before it.
  insert(decoder.finish());

  const std::string failure = describe_failure(result);
  if (!failure.empty()) view.insertText((output_ends_line ? "" : "\n") + failure + "\n");
  view.scrollToTop();
  return result.succeeded();
}

}  // namespace uninstaller
