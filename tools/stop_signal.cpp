#include "tools/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace tools {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
int g_wake[2] = {-1, -1};

// The handler writes these as they stand: it may neither allocate nor
// format. A notice is replaced only while the signals are blocked.
struct Notice {
  char text[2048] = {};
  size_t size = 0;

  void set(const std::string& value) {
    size = std::min(value.size(), sizeof(text));
    std::memcpy(text, value.data(), size);
  }
  void write_out() const {
    if (size > 0 && ::write(STDERR_FILENO, text, size) < 0) return;
  }
};

Notice g_program, g_stopping, g_abandoned;

void write_text(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

const char* name_of(int signal) {
  return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

void on_stop_signal(int signal) {
  if (g_stop_signal == 0) {
    g_stop_signal = signal;
    g_program.write_out();
    write_text(name_of(signal));
    g_stopping.write_out();
    if (g_wake[1] >= 0 && ::write(g_wake[1], "", 1) < 0) return;
    return;
  }
  g_program.write_out();
  write_text(name_of(signal));
  write_text(" again: ended at once");
  g_abandoned.write_out();
  write_text("\n");
  _exit(128 + signal);
}

// Both signals held off while a notice changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &kept_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &kept_, nullptr); }

 private:
  sigset_t kept_;
};

}  // namespace

void catch_stop_signals(const std::string& program, const std::string& stopping) {
  g_program.set(program + ": ");
  g_stopping.set(": " + stopping + "; a second Ctrl-C or SIGTERM ends the program at once\n");
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void abandon_notice(const std::string& abandoned) {
  const SignalsHeld held;
  g_abandoned.set(abandoned.empty() ? "" : ": " + abandoned);
}

int stop_signal() {
  return g_stop_signal;
}

int stop_exit_code() {
  return 128 + g_stop_signal;
}

const char* stop_signal_name() {
  return name_of(g_stop_signal);
}

int stop_descriptor() {
  return g_wake[0];
}

}  // namespace tools
