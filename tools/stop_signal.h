// Ctrl-C and SIGTERM as a request to stop: the handler only records the
// signal, and the program stops at its next safe point, leaving whole
// output behind.
#pragma once

namespace tools {

// Installs the handlers for SIGINT and SIGTERM, each for its first signal. A
// read waiting for input is restarted, not failed, so a signal never turns
// into a read error. A file size limit (ulimit -f) then fails the write
// that passes it, as a full disk does, instead of killing the program with
// its output unfinished.
void catch_stop_signals();

// The signal that asked to stop, or 0.
int stop_signal();

// 128 + the signal, as a shell reports a program the signal ended.
int stop_exit_code();

// "SIGINT" or "SIGTERM".
const char* stop_signal_name();

}  // namespace tools
