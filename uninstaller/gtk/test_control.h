// A line protocol on an inherited socket that lets a test drive the real
// window: enabled only when UNINSTALLER_TEST_CONTROL_FD names the socket.
//
//   click <button id>   -> "ok" once the action has returned, or "insensitive",
//                          or "error no such button"; while the action runs,
//                          the other commands are still answered
//   cursor <view id> <n> -> "ok" once the insertion point is at character n,
//                          as a click into the text puts it
//   page                -> "page <selected screen>"
//   text <view id>      -> "text <byte count>\n<the view's text>"
//   sensitive <id>      -> "sensitive 0|1"
//   settle              -> "ok" once pending redraws are done (for screenshots)
//   close               -> "ok", then closes the window as its close box does
//
// End of file on the socket ends the application.
#pragma once

#include <gtkmm.h>

#include <string>

#include "uninstaller/gtk/main_window.h"

namespace uninstaller {

class TestControl {
 public:
  TestControl(MainWindow& window, int fd);
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;
  ~TestControl();

  // The control socket named by the environment, or -1.
  static int socketFromEnvironment();

 private:
  bool onReadable(Glib::IOCondition condition);
  void handle(const std::string& command);
  void placeCursor(const std::string& argument);
  void reply(const std::string& line);
  void send(const std::string& bytes);

  MainWindow& window_;
  int fd_;
  std::string pending_;
  sigc::connection watch_;
};

}  // namespace uninstaller
