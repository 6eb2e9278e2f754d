// selvit-mux as a user runs it: its progress line on a terminal (under a
// pseudo-terminal made by `script`), plain lines through a pipe, and
// messages on lines of their own.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_support.h"

namespace {

const std::string kMux = std::string(TEST_BINARY_DIR) + "/tools/selvit-mux";

class SelvitMuxProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("script")) GTEST_SKIP() << "needs ffmpeg and script";
    dir_ = test::scratch_dir();
    // DV50 and stereo sound of equal length, so the job ends without warnings.
    const std::string ff = "ffmpeg -nostdin -y -v error -fflags +bitexact ";
    ASSERT_EQ(test::run_command(ff + "-f lavfi -i testsrc2=size=720x576:rate=25:duration=0.4 -c:v dvvideo " +
                                "-pix_fmt yuv422p -f dv " + test::shell_quote(dir_ + "/v.dv"))
                  .exit_code,
              0);
    ASSERT_EQ(test::run_command(ff + "-f lavfi -i sine=sample_rate=48000:duration=0.4 -ac 2 -c:a pcm_s16le " +
                                test::shell_quote(dir_ + "/a.wav"))
                  .exit_code,
              0);
  }

  // The P2 job's command line, run in the scratch folder.
  std::string p2_job(const std::string& options, const std::string& inputs = "v.dv a.wav") const {
    return "cd " + test::shell_quote(dir_) + " && " + kMux + " " + options +
           " -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf " + inputs;
  }

  // Runs a command under a pseudo-terminal: its standard error is a terminal.
  static test::CommandResult on_terminal(const std::string& command) {
    return test::run_command("script -qec " + test::shell_quote(command) + " /dev/null");
  }

  std::string dir_;
};

TEST_F(SelvitMuxProgressTest, OnATerminalOneLineIsRewrittenInPlace) {
  const auto result = on_terminal(p2_job(""));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string& out = result.output;  // the terminal turns each \n into \r\n
  const size_t first = out.find("\rMultiplexing access unit ");
  ASSERT_NE(first, std::string::npos) << out;
  // From the first progress text to the end: no line break but the last.
  const std::string line = out.substr(first);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find("\033[K"), std::string::npos) << "a shorter text clears what a longer one left";
  // The last state: every input byte read, the time taken and the speed.
  const std::string last = line.substr(line.rfind("\rMultiplexing"));
  EXPECT_NE(last.find("| 100% of input | 0:"), std::string::npos) << last;
  EXPECT_NE(last.find("x real time"), std::string::npos) << last;
}

TEST_F(SelvitMuxProgressTest, ThroughAPipeProgressComesAsPlainLines) {
  const auto result = test::run_command(p2_job("") + " 2>&1 | cat");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output.find('\r'), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\033'), std::string::npos) << result.output;
  EXPECT_EQ(result.output.rfind("Panasonic P2 DVCPRO, MXF Muxer\nMultiplexing access unit ", 0), 0u)
      << result.output;
  // The closing state is a line of its own.
  const size_t last = result.output.rfind("Multiplexing access unit ");
  const std::string tail = result.output.substr(last);
  EXPECT_NE(tail.find("| 100% of input |"), std::string::npos) << tail;
  EXPECT_TRUE(tail.ends_with(" real time\n")) << tail;
}

TEST_F(SelvitMuxProgressTest, QuietSilencesProgressButNotMessages) {
  const auto quiet = on_terminal(p2_job("-q"));
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.output, "");

  // An empty video input: the library's error text on its own line, with -q as without.
  test::write_file(dir_ + "/empty.dv", {});
  for (const char* options : {"-q", ""}) {
    const auto failed = on_terminal(p2_job(options, "empty.dv a.wav"));
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_NE(failed.output.find(
                  "selvit-mux: M434:Input 1 (empty.dv) is empty or holds no DV, MPEG-2 video or AES3 stream\r\n"),
              std::string::npos)
        << failed.output;
  }
}

TEST_F(SelvitMuxProgressTest, AWarningInterruptsTheLineOnALineOfItsOwn) {
  // Sound longer than the picture: the OP1a job warns of the access units it could not write.
  const auto result = on_terminal("cd " + test::shell_quote(dir_) + " && " + kMux +
                                  " -p xdcam-hd -o x.mxf " +
                                  test::shell_quote(test::corpus_path("mpeg2/422p_hl_1080i2997.m2v")) + " " +
                                  test::shell_quote(test::corpus_path("wav/ext_24bit_4ch.wav")));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const size_t warning = result.output.find("selvit-mux: warning: M442:");
  ASSERT_NE(warning, std::string::npos) << result.output;
  // The progress line is cleared first, so the warning starts a line of its own.
  EXPECT_EQ(result.output.substr(warning - 4, 4), "\r\033[K") << result.output;
  EXPECT_EQ(result.output.substr(result.output.find('\n', warning) - 1, 2), "\r\n");
  EXPECT_NE(result.output.find("\rMultiplexing", warning), std::string::npos) << "the line comes back below";
}

}  // namespace
