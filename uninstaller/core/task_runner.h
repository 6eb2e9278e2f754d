// Runs a program with its standard output on a pipe and streams that output
// to the caller while it runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

struct TaskResult {
  enum class Outcome { exited, killed_by_signal, not_launched, status_lost };
  Outcome outcome = Outcome::not_launched;
  int status = 0;  // exit status, signal number, or errno (launch failure, lost status)

  bool succeeded() const { return outcome == Outcome::exited && status == 0; }
};

struct TaskHandlers {
  // Receives the raw bytes of standard output, chunk by chunk, in order.
  std::function<void(std::string_view)> on_output;
  // Called after every chunk and, while nothing is waiting, every poll
  // interval, so the caller's window stays alive however the output flows.
  std::function<void()> on_idle;
};

// Runs `launch_path` with `arguments` (argv[1] onwards). Standard input is
// /dev/null, standard error is inherited. Every byte the program writes is
// delivered before the call returns: the pipe is read to its end (or, once
// the program has exited, until nothing more is waiting, so a background
// child that keeps the pipe open cannot hang the caller), and only then is
// the exit status collected.
TaskResult run_task(const std::string& launch_path, const std::vector<std::string>& arguments,
                    const TaskHandlers& handlers);

// Poll interval while the program runs and writes nothing.
inline constexpr int kTaskPollMilliseconds = 1;

}  // namespace uninstaller
