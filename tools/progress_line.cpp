/*
 * Writes progress and messages to standard error, in a form fixed at construction by whether that
 * is a terminal. update asks due whether to show, then keeps the text and marks the line as open,
 * so that message can clear it and redraw it underneath. After finish no line is open, and message
 * redraws nothing.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace tools {

ProgressLine::ProgressLine(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

bool ProgressLine::due(bool now) const {
  if (quiet_) return false;
  const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  // A zero last_shown_ means nothing was shown yet, so the first text is due immediately.
  return now || last_shown_ == Clock::time_point{} || Clock::now() - last_shown_ >= interval;
}

void ProgressLine::update(const std::string& text, bool now) {
  if (!due(now)) return;
  last_shown_ = Clock::now();
  shown_ = text;
  if (terminal_) {
    // Carriage return, the text, then erase whatever a longer line left.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    line_shown_ = true;
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
}

void ProgressLine::message(const std::string& text) {
  clear_line();
  std::fprintf(stderr, "%s\n", text.c_str());
  if (line_shown_) std::fprintf(stderr, "%s\033[K", shown_.c_str());
  std::fflush(stderr);
}

void ProgressLine::finish() {
  if (!line_shown_) return;
  std::fputc('\n', stderr);
  line_shown_ = false;
}

void ProgressLine::clear_line() {
  if (line_shown_) std::fputs("\r\033[K", stderr);
}

double ProgressLine::elapsed_seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string format_duration(double seconds) {
  // Rounding to tenths before splitting lets a carry reach the minutes: 59.96 becomes 600 tenths,
  // "1:00.0".
  const long tenths = static_cast<long>(seconds * 10.0 + 0.5);
  char text[32];
  std::snprintf(text, sizeof(text), "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

}  // namespace tools
