/*
 * Runs short shell scripts through run_task and checks the outcome, status and output it reports.
 * run_shell installs handlers that record what arrives in a Captured, which the tests then
 * compare. The last test calls run_task directly, with a path where no program exists.
 */
#include "uninstaller/core/task_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

using uninstaller::run_task;
using uninstaller::TaskHandlers;
using uninstaller::TaskResult;

struct Captured {
  TaskResult result;
  std::string output;
  // One entry for each on_output call, so its length is the number of deliveries.
  std::vector<size_t> chunk_sizes;
  int idle_calls = 0;
};

Captured run_shell(const std::string& script) {
  Captured run;
  TaskHandlers handlers;
  // The handlers refer to the local run, so they must not be called after this function returns.
  // The bytes are copied because a string_view owns nothing.
  handlers.on_output = [&](std::string_view bytes) {
    run.output.append(bytes);
    run.chunk_sizes.push_back(bytes.size());
  };
  handlers.on_idle = [&] { ++run.idle_calls; };
  run.result = run_task("/bin/sh", {"-c", script}, handlers);
  return run;
}

TEST(TaskRunner, ReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    TaskResult::Outcome outcome;
    int status;
  };
  const Case cases[] = {
      {"exit 0", TaskResult::Outcome::exited, 0},
      {"exit 1", TaskResult::Outcome::exited, 1},
      {"exit 255", TaskResult::Outcome::exited, 255},
      {"kill -TERM $$", TaskResult::Outcome::killed_by_signal, SIGTERM},
  };
  for (const auto& c : cases) {
    const Captured run = run_shell(c.script);
    EXPECT_EQ(run.result.outcome, c.outcome) << c.script;
    EXPECT_EQ(run.result.status, c.status) << c.script;
    // Among the cases only "exit 0" may count as success.
    EXPECT_EQ(run.result.succeeded(), c.status == 0 && c.outcome == TaskResult::Outcome::exited);
  }
}

TEST(TaskRunner, DeliversOnlyStandardOutputInOrder) {
  const Captured run = run_shell("echo one; echo hidden >&2; sleep 0.05; echo two");
  EXPECT_EQ(run.output, "one\ntwo\n");
  EXPECT_GT(run.idle_calls, 0);  // the caller's window got its turns while the program slept
}

TEST(TaskRunner, KeepsOutputWrittenJustBeforeTheExit) {
  // More than a pipe holds, written in one go as the program ends.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // head gives 200000 bytes, tr turns each NUL into an x and printf adds 3 more: 200003 in all.
    const Captured run = run_shell("head -c 200000 /dev/zero | tr '\\0' x; printf END");
    ASSERT_EQ(run.output.size(), 200003u) << attempt;
    ASSERT_EQ(run.output.substr(run.output.size() - 3), "END") << attempt;
    ASSERT_GE(static_cast<size_t>(run.idle_calls), run.chunk_sizes.size());  // the window is served while output flows
  }
}

TEST(TaskRunner, StandardInputIsEmpty) {
  // cat copies its input until it ends, so it adds nothing before "done" only if that input is
  // empty.
  const Captured run = run_shell("cat; echo done");
  EXPECT_EQ(run.output, "done\n");
}

TEST(TaskRunner, ABackgroundChildHoldingThePipeDoesNotHoldTheCaller) {
  // The subshell inherits standard output and keeps the pipe open for about two seconds after the
  // shell has ended. Reading until end of file would wait for it and collect "late" as well.
  const Captured run = run_shell("(sleep 2; echo late) 2>/dev/null & echo now");
  EXPECT_TRUE(run.result.succeeded());
  EXPECT_EQ(run.output, "now\n");
}

TEST(TaskRunner, AProgramThatClosesItsOutputIsStillWaitedFor) {
  // The shell closes its standard output here, so the pipe ends about 0.1 s before the program
  // does. Status 3 is known only by waiting for the process itself.
  const Captured run = run_shell("echo first; exec >&-; sleep 0.1; exit 3");
  EXPECT_EQ(run.output, "first\n");
  EXPECT_EQ(run.result.outcome, TaskResult::Outcome::exited);
  EXPECT_EQ(run.result.status, 3);
}

TEST(TaskRunner, AMissingProgramIsNotLaunched) {
  const TaskResult result = run_task("/nonexistent/program", {}, {});
  EXPECT_EQ(result.outcome, TaskResult::Outcome::not_launched);
  EXPECT_NE(result.status, 0);
  EXPECT_FALSE(result.succeeded());
}

}  // namespace
