// Ctrl-C and SIGTERM as a request to stop: the first signal is recorded and
// said at once, and the program stops at its next safe point, leaving whole
// output behind; a second one (of either kind) ends the program at once.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Installs the handlers for SIGINT and SIGTERM. `program` prefixes the
// lines; `stopping` is said at the first signal (when the program stops);
// a second signal ends the program with 128 + that signal, naming the
// files it leaves unfinished (see abandon_notice). A read or write waiting on a pipe is
// restarted, not failed, so a signal never turns into an I/O error. A file
// size limit (ulimit -f) then fails the write that passes it, as a full disk
// does, and a reader that went away fails the write to its pipe (EPIPE),
// instead of either killing the program with its output unfinished.
void catch_stop_signals(const std::string& program, const std::string& stopping);

// The files a second signal leaves unfinished ("-": standard output). Only
// those that exist then are named ("v.mxf and a1.mxf are left unfinished"):
// a job that never got to make a file leaves none.
void abandon_notice(const std::vector<std::string>& files);

// The signal that asked to stop, or 0.
int stop_signal();

// 128 + the signal, as a shell reports a program the signal ended.
int stop_exit_code();

// "SIGINT" or "SIGTERM".
const char* stop_signal_name();

// A descriptor that becomes readable at the first signal, for a thread
// waiting in poll() on input that may never come; -1 before
// catch_stop_signals.
int stop_descriptor();

}  // namespace tools
