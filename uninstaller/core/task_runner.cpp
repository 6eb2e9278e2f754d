#include "uninstaller/core/task_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace uninstaller {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts the program with its standard output on `output_fd`; returns its
// process id, or -errno.
pid_t spawn_with_output(const std::string& launch_path, const std::vector<std::string>& arguments,
                        int output_fd) {
  SpawnFileActions actions;
  // Both pipe ends are close-on-exec; dup2 gives the child a plain copy.
  if (int error = posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO))
    return -error;
  if (int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                   O_RDONLY, 0))
    return -error;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(launch_path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int error = posix_spawn(&pid, launch_path.c_str(), actions.get(), nullptr, argv.data(), environ))
    return -error;
  return pid;
}

enum class ReadState { data, empty, end };

ReadState read_chunk(int fd, const TaskHandlers& handlers) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      if (handlers.on_output) handlers.on_output(std::string_view(buffer.data(), static_cast<size_t>(got)));
      return ReadState::data;
    }
    if (got == 0) return ReadState::end;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::empty;
    return ReadState::end;
  }
}

enum class ChildState { running, exited, lost };

// Reaps the child if it has ended; its wait status is then in `status`.
ChildState poll_child(pid_t pid, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return ChildState::exited;
    if (done == 0) return ChildState::running;
    if (errno != EINTR) return ChildState::lost;
  }
}

// Reads until the pipe ends, or, once the child is gone, until nothing more
// is waiting. Returns the child's state when reading stopped.
ChildState stream_output(int fd, pid_t pid, const TaskHandlers& handlers, int& status) {
  ChildState child = ChildState::running;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kTaskPollMilliseconds);
    if (ready < 0 && errno != EINTR) return child;
    if (ready > 0) {
      const ReadState state = read_chunk(fd, handlers);
      if (state == ReadState::end) return child;
      if (state == ReadState::data) {
        if (handlers.on_idle) handlers.on_idle();
        continue;
      }
    }
    // Gone and drained: a background child may still hold the pipe open.
    if (child != ChildState::running) return child;
    if (handlers.on_idle) handlers.on_idle();
    // After the exit, one more pass reads whatever the child wrote last.
    child = poll_child(pid, status);
  }
}

// The child closed its output but may still run: keep the caller alive.
ChildState wait_for_exit(pid_t pid, const TaskHandlers& handlers, int& status) {
  for (;;) {
    const ChildState child = poll_child(pid, status);
    if (child != ChildState::running) return child;
    if (handlers.on_idle) handlers.on_idle();
    ::usleep(kTaskPollMilliseconds * 1000);
  }
}

TaskResult result_from_status(ChildState child, int status) {
  // Someone else reaped the child: its status is unknown, so not a success.
  if (child == ChildState::lost) return {TaskResult::Outcome::status_lost, ECHILD};
  if (WIFSIGNALED(status)) return {TaskResult::Outcome::killed_by_signal, WTERMSIG(status)};
  return {TaskResult::Outcome::exited, WEXITSTATUS(status)};
}

}  // namespace

TaskResult run_task(const std::string& launch_path, const std::vector<std::string>& arguments,
                    const TaskHandlers& handlers) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {TaskResult::Outcome::not_launched, errno};
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);

  const pid_t pid = spawn_with_output(launch_path, arguments, write_end.get());
  write_end.reset();  // the child holds the only write end now, so its exit ends the pipe
  if (pid < 0) return {TaskResult::Outcome::not_launched, -pid};

  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
  int status = 0;
  ChildState child = stream_output(read_end.get(), pid, handlers, status);
  if (child == ChildState::running) child = wait_for_exit(pid, handlers, status);
  return result_from_status(child, status);
}

}  // namespace uninstaller
