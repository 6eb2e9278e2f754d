// The sample hosts on streams and signals: a named pipe or a process
// substitution read once, Ctrl-C and SIGTERM leaving whole output, files that
// change type or start damaged counted as their readers count them, and the
// library's reason for a damaged WAV reaching the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kHostDir = std::string(TEST_BINARY_DIR) + "/tools/";

using tools_test::have_ffmpeg;
using tools_test::q;

// ffprobe's count of the first video stream's frames.
std::string frames_in(const std::string& file) {
  auto result = test::run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      q(file));
  while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ','))
    result.output.pop_back();
  return result.output;
}

void make_dv(const std::string& path, const char* picture, int frames) {
  ASSERT_EQ(
      test::run_command("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                        std::to_string(frames) + " -pix_fmt " + picture +
                        " -c:v dvvideo -fflags +bitexact -f dv " + q(path))
          .exit_code,
      0);
}

void make_wav(const std::string& path) {
  ASSERT_EQ(
      test::run_command("ffmpeg -nostdin -y -v error -f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 "
                        "-c:a pcm_s16le -fflags +bitexact " +
                        q(path))
          .exit_code,
      0);
}

// A host program the test feeds through a named pipe it writes itself:
// standard error is read line by line, so the test knows the job runs
// before it sends a signal. Every wait is for something the program does;
// the guard only ends a test whose program never does it (a failure).
class FedHost {
 public:
  // open_feed false: the pipe's writing end is never opened, so the program
  // stays blocked opening it.
  FedHost(const std::string& dir, const std::string& command, bool open_feed = true) : fifo_(dir + "/feed") {
    signal(SIGPIPE, SIG_IGN);
    mkfifo(fifo_.c_str(), 0600);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    const std::string shell = "cd " + q(dir) + " && exec " + command;
    const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
    posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    errors_ = ends[0];
    // The writing end opens once the program opens the pipe to read.
    for (int waited = 0; open_feed && feed_ < 0 && waited < kGuardMilliseconds && waitpid(pid_, &status_, WNOHANG) == 0;
         ++waited) {
      feed_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (feed_ < 0) poll(nullptr, 0, 1);
    }
  }

  ~FedHost() {
    if (feed_ >= 0) close(feed_);
    if (errors_ >= 0) close(errors_);
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }

  // Writes bytes into the pipe as the program reads them; one that stopped
  // reading ends it.
  void feed(const uint8_t* data, size_t size) {
    while (feed_ >= 0 && size > 0) {
      pollfd room{feed_, POLLOUT, 0};
      if (poll(&room, 1, kGuardMilliseconds) != 1) break;
      const ssize_t n = write(feed_, data, size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Reads standard error up to a line holding `text`; false at its end.
  bool wait_for_line(const std::string& text) {
    for (;;) {
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        said_ += line;
        if (line.find(text) != std::string::npos) return true;
      }
      pollfd ready{errors_, POLLIN, 0};
      char buffer[4096];
      const bool readable = poll(&ready, 1, kGuardMilliseconds) == 1;
      hung_ = !readable;
      const ssize_t n = readable ? read(errors_, buffer, sizeof(buffer)) : 0;
      if (n <= 0) {
        said_ += pending_;
        pending_.clear();
        return false;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  void send(int signal_number) { kill(pid_, signal_number); }

  // Waits until the program has made `path`; false if it never does.
  bool wait_for_file(const std::string& path) const {
    for (int waited = 0; waited < kGuardMilliseconds; ++waited) {
      if (fs::exists(path)) return true;
      poll(nullptr, 0, 1);
    }
    return false;
  }

  // Waits until `program` runs (the shell has made way for it) and catches
  // `signal_number`, so the signal stops it rather than ending it; false if
  // it never does.
  bool wait_until_catching(const std::string& program, int signal_number) const {
    const unsigned long long bit = 1ull << (signal_number - 1);
    for (int waited = 0; waited < kGuardMilliseconds; ++waited) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string key, name;
      for (std::string value; status >> key >> value;) {
        if (key == "Name:") name = value;
        if (key == "SigCgt:" && name == program && (std::stoull(value, nullptr, 16) & bit) != 0) return true;
      }
      poll(nullptr, 0, 1);
    }
    return false;
  }

  // Closes the pipe and reads what is left; the exit status (128 + the
  // signal that ended the program).
  int finish() {
    if (feed_ >= 0) close(feed_);
    feed_ = -1;
    wait_for_line("\n\n");
    if (hung_) kill(pid_, SIGKILL);
    if (waitpid(pid_, &status_, 0) != pid_) return -1;
    pid_ = -1;
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
  }

  const std::string& said() const { return said_; }

 private:
  static constexpr int kGuardMilliseconds = 60000;

  std::string fifo_;
  pid_t pid_ = -1;
  int status_ = 0;
  int feed_ = -1;
  int errors_ = -1;
  bool hung_ = false;  // standard error stayed silent past the guard
  std::string pending_, said_;
};

// ---- signals ----

struct SignalCase {
  const char* name;
  const char* command;   // "feed" is the pipe the test writes the input into
  const char* input;     // made.dv, or a corpus file
  const char* progress;  // a line that shows the job runs
  int signal_number;
  const char* said;  // after the signal
  const char* output;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class HostSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HostSignalTest, StopsAtTheNextWholeFrameAndSaysWhatItLeft) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const SignalCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  constexpr int kFrames = 50;
  std::string input = c.input;
  if (input == "made.dv") {
    input = dir + "/made.dv";
    make_dv(input, "yuv420p", kFrames);
  } else if (input == "made.uyvy") {
    input = dir + "/made.uyvy";
    ASSERT_EQ(
        test::run_command("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                          std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo " + q(input))
            .exit_code,
        0);
  } else {
    input = test::corpus_path(input);
  }
  make_wav(dir + "/a.wav");
  const std::vector<uint8_t> bytes = test::read_file(input);
  const size_t first_part = bytes.size() / 2;

  FedHost host(dir, kHostDir + c.command);
  host.feed(bytes.data(), first_part);
  ASSERT_TRUE(host.wait_for_line(c.progress)) << host.said();
  host.send(c.signal_number);
  host.feed(bytes.data() + first_part, bytes.size() - first_part);
  EXPECT_EQ(host.finish(), 128 + c.signal_number) << host.said();
  EXPECT_NE(host.said().find(c.said), std::string::npos) << host.said();

  const std::string output = dir + "/" + c.output;
  const std::string frames = frames_in(output);
  EXPECT_GT(std::atoi(frames.c_str()), 0) << host.said();
  if (fs::path(output).extension() == ".mxf") {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".mxf") test::expect_mxf2raw_accepts(entry.path().string());
    if (std::string(c.output) == "x.mxf")
      test::expect_file_bytes_true(output, {input, dir + "/a.wav", -1});
    else
      tools_test::expect_clip_bytes_true(dir, input, dir + "/a.wav");
  } else {
    EXPECT_LT(std::atoi(frames.c_str()), kFrames) << "stopped early";
    EXPECT_NE(host.said().find(c.output + std::string(" holds the first ") + frames + " whole frame"),
              std::string::npos)
        << "the count said is the count left: " << host.said();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostSignalTest,
    ::testing::Values(
        SignalCase{"selvit_mux_p2_sigint", "selvit-mux -p p2 -o v.mxf -o a1.mxf -o a2.mxf feed a.wav",
                   "made.dv", "Multiplexing access unit", SIGINT, "selvit-mux: stopped by SIGINT: v.mxf (",
                   "v.mxf"},
        SignalCase{"selvit_mux_xdcam_sigterm", "selvit-mux -p xdcam-hd -o x.mxf feed a.wav",
                   "mpeg2/422p_hl_1080i25.m2v", "Multiplexing access unit", SIGTERM,
                   "selvit-mux: stopped by SIGTERM", "x.mxf"},
        SignalCase{"korvan_dv_decode_sigint", "korvan-dv decode feed out.y4m", "made.dv", "frame 1", SIGINT,
                   "korvan-dv: stopped by SIGINT: out.y4m holds the first ", "out.y4m"},
        SignalCase{"korvan_dv_encode_sigterm", "korvan-dv encode feed out.dv --fourcc UYVY --size 720x576",
                   "made.uyvy", "frame 1", SIGTERM, "korvan-dv: stopped by SIGTERM: out.dv holds the first ",
                   "out.dv"}));

// ---- second signals ----

// Both signals of a pair, for a job whose input stays silent after its first
// part: through a named pipe the first signal says the job stops at the next
// data and the second ends the program at once, naming the file it leaves
// unfinished; standard input, which the program relays itself, is ended by
// the first signal, and the job completes its clip at once, its files
// ending together (the end of the relayed input is taken as the stop).
struct SignalPair {
  int first, second;
  const char* name;
};

const SignalPair kSignalPairs[] = {{SIGINT, SIGTERM, "int_term"},
                                   {SIGTERM, SIGINT, "term_int"},
                                   {SIGINT, SIGINT, "int_int"},
                                   {SIGTERM, SIGTERM, "term_term"}};

struct SilentInput {
  const char* name;
  const char* command;
  bool relayed;  // standard input: ended by the first signal
  size_t part;    // relayed: bytes of a fourth frame after three whole ones
  bool opened = true;  // false: the named pipe is never opened to write, so its
                       // reader waits to open it and makes no file
};

constexpr const char* kRelayedClip = "selvit-mux -p p2 -o v.mxf -o a1.mxf -o a2.mxf - a.wav < feed";
const SilentInput kSilentInputs[] = {{"fifo", "selvit-mux -p p2 -o v.mxf feed", false, 0},
                                     {"fifo_never_opened", "selvit-mux -p p2 -o v.mxf feed", false, 0, false},
                                     {"standard_input", kRelayedClip, true, 1000},
                                     {"standard_input_at_a_frame_end", kRelayedClip, true, 0}};

class HostSecondSignalTest : public ::testing::TestWithParam<std::tuple<SignalPair, SilentInput>> {};

TEST_P(HostSecondSignalTest, TheFirstIsSaidAndTheSecondEndsTheProgramAtOnce) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const auto& [pair, input] = GetParam();
  const std::string dir = test::scratch_dir();
  make_dv(dir + "/made.dv", "yuv420p", 10);
  make_wav(dir + "/a.wav");
  const std::vector<uint8_t> bytes = test::read_file(dir + "/made.dv");
  FedHost host(dir, kHostDir + input.command, input.opened);
  if (input.relayed) {
    // Three whole frames and maybe a part of the fourth, then silence.
    host.feed(bytes.data(), 3 * 144000 + input.part);
    ASSERT_TRUE(host.wait_for_line("Multiplexing access unit")) << host.said();
  } else {
    // Nothing at all: the library waits on its first read (or, the pipe
    // never opened, on opening its first input) whenever the signal comes,
    // so no data can end the job before the second signal.
    ASSERT_TRUE(host.wait_for_line("MXF Muxer")) << host.said();
    // An opened pipe: the job makes its file before it reads.
    if (input.opened) {
      ASSERT_TRUE(host.wait_for_file(dir + "/v.mxf")) << host.said();
    }
  }
  host.send(pair.first);
  ASSERT_TRUE(host.wait_for_line("a second Ctrl-C or SIGTERM ends the program at once")) << host.said();
  if (input.relayed) {
    EXPECT_EQ(host.finish(), 128 + pair.first) << host.said();
    const long held = test::mxf2raw_duration(dir + "/v.mxf");
    EXPECT_GT(held, 0) << host.said();
    EXPECT_NE(host.said().find(std::string("stopped by ") + (pair.first == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos)
        << host.said();
    EXPECT_NE(host.said().find("v.mxf (") , std::string::npos) << host.said();
    EXPECT_NE(host.said().find(" holds " + std::to_string(held) + (held == 1 ? " frame (" : " frames (")),
              std::string::npos)
        << "the figure the header states: " << host.said();
    EXPECT_EQ(host.said().find("M441"), std::string::npos) << "a stop is reported as a stop: " << host.said();
    EXPECT_EQ(host.said().find("M449"), std::string::npos) << host.said();
    EXPECT_EQ(host.said().find("M451"), std::string::npos) << "the clip's files end together: " << host.said();
    constexpr long kSamplesPerFrame = 48000 / 25;
    for (const char* sound : {"a1.mxf", "a2.mxf"})
      EXPECT_EQ(test::mxf2raw_duration(dir + "/" + sound), held * kSamplesPerFrame) << sound << host.said();
    for (const char* file : {"v.mxf", "a1.mxf", "a2.mxf"}) test::expect_mxf2raw_accepts(dir + "/" + file);
    tools_test::expect_clip_bytes_true(dir, dir + "/made.dv", dir + "/a.wav");
    return;
  }
  host.send(pair.second);
  // Only a file that exists is named.
  EXPECT_TRUE(host.wait_for_line(input.opened ? " again: ended at once: v.mxf is left unfinished\n"
                                              : " again: ended at once\n"))
      << host.said();
  EXPECT_EQ(host.finish(), 128 + pair.second) << host.said();
  EXPECT_EQ(fs::exists(dir + "/v.mxf"), input.opened);
}

INSTANTIATE_TEST_SUITE_P(PairsAndInputs, HostSecondSignalTest,
                         ::testing::Combine(::testing::ValuesIn(kSignalPairs), ::testing::ValuesIn(kSilentInputs)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A stop: the frames read are never fewer than the file holds, whether
// standard input, which the program relays, or a file the library reads
// itself (its second input a pipe the test feeds, so the stop comes while
// the job runs); an XDCAM HD file that holds fewer than were counted says
// why.
TEST(HostStop, TheFramesReadAreAtLeastWhatTheFileHolds) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const struct {
    const char* name;
    const char* command;
    std::string input;
    bool display_order;  // its pictures end where their display order is complete
  } cases[] = {
      {"DV relayed", "selvit-mux -p p2 -o v.mxf - < feed", "made.dv", false},
      {"DV file", "selvit-mux -p p2 -o v.mxf -o v2.mxf made.dv feed", "made.dv", false},
      {"MPEG-2 relayed", "selvit-mux -p xdcam-hd -o v.mxf - < feed", test::corpus_path("mpeg2/422p_hl_1080i25.m2v"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test::scratch_dir();
    std::string input = c.input;
    if (input == "made.dv") {
      input = dir + "/made.dv";
      make_dv(input, "yuv420p", 50);
    }
    const std::vector<uint8_t> bytes = test::read_file(input);
    FedHost host(dir, kHostDir + c.command);
    host.feed(bytes.data(), bytes.size() / 2);
    ASSERT_TRUE(host.wait_for_line("Multiplexing access unit")) << host.said();
    host.send(SIGINT);
    host.feed(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
    EXPECT_EQ(host.finish(), 128 + SIGINT) << host.said();
    const tools_test::ReadAndHeld figures = tools_test::read_and_held(host.said());
    ASSERT_GT(figures.held, 0) << host.said();
    EXPECT_EQ(figures.held, test::mxf2raw_duration(dir + "/v.mxf")) << host.said();
    EXPECT_GE(figures.read, figures.held) << host.said();
    const bool explained =
        host.said().find("; the file ends at the last picture that completes the display order: the frames read "
                         "after it are not in it\n") != std::string::npos;
    // The frames read are counted, never told.
    EXPECT_FALSE(figures.read_approximate) << host.said();
    EXPECT_EQ(explained, c.display_order && figures.read > figures.held) << host.said();
    test::expect_mxf2raw_accepts(dir + "/v.mxf");
    // Both inputs of the two-file job are the same DV.
    for (const char* file : {"v.mxf", "v2.mxf"})
      if (fs::exists(dir + "/" + file)) test::expect_file_bytes_true(dir + "/" + file, {input, "", -1});
  }
}

// Standard input silent from the start, its pipe kept open: the stop ends
// it, so the program ends without waiting for data or the pipe's end, and
// leaves no file.
TEST(HostStop, AStandardInputSilentFromTheStartIsEndedByTheStop) {
  const struct {
    const char* command;
    int signal_number;
    const char* said;
  } cases[] = {
      {"selvit-mux -p p2 -o v.mxf - < feed", SIGINT, "selvit-mux: stopped by SIGINT: no file was written\n"},
      {"selvit-mux -p xdcam-hd -o v.mxf - < feed", SIGTERM,
       "selvit-mux: stopped by SIGTERM: no file was written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string dir = test::scratch_dir();
    FedHost host(dir, kHostDir + c.command);
    ASSERT_TRUE(host.wait_until_catching("selvit-mux", c.signal_number)) << host.said();
    host.send(c.signal_number);
    // The pipe is still open and has given nothing.
    ASSERT_TRUE(host.wait_for_line("selvit-mux: stopped by ")) << host.said();
    EXPECT_EQ(host.finish(), 128 + c.signal_number) << host.said();
    EXPECT_NE(host.said().find(c.said), std::string::npos) << host.said();
    EXPECT_EQ(host.said().find(": M4"), std::string::npos) << "a stop is reported as a stop: " << host.said();
    EXPECT_FALSE(fs::exists(dir + "/v.mxf"));
  }
}

// ---- streams read once ----

struct StreamCase {
  const char* name;
  const char* command;  // run by bash in the scratch folder; {v}: a DV file, {m}: MPEG-2 video
  const char* essence;  // ffmpeg's format for the video essence of v.mxf; empty: no MXF
  const char* said;     // in the output, when not empty
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class HostStreamInputTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HostStreamInputTest, ANamedPipeOrProcessSubstitutionIsReadOnce) {
  if (!have_ffmpeg() || !test::have_tool("bash")) GTEST_SKIP() << "needs ffmpeg, ffprobe and bash";
  const StreamCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string dv = test::corpus_path("dv/dv50_pal_4x3.dv");
  const std::string m2v = test::corpus_path("mpeg2/422p_hl_1080i25.m2v");
  std::string command = c.command;
  for (const auto& [mark, file] : {std::pair{"{v}", dv}, {"{m}", m2v}})
    for (size_t at; (at = command.find(mark)) != std::string::npos;) command.replace(at, 3, q(file));
  for (size_t at; (at = command.find("BIN/")) != std::string::npos;) command.replace(at, 4, kHostDir);
  ASSERT_EQ(mkfifo((dir + "/f").c_str(), 0600), 0);
  // The writer gives up should nothing ever read the pipe.
  const auto result = test::run_command("cd " + q(dir) + " && timeout 60 bash -c " + q(command) + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
  if (*c.essence == '\0') return;
  const std::string essence = dir + "/essence";
  ASSERT_EQ(test::run_command("ffmpeg -nostdin -v error -y -i " + q(dir + "/v.mxf") +
                              " -map 0:v -c copy -f " + c.essence + " " + q(essence))
                .exit_code,
            0);
  const std::string source = std::string(c.essence) == "rawvideo" ? dv : m2v;
  EXPECT_TRUE(test::read_file(essence) == test::read_file(source)) << "the pictures as they came";
  test::expect_mxf2raw_accepts(dir + "/v.mxf");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostStreamInputTest,
    ::testing::Values(StreamCase{"selvit_mux_fifo", "{ cat {v} > f & } && BIN/selvit-mux -q -p p2 -o v.mxf f",
                                 "rawvideo", ""},
                      StreamCase{"selvit_mux_process_substitution",
                                 "BIN/selvit-mux -q -p xdcam-hd -o v.mxf <(cat {m})", "mpeg2video", ""},
                      StreamCase{"korvan_dv_info_fifo", "{ cat {v} > f & } && BIN/korvan-dv info f", "",
                                 "DV, 4 frames of 288000 bytes"}));

// A piped input's streams are counted only as the library reads them: an
// output left without a stream is reported after the job.
TEST(HostStreamInput, AnOutputWithoutAStreamIsReportedAfterAPipedJob) {
  const std::string dir = test::scratch_dir();
  ASSERT_EQ(mkfifo((dir + "/f").c_str(), 0600), 0);
  const auto result = test::run_command("cd " + q(dir) + " && { timeout 60 cat " +
                                        q(test::corpus_path("dv/dv50_pal_4x3.dv")) + " > f & } && " +
                                        kHostDir + "selvit-mux -q -p p2 -o v.mxf -o a.mxf f 2>&1");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output,
            "selvit-mux: a.mxf was not written: the inputs hold fewer streams than outputs given\n");
  test::expect_mxf2raw_accepts(dir + "/v.mxf");
  test::expect_file_bytes_true(dir + "/v.mxf", {test::corpus_path("dv/dv50_pal_4x3.dv"), "", -1});
}

// ---- damaged inputs ----

// A P2 job's WAV header is damaged: the library's reason reaches the user,
// not a count of outputs taken from the header.
TEST(HostDamagedInput, ADamagedWavHeaderGetsTheLibrarysReason) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  make_wav(dir + "/a.wav");
  const std::vector<uint8_t> wav = test::read_file(dir + "/a.wav");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } damages[] = {
      {"no channels",
       [&] {
         std::vector<uint8_t> bytes = wav;
         bytes[22] = bytes[23] = 0;  // the format chunk's channel count
         return bytes;
       }()},
      {"cut at 30 bytes", std::vector<uint8_t>(wav.begin(), wav.begin() + 30)},
      // A big-endian header, whatever the number of outputs.
      {"RIFX",
       [&] {
         std::vector<uint8_t> bytes = wav;
         bytes[3] = 'X';
         return bytes;
       }()},
  };
  for (const auto& damage : damages) {
    for (const char* outputs : {"-o v.mxf -o a1.mxf -o a2.mxf", "-o v.mxf -o a1.mxf"}) {
      SCOPED_TRACE(std::string(damage.name) + ", " + outputs);
      test::write_file(dir + "/bad.wav", damage.bytes);
      const auto result = test::run_command("cd " + q(dir) + " && " + kHostDir + "selvit-mux -q -y -p p2 " +
                                            outputs + " " + q(test::corpus_path("dv/dv25_pal_420_4x3.dv")) +
                                            " bad.wav 2>&1");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(
          result.output.find("selvit-mux: M443:Input 2 (bad.wav), a WAV file, cannot be read as AES3 audio: "),
          std::string::npos)
          << result.output;
      EXPECT_EQ(result.output.find("outputs given"), std::string::npos) << result.output;
    }
  }
}

// A WAV file that is no seekable file, and one whose only fault is its block
// align: each message says what is wrong.
TEST(HostDamagedInput, WavMessagesNameWhatIsWrong) {
  if (!have_ffmpeg() || !test::have_tool("bash")) GTEST_SKIP() << "needs ffmpeg, ffprobe and bash";
  const std::string dir = test::scratch_dir();
  make_wav(dir + "/a.wav");
  std::vector<uint8_t> wav = test::read_file(dir + "/a.wav");
  wav[32] = 3;  // the format chunk's block align: 4 for 2 channels of 16 bits
  test::write_file(dir + "/align.wav", wav);
  const std::string dv = q(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
  const std::string mux = kHostDir + "selvit-mux -q -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf " + dv + " ";
  const struct {
    const char* name;
    std::string command, said;
  } cases[] = {
      {"standard input", mux + "- < a.wav", "standard input holds a WAV file"},
      {"process substitution", mux + "<(cat a.wav)", "a WAV input must be a seekable file"},
      {"block align", mux + "align.wav", "block align 3 bytes where these figures take 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = test::run_command("cd " + q(dir) + " && bash -c " + q(c.command) + " 2>&1");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("outputs given"), std::string::npos) << result.output;
  }
}

// A zeroed first frame before good ones: decoding starts at the first
// usable frame, as ffmpeg's does, with a warning; the run still fails
// unless damage is accepted.
TEST(HostDamagedInput, KorvanDvDecodesFromTheFirstUsableFrame) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  make_dv(dir + "/good.dv", "yuv420p", 25);
  std::vector<uint8_t> bytes = test::read_file(dir + "/good.dv");
  std::fill_n(bytes.begin(), 144000, 0);
  test::write_file(dir + "/in.dv", bytes);
  const std::string korvan = "cd " + q(dir) + " && " + kHostDir + "korvan-dv ";

  const auto info = test::run_command(korvan + "info in.dv 2>&1");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("DV, 25 frames of 144000 bytes"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("  1 frame is not usable DV\n"), std::string::npos) << info.output;

  const char* warning =
      "korvan-dv: warning: the first 144000 bytes (1 frame) hold no decodable DV frame; decoding starts at "
      "frame 2\n";
  const auto refused = test::run_command(korvan + "decode -q in.dv out.y4m 2>&1");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find(warning), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("out.y4m removed (--accept-damage"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(dir + "/out.y4m"));

  const auto accepted = test::run_command(korvan + "decode -q --accept-damage in.dv out.y4m 2>&1");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find(warning), std::string::npos) << accepted.output;
  EXPECT_EQ(frames_in(dir + "/out.y4m"), frames_in(dir + "/in.dv")) << "the frames ffmpeg decodes";
}

// Frames of two types, one after the other: each frame is as long as its
// own header says, and both programs count it from 1.
TEST(HostDamagedInput, AFileThatChangesTypeIsCountedFrameByFrame) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  std::vector<uint8_t> bytes = test::read_file(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
  const std::vector<uint8_t> dv50 = test::read_file(test::corpus_path("dv/dv50_pal_4x3.dv"));
  ASSERT_EQ(bytes.size(), 4u * 144000);
  ASSERT_EQ(dv50.size(), 4u * 288000);
  bytes.insert(bytes.end(), dv50.begin(), dv50.end());
  test::write_file(dir + "/mixed.dv", bytes);
  const std::string in = "cd " + q(dir) + " && ";

  const auto info = test::run_command(in + kHostDir + "korvan-dv info --frames mixed.dv 2>&1");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("DV, 8 frames of 144000 to 288000 bytes"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\nframe 4: DV25 4:2:0"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\nframe 5: DV50 4:2:2"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("  4 frames differ from the first"), std::string::npos) << info.output;

  const auto decoded = test::run_command(in + kHostDir + "korvan-dv decode -q mixed.dv out.y4m 2>&1");
  EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
  EXPECT_EQ(frames_in(dir + "/out.y4m"), "8");

  const auto muxed = test::run_command(in + kHostDir + "selvit-mux -q -p p2 -o v.mxf mixed.dv 2>&1");
  EXPECT_NE(muxed.output.find("changes its picture format at frame 5;"), std::string::npos) << muxed.output;
  test::expect_file_bytes_true(dir + "/v.mxf", {dir + "/mixed.dv", "", -1});
}

// A first frame cut short, then whole frames: the frames are found by their
// headers after the cut, every whole one decoded and counted, the cut bytes
// left out (as the multiplexer leaves them) and said.
TEST(HostDamagedInput, KorvanDvFindsTheFramesAfterAFirstFrameCutShort) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  make_dv(dir + "/good.dv", "yuv420p", 25);
  const std::vector<uint8_t> good = test::read_file(dir + "/good.dv");
  const std::string korvan = "cd " + q(dir) + " && " + kHostDir + "korvan-dv ";
  for (const size_t cut : {size_t{1}, size_t{80}, size_t{100000}, size_t{143999}}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    bytes.insert(bytes.end(), good.begin() + 144000, good.end());
    test::write_file(dir + "/cut.dv", bytes);
    const auto info = test::run_command(korvan + "info cut.dv 2>&1");
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("DV, 24 frames of 144000 bytes"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("not usable"), std::string::npos) << info.output;
    const auto refused = test::run_command(korvan + "decode -q -y cut.dv out.y4m 2>&1");
    EXPECT_EQ(refused.exit_code, 1) << "cut bytes are damage: " << refused.output;
    const auto decoded = test::run_command(korvan + "decode -q -y --accept-damage cut.dv out.y4m 2>&1");
    EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
    const size_t closing = decoded.output.find("decoded 24 frames");
    EXPECT_NE(closing, std::string::npos) << decoded.output;
    const size_t warning = decoded.output.find(std::to_string(cut) + (cut == 1 ? " byte" : " bytes"));
    EXPECT_NE(warning, std::string::npos) << decoded.output;
    EXPECT_LT(warning, closing) << "warnings before the closing line: " << decoded.output;
    EXPECT_EQ(decoded.output.find("undecodable"), std::string::npos) << decoded.output;
    EXPECT_EQ(frames_in(dir + "/out.y4m"), "24");
  }
}

// PAL frames, NTSC ones, PAL ones, the file's size and last frame in step
// with its first: the total is exact until the first NTSC frame is read,
// an estimate shown at once from then on, whether the decoding completes or
// is stopped (its output read slowly through a pipe, so that the stop comes
// after that frame); the closing line gives the true counts.
TEST(HostDamagedInput, KorvanDvTotalIsAnEstimateOnceAFrameOfAnotherLengthIsRead) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  tools_test::make_dv_of_two_systems(dir);
  const std::string decode = kHostDir + "korvan-dv decode -y --accept-damage mix.dv ";
  const auto completed = test::run_command("cd " + q(dir) + " && " + decode + "/dev/null 2>&1 | cat");
  EXPECT_EQ(completed.exit_code, 0) << completed.output;
  EXPECT_EQ(completed.output.rfind("frame 1/15 |", 0), 0u) << completed.output;
  EXPECT_NE(completed.output.find("\nframe 6/~"), std::string::npos) << completed.output;
  EXPECT_NE(completed.output.find("korvan-dv: decoded 10 frames, 6 more replaced by the picture before, in "),
            std::string::npos)
      << completed.output;

  // Standard output is read up to a byte of frame 7, so frame 6 is done.
  constexpr long kY4mFrameBytes = 6 + 720 * 576 * 2;
  const auto stopped = test::run_command(
      "cd " + q(dir) + " && mkfifo out && { " + decode + "- > out 2> said & } && exec 3< out && head -c " +
      std::to_string(7 * kY4mFrameBytes) +
      " <&3 > /dev/null && kill -INT $! && cat <&3 > /dev/null; wait $!; echo exit $?; cat said");
  EXPECT_EQ(stopped.output.rfind("exit 130\n", 0), 0u) << stopped.output;
  EXPECT_NE(stopped.output.find("\nframe 6/~"), std::string::npos) << stopped.output;
  EXPECT_NE(stopped.output.find("korvan-dv: stopped by SIGINT: standard output holds the first "),
            std::string::npos)
      << stopped.output;
}

// Frames of other types and sizes between PAL frames: each is said as what
// it is and what was done with it, and every PAL frame is decoded; the
// frames decoded and those replaced are counted apart, and the total the
// progress line gives is an estimate from the first frame on.
TEST(HostDamagedInput, KorvanDvSaysWhatFramesOfAnotherSizeAre) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  std::vector<uint8_t> bytes;
  for (const char* part : {"dv/dv25_pal_420_4x3.dv", "dv/dv25_ntsc_411_4x3.dv", "dv/dvhd_720p50.dv",
                           "dv/dv25_pal_420_4x3.dv"}) {
    const std::vector<uint8_t> frames = test::read_file(test::corpus_path(part));
    bytes.insert(bytes.end(), frames.begin(), frames.end());
  }
  test::write_file(dir + "/mixed.dv", bytes);
  const auto result = test::run_command("cd " + q(dir) + " && " + kHostDir +
                                        "korvan-dv decode -y --accept-damage mixed.dv /dev/null 2>&1 | cat");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.rfind("frame 1/~", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("korvan-dv: decoded 8 frames, 13 more replaced by the picture before, in "),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("undecodable"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" 720x480, not the output's 720x576: 5, "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("DVCPRO HD 720p 4:2:2 960x720, not the output's 720x576: "), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("the picture before repeated in place of 5, "), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("removed"), std::string::npos) << "a device is kept: " << result.output;
}

// Writing to a full device: the system's reason, and the device stays.
TEST(HostDamagedInput, KorvanDvGivesTheSystemsReasonForAFailedWrite) {
  const auto result = test::run_command(kHostDir + "korvan-dv decode -q -y " +
                                        q(test::corpus_path("dv/dv25_pal_420_4x3.dv")) + " /dev/full 2>&1");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("korvan-dv: cannot write /dev/full: No space left on device\n"),
            std::string::npos)
      << result.output;
  struct stat info {};
  EXPECT_TRUE(stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode));
}

// A file size limit fails the write that passes it, as a full disk does: the
// program is not killed, tells of the failure once, and its file claims the
// whole edit units that reached it, which the closing line gives.
TEST(HostWriteFailure, SelvitMuxUnderAFileSizeLimitLeavesAFileThatClaimsWhatItHolds) {
  const std::string dir = test::scratch_dir();
  const auto result =
      test::run_command("cd " + q(dir) + " && ulimit -f 1024 && " + kHostDir + "selvit-mux -q -o x.mxf " +
                        q(test::corpus_path("mpeg2/422p_hl_1080i25.m2v")) + " 2>&1");
  EXPECT_EQ(result.exit_code, 1);
  // One line: the failed write and the system's reason.
  EXPECT_EQ(result.output.rfind("selvit-mux: M422:Output 1 (x.mxf) could not be written (", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("bytes): File too large\n"), std::string::npos) << result.output;
  const long claimed = test::mxf2raw_duration(dir + "/x.mxf");
  EXPECT_GT(claimed, 0);
  EXPECT_EQ(claimed, test::ffprobe_pictures(dir + "/x.mxf"));
  test::expect_file_bytes_true(dir + "/x.mxf", {test::corpus_path("mpeg2/422p_hl_1080i25.m2v"), "", -1});
  // Then one line: what the file holds, as its header states it.
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2) << result.output;
  EXPECT_NE(result.output.find("\nselvit-mux: the job failed after "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" holds " + std::to_string(claimed) + " frames ("), std::string::npos)
      << result.output;
}

}  // namespace
