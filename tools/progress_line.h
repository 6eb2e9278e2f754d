// The sample hosts' progress on standard error: on a terminal one line
// rewritten in place; elsewhere (a log file, a pipe) plain lines, at most one
// a second. Messages always get lines of their own.
#pragma once

#include <chrono>
#include <string>

namespace tools {

class ProgressLine {
 public:
  // quiet: no progress at all (messages still show).
  explicit ProgressLine(bool quiet);

  // Shows the progress text when due (terminal: 10 times a second), or
  // always when `now` (a final state, or a change to be seen at once).
  void update(const std::string& text, bool now = false);
  // Would update show its text now? Lets a caller skip making a costly one.
  bool due(bool now = false) const;
  // Prints a message on its own line, keeping the progress line below it.
  void message(const std::string& text);
  // Ends a progress line left on the terminal with a line break.
  void finish();

  double elapsed_seconds() const;

 private:
  using Clock = std::chrono::steady_clock;

  void clear_line();

  bool quiet_;
  bool terminal_;
  bool line_shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_{};
  std::string shown_;
};

// "1:02.3": minutes, seconds and tenths.
std::string format_duration(double seconds);

}  // namespace tools
