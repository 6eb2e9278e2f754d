#include "tools/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>

#include "tools/command_line.h"

namespace tools {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
int g_wake[2] = {-1, -1};

// The handler writes these as they stand: it may neither allocate nor
// format. A notice is replaced only while the signals are blocked.
struct Notice {
  char text[PATH_MAX] = {};  // ends with a zero byte, so a path can be asked for
  size_t size = 0;

  void set(const std::string& value) {
    size = std::min(value.size(), sizeof(text) - 1);
    std::memcpy(text, value.data(), size);
    text[size] = '\0';
  }
  void write_out() const {
    if (size > 0 && ::write(STDERR_FILENO, text, size) < 0) return;
  }
};

Notice g_program, g_stopping;

// The files a second signal may leave unfinished; standard output is named
// as such and always there.
constexpr size_t kMostFiles = 16;
Notice g_files[kMostFiles];
size_t g_file_count = 0;
bool g_file_is_standard_output[kMostFiles] = {};

void write_text(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

const char* name_of(int signal) {
  return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

// ": v.mxf and a1.mxf are left unfinished", for the files that exist now
// (access() is safe in a handler); nothing when none does.
void write_unfinished_files() {
  size_t existing[kMostFiles];
  size_t count = 0;
  for (size_t i = 0; i < g_file_count; ++i)
    if (g_file_is_standard_output[i] || access(g_files[i].text, F_OK) == 0) existing[count++] = i;
  for (size_t k = 0; k < count; ++k) {
    write_text(k == 0 ? ": " : k + 1 == count ? " and " : ", ");
    if (g_file_is_standard_output[existing[k]])
      write_text("standard output");
    else
      g_files[existing[k]].write_out();
  }
  if (count > 0) write_text(count == 1 ? " is left unfinished" : " are left unfinished");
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
  write_unfinished_files();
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

void abandon_notice(const std::vector<std::string>& files) {
  const SignalsHeld held;
  g_file_count = std::min(files.size(), kMostFiles);
  for (size_t i = 0; i < g_file_count; ++i) {
    g_file_is_standard_output[i] = is_standard_stream(files[i]);
    g_files[i].set(files[i]);
  }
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
