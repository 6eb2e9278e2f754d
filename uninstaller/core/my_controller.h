// The uninstaller's only controller and the application's delegate: the
// three screens (explanation, listing, result) and the script runs behind them.
#pragma once

#include <string>
#include <vector>

#include "uninstaller/core/bundle.h"
#include "uninstaller/core/task_runner.h"
#include "uninstaller/core/views.h"

namespace uninstaller {

inline constexpr int kScreenWelcome = 0;
inline constexpr int kScreenListing = 1;
inline constexpr int kScreenResult = 2;

class MyController {
 public:
  struct Outlets {
    TabView& m_tabView;
    TextView& m_textView1;  // screen 1: the explanation
    TextView& m_textView2;  // screen 2: what the script would remove
    TextView& m_textView3;  // screen 3: the closing text, then what the script printed
  };

  MyController(const Outlets& outlets, Bundle bundle, Application& application);

  void awakeFromNib();

  // Actions of the buttons.
  void continue1();
  void uninstall2();
  void backButton2();
  void backButton3();
  void quitButton();

  void initTab1() {}
  void initTab2() { initPathNameView(); }
  void initTab3() {}
  void initPathNameView();

  // Runs "/bin/sh" with `arguments` into `view`; true when it exited with 0.
  bool runShellScript(const std::vector<std::string>& arguments, TextView& view);

  // Application delegate.
  void applicationDidFinishLaunching() {}
  void applicationWillResignActive() {}
  void applicationWillBecomeActive() {}
  void applicationWillTerminate() {}
  bool applicationShouldTerminate() const { return true; }
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

  // True while a script runs; actions then do nothing.
  bool isRunningScript() const { return running_; }

 private:
  // Runs the bundle's uninstall script with `extra_arguments` into `view`.
  bool runUninstallScript(const std::vector<std::string>& extra_arguments, TextView& view);
  void loadRichText(const std::string& name, TextView& view);

  Outlets outlets_;
  Bundle bundle_;
  Application& application_;
  bool running_ = false;
};

// The message shown when a run did not end with status 0, or empty.
std::string describe_failure(const TaskResult& result);

inline constexpr const char* kScriptName = "telo_uninstall";
inline constexpr const char* kScriptType = "command";
inline constexpr const char* kShellPath = "/bin/sh";

}  // namespace uninstaller
