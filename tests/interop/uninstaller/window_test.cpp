// The real window on a private X server (Xvfb): clicks through the three
// screens over a real installation and keeps a screenshot of each screen in
// <build>/artefacts/uninstaller/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/uninstaller/support/installed_sdk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kReplyTimeoutMs = 60000;

const std::string kArtefacts = std::string(TEST_BINARY_DIR) + "/artefacts/uninstaller";
const std::string kBuiltProgram = std::string(TEST_BINARY_DIR) + "/uninstaller/bin/uninstaller";

// A child process that is killed, if still running, when the test ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts `argv` with `environment` added; `keep` maps child descriptors to ours.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
             const std::map<int, int>& keep) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [child_fd, our_fd] : keep) posix_spawn_file_actions_adddup2(&actions, our_fd, child_fd);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!environment.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error) pid_ = -1;
    return error == 0;
  }

  // Waits up to `limit` for the exit; the exit status, or -1.
  int waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Reads up to and without the next newline; empty on time-out or end of file.
bool read_line(int fd, std::string& line) {
  line.clear();
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kReplyTimeoutMs) <= 0) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

bool read_bytes(int fd, size_t count, std::string& out) {
  out.clear();
  while (out.size() < count) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kReplyTimeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
    if (got <= 0) return false;
    out.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

class Display {
 public:
  // Starts Xvfb on a display number it picks itself.
  bool start() {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    const bool started = server_.start({"Xvfb", "-displayfd", "3", "-screen", "0", "900x620x24", "-nolisten", "tcp"},
                                       {}, {{3, ends[1]}});
    ::close(ends[1]);
    std::string number;
    const bool got = started && read_line(ends[0], number);
    ::close(ends[0]);
    if (!got || number.empty()) return false;
    name_ = ":" + number;
    return true;
  }
  const std::string& name() const { return name_; }

  void screenshot(const std::string& file) const {
    fs::create_directories(kArtefacts);
    const std::string path = kArtefacts + "/" + file;
    const auto result = test::run_command("import -display " + name_ + " -window root " + test::shell_quote(path));
    EXPECT_EQ(result.exit_code, 0) << "screenshot " << file;
    EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 1000) << path;
  }

 private:
  Child server_;
  std::string name_;
};

// The uninstaller program, driven through its test socket.
class Window {
 public:
  bool start(const std::string& program, const Display& display) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    socket_ = ends[0];
    const bool started = program_.start({program},
                                        {{"DISPLAY", display.name()},
                                         {"GDK_BACKEND", "x11"},
                                         {"NO_AT_BRIDGE", "1"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"},  // toolkit caches live to the end
                                         {"UNINSTALLER_TEST_CONTROL_FD", "3"}},
                                        {{3, ends[1]}});
    ::close(ends[1]);
    return started;
  }
  ~Window() {
    if (socket_ >= 0) ::close(socket_);
  }

  std::string command(const std::string& line) {
    if (!send(line)) return "<write failed>";
    std::string answer;
    return read_line(socket_, answer) ? answer : "<no reply to " + line + ">";
  }

  int page() {
    const std::string reply = command("page");
    return reply.rfind("page ", 0) == 0 ? std::stoi(reply.substr(5)) : -1;
  }

  std::string text(const std::string& view) {
    const std::string header = command("text " + view);
    if (header.rfind("text ", 0) != 0) return "<" + header + ">";
    std::string body;
    return read_bytes(socket_, std::stoul(header.substr(5)), body) ? body : "<short text>";
  }

  void click(const std::string& button) { ASSERT_EQ(command("click " + button), "ok") << button; }

  // Sends a command whose reply is read later with reply().
  bool send(const std::string& line) {
    const std::string sent = line + "\n";
    return ::write(socket_, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
  }
  std::string reply() {
    std::string line;
    return read_line(socket_, line) ? line : "<no reply>";
  }

  // Polls the view until it shows `expected`; what it showed last.
  std::string waitForText(const std::string& view, const std::string& expected) {
    std::string shown;
    for (int attempt = 0; attempt < 1000 && shown != expected; ++attempt) {
      if (attempt) std::this_thread::sleep_for(10ms);
      shown = text(view);
    }
    return shown;
  }

  void screenshot(const Display& display, const std::string& file) {
    ASSERT_EQ(command("settle"), "ok");
    std::this_thread::sleep_for(200ms);  // the X server composes the last frame
    display.screenshot(file);
  }

  int waitForExit() { return program_.waitForExit(20s); }

 private:
  Child program_;
  int socket_ = -1;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBuiltProgram)) GTEST_SKIP() << "the window was not built (no gtkmm-3.0)";
    if (!test::have_tool("Xvfb") || !test::have_tool("import")) GTEST_SKIP() << "needs Xvfb and ImageMagick";
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
  }

  Display display_;
};

TEST_F(WindowTest, ClicksThroughTheThreeScreensOfARealInstallation) {
  const std::string prefix = test::scratch_dir() + "/sdk";
  test::install_sdk(prefix);
  const auto installed = test::files_under(prefix);

  Window window;
  ASSERT_TRUE(window.start(prefix + "/bin/uninstaller", display_));

  // Screen 1: the explanation.
  ASSERT_EQ(window.command("settle"), "ok");
  EXPECT_EQ(window.page(), 0);
  EXPECT_EQ(window.text("m_textView1").rfind("Uninstall the Selvit and Korvan SDK\n", 0), 0u);
  window.screenshot(display_, "screen1_welcome.png");

  // Screen 2: the listing, exactly the installed files.
  window.click("continueButton1");
  EXPECT_EQ(window.page(), 1);
  const std::string listing = window.text("m_textView2");
  EXPECT_EQ(test::sorted_lines(listing), installed);
  EXPECT_TRUE(listing.ends_with("/bin/uninstaller\n"));
  window.screenshot(display_, "screen2_listing.png");

  // Back and Continue again: the listing is replaced, not appended to.
  window.click("backButton2");
  EXPECT_EQ(window.page(), 0);
  window.click("continueButton1");
  EXPECT_EQ(window.text("m_textView2"), listing);

  // Screen 3: the removal, with what the script printed.
  EXPECT_EQ(window.command("sensitive uninstallButton2"), "sensitive 1");
  window.click("uninstallButton2");
  EXPECT_EQ(window.page(), 2);
  const std::string removal = window.text("m_textView3");
  EXPECT_EQ(removal.rfind("Removed " + prefix + "/lib/", 0), 0u) << removal;
  EXPECT_NE(removal.find("The SDK was removed from " + prefix + ".\n"), std::string::npos) << removal;
  EXPECT_TRUE(fs::is_empty(prefix));
  window.screenshot(display_, "screen3_removed.png");

  // Back lists again: the script went with the rest, and the window says so.
  window.click("backButton3");
  EXPECT_EQ(window.page(), 1);
  EXPECT_NE(window.text("m_textView2").find("\"telo_uninstall.command\" is missing"), std::string::npos);
  window.screenshot(display_, "screen2_after_removal.png");

  window.click("quitButton2");
  EXPECT_EQ(window.waitForExit(), 0);
}

TEST_F(WindowTest, AFailingScriptIsReportedAndClosingTheWindowEndsTheProgram) {
  // The build tree's bundle has no install manifest: the script fails.
  Window window;
  ASSERT_TRUE(window.start(kBuiltProgram, display_));
  window.click("continueButton1");
  const std::string listing = window.text("m_textView2");
  EXPECT_NE(listing.find("install_manifest.txt) is missing. Nothing was removed.\n"), std::string::npos) << listing;
  EXPECT_TRUE(listing.ends_with("The uninstall script failed with exit status 1.\n")) << listing;
  window.screenshot(display_, "screen2_failed_listing.png");
  EXPECT_EQ(window.command("close"), "ok");
  EXPECT_EQ(window.waitForExit(), 0);
}

// A bundle beside a copy of the program whose script prints a line, then
// waits for the test's "go" file before it prints the next and ends.
class HeldScriptTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string prefix = test::scratch_dir() + "/held";
    resources_ = prefix + "/share/uninstaller";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(resources_);
    fs::copy_file(kBuiltProgram, prefix + "/bin/uninstaller");
    for (const char* name : {"MainWindow.ui", "Screen1Text.rtf", "Screen3Text.rtf"})
      fs::copy_file(std::string(TEST_BINARY_DIR) + "/uninstaller/share/uninstaller/" + name, resources_ + "/" + name);
    const std::string script =
        "printf 'first\\n'\n"
        "while [ ! -e \"${0%/*}/go\" ]; do sleep 0.01; done\n"
        "printf 'second\\n'\n";
    test::write_file(resources_ + "/telo_uninstall.command", {script.begin(), script.end()});
    program_ = prefix + "/bin/uninstaller";
  }

  void letScriptFinish() { test::write_file(resources_ + "/go", {}); }
  void holdScript() { fs::remove(resources_ + "/go"); }

  std::string resources_;
  std::string program_;
};

TEST_F(HeldScriptTest, WhileAScriptRunsItsOutputShowsAndNoButtonActs) {
  Window window;
  ASSERT_TRUE(window.start(program_, display_));
  ASSERT_TRUE(window.send("click continueButton1"));

  // The listing streams into screen 2 while the script still runs.
  ASSERT_EQ(window.waitForText("m_textView2", "first\n"), "first\n");
  EXPECT_EQ(window.page(), 1);
  for (const char* button : {"backButton2", "uninstallButton2", "quitButton2"}) {
    EXPECT_EQ(window.command(std::string("sensitive ") + button), "sensitive 0") << button;
    EXPECT_EQ(window.command(std::string("click ") + button), "insensitive") << button;
  }
  window.screenshot(display_, "screen2_while_running.png");

  // A click into the text moves its cursor, not where the output goes.
  EXPECT_EQ(window.command("cursor m_textView2 0"), "ok");
  letScriptFinish();
  EXPECT_EQ(window.reply(), "ok");  // the Continue click has returned
  EXPECT_EQ(window.text("m_textView2"), "first\nsecond\n");
  EXPECT_EQ(window.command("sensitive uninstallButton2"), "sensitive 1");
  EXPECT_EQ(window.page(), 1);

  window.click("quitButton2");
  EXPECT_EQ(window.waitForExit(), 0);
}

TEST_F(HeldScriptTest, ClosingTheWindowWhileAScriptRunsEndsTheProgramAfterIt) {
  Window window;
  ASSERT_TRUE(window.start(program_, display_));
  letScriptFinish();
  window.click("continueButton1");
  holdScript();
  ASSERT_TRUE(window.send("click uninstallButton2"));
  ASSERT_EQ(window.waitForText("m_textView3", "first\n"), "first\n");

  EXPECT_EQ(window.command("close"), "ok");
  EXPECT_EQ(window.text("m_textView3"), "first\n");  // still running, still answering
  letScriptFinish();
  EXPECT_EQ(window.reply(), "ok");
  EXPECT_EQ(window.waitForExit(), 0);
}

}  // namespace
