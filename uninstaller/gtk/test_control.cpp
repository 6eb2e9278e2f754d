/*
 * Serves a line protocol on a socket from within the GTK main loop, so commands and window events
 * share one thread. onReadable gathers bytes in pending_, cuts them at newlines and passes each
 * line to handle, which answers through reply and send. Clicks and the settle command are put off
 * to idle callbacks, so their answers can come after those to later commands. End of file or a
 * read error asks the window to terminate.
 */
#include "uninstaller/gtk/test_control.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace uninstaller {

// Takes over the descriptor, which the destructor closes. Hang-up and error also wake onReadable,
// where read() reports the end.
TestControl::TestControl(MainWindow& window, int fd) : window_(window), fd_(fd) {
  watch_ = Glib::signal_io().connect(sigc::mem_fun(*this, &TestControl::onReadable), fd_,
                                     Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
}

TestControl::~TestControl() {
  // Disconnected before the close, so the main loop does not poll a descriptor number that is
  // closed or already reused.
  watch_.disconnect();
  ::close(fd_);
}

int TestControl::socketFromEnvironment() {
  const char* value = std::getenv("UNINSTALLER_TEST_CONTROL_FD");
  if (!value || !*value) return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  // The number must fill the whole value: "12x" stops at the x and gives -1. 0 to 2 are the
  // standard streams, and F_GETFD fails for a descriptor that is not open.
  if (*end != '\0' || fd < 3 || fd > 1024 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  // The uninstall script must not inherit the test's socket.
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

bool TestControl::onReadable(Glib::IOCondition) {
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(fd_, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // Zero is end of file. Returning false removes the watch, which would otherwise keep firing.
  if (got <= 0) {
    window_.terminate();  // the test has gone
    return false;
  }
  // A read may end inside a command: "pa" followed by "ge\nte" handles "page" and keeps "te" for
  // the next read.
  pending_.append(buffer, static_cast<size_t>(got));
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    handle(command);
  }
  return true;
}

void TestControl::handle(const std::string& command) {
  // "cursor m_textView1 5" gives the verb "cursor" and the argument "m_textView1 5". Without a
  // space the whole line is the verb and the argument is empty.
  const auto space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : command.substr(space + 1);

  if (verb == "click" || verb == "sensitive") {
    Gtk::Button* button = window_.button(argument);
    if (!button) return reply("error no such button");
    if (verb == "sensitive") return reply(button->is_sensitive() ? "sensitive 1" : "sensitive 0");
    if (!button->is_sensitive()) return reply("insensitive");
    // The action runs from the main loop rather than from this handler, so
    // the socket still answers while the action's script runs.
    Glib::signal_idle().connect_once([this, button] {
      button->clicked();
      reply("ok");
    });
    return;
  }
  if (verb == "cursor") return placeCursor(argument);
  if (verb == "page") return reply("page " + std::to_string(window_.selectedScreen()));
  if (verb == "text") {
    Gtk::TextView* view = window_.textView(argument);
    if (!view) return reply("error no such view");
    const std::string text = view->get_buffer()->get_text();
    // The count is in bytes, not characters, so "é" counts as 2. No newline follows the text, so
    // the reader must go by the count.
    reply("text " + std::to_string(text.size()));
    return send(text);
  }
  if (verb == "settle") {
    // Redraws run at a higher priority than a low idle: once it runs, the
    // window is painted; the sync makes the X server hold the picture.
    Glib::signal_idle().connect_once(
        [this] {
          gdk_display_sync(gdk_display_get_default());
          reply("ok");
        },
        Glib::PRIORITY_LOW);
    return;
  }
  if (verb == "close") {
    reply("ok");
    window_.window().close();
    return;
  }
  reply("error unknown command");
}

void TestControl::placeCursor(const std::string& argument) {
  const auto space = argument.find(' ');
  Gtk::TextView* view = window_.textView(argument.substr(0, space));
  if (!view || space == std::string::npos) return reply("error no such view");
  char* end = nullptr;
  const long offset = std::strtol(argument.c_str() + space + 1, &end, 10);
  // Offsets count characters, and the end is allowed: a text of 5 characters takes 0 to 5.
  if (*end != '\0' || offset < 0 || offset > view->get_buffer()->get_char_count())
    return reply("error bad offset");
  const auto buffer = view->get_buffer();
  buffer->place_cursor(buffer->get_iter_at_offset(static_cast<int>(offset)));
  reply("ok");
}

void TestControl::reply(const std::string& line) { send(line + "\n"); }

void TestControl::send(const std::string& bytes) {
  size_t sent = 0;
  // write() may take only part: if 4 of 10 bytes go out, the next turn sends the other 6.
  while (sent < bytes.size()) {
    const ssize_t put = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    sent += static_cast<size_t>(put);
  }
}

}  // namespace uninstaller
