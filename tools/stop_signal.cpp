#include "tools/stop_signal.h"

#include <csignal>

namespace tools {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

void record_stop_signal(int signal) {
  g_stop_signal = signal;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  // A second signal of the kind ends the program at once: a job waiting for
  // input that never comes stops only so.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() {
  return g_stop_signal;
}

int stop_exit_code() {
  return 128 + g_stop_signal;
}

const char* stop_signal_name() {
  return g_stop_signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

}  // namespace tools
