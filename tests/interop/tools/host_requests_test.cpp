// korvan-dv and selvit-mux as an operator meets them: requests whose output
// would not be what was asked are refused with a message naming the problem
// before any work; help, versions, overwriting and standard streams; decoded
// sizes and scan; damaged frames; 4:2:0 chroma against ffmpeg's own path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

namespace {

namespace fs = std::filesystem;

// The closing slash lets a program's name be appended directly. run_in changes the folder before
// it uses this path, so the path has to be valid from any folder.
const std::string kTools = std::string(TEST_BINARY_DIR) + "/tools/";

using tools_test::have_ffmpeg;
using tools_test::q;

// Runs a command in `dir`, standard error joined to standard output.
test::CommandResult run_in(const std::string& dir, const std::string& command) {
  // The joined standard error belongs to the last command of a pipe, and so does the exit status;
  // in "cat x | tool" both are the tool's. If the folder cannot be entered, the command does not
  // run and the status is that of cd.
  return test::run_command("cd " + q(dir) + " && " + command + " 2>&1");
}

// ffprobe's entries of the first video stream, frames counted.
std::map<std::string, std::string> probe_video(const std::string& file) {
  // Counting frames makes ffprobe decode the whole stream, which fills in nb_read_frames even
  // where the container states no frame count. With nw=1 the section marks are left out and each
  // entry is a plain key=value line. If ffprobe prints nothing the map is empty, and a caller that
  // looks up a key with [] gets an empty string.
  const auto result = test::run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream -of default=nw=1 " + q(file));
  std::map<std::string, std::string> entries;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // The split is at the first '=', so "width=720" becomes width and 720, and a value may hold
    // further '=' signs. emplace keeps the first value when a key comes twice.
    if (equals != std::string::npos) entries.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return entries;
}

// ffmpeg making a test picture file: `args` after the lavfi testsrc2 input.
void make_picture(const std::string& path, const std::string& source, const std::string& args) {
  // A failed ASSERT leaves this helper but not its caller, so SetUp goes on to the next input and
  // the failure is still recorded.
  ASSERT_EQ(test::run_command("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=" + source + " " + args +
                              " -fflags +bitexact " + q(path))
                .exit_code,
            0)
      << path;
}

// The inputs every request below names, made once per test process: ctest
// runs each case in a process of its own, side by side, so no process may
// remove another's folder.
class HostInputs : public ::testing::Environment {
 public:
  // The path is worked out afresh from the process number on each call, so SetUp, TearDown and the
  // tests agree on it without a shared variable. It does not create the folder.
  static std::string dir() {
    return std::string(TEST_BINARY_DIR) + "/scratch/HostRequests.inputs." + std::to_string(getpid());
  }

  // Without ffmpeg the folder is not made, so a test has to check have_ffmpeg() before it uses
  // dir(). The folder is removed first because process numbers come round again, and a run that
  // was killed may have left one of the same name.
  void SetUp() override {
    if (!have_ffmpeg()) return;
    fs::remove_all(dir());
    fs::create_directories(dir());
    const std::string d = dir() + "/";
    // The three 720x576 files differ in rate alone: 25 fits dv25, while 24 and 30000/1001 must be
    // refused for their rate. hd1080.y4m has a size that the standard-definition types do not
    // take.
    make_picture(d + "pal422.y4m", "size=720x576:rate=25", "-frames:v 2 -pix_fmt yuv422p");
    make_picture(d + "hd1080.y4m", "size=1920x1080:rate=25", "-frames:v 2 -pix_fmt yuv422p");
    make_picture(d + "pal24.y4m", "size=720x576:rate=24", "-frames:v 2 -pix_fmt yuv422p");
    make_picture(d + "pal2997.y4m", "size=720x576:rate=30000/1001", "-frames:v 2 -pix_fmt yuv422p");
    // Raw pictures carry no header, so the requests that name this file have to give the size
    // themselves.
    make_picture(d + "pal.uyvy", "size=720x576:rate=25", "-frames:v 1 -pix_fmt uyvy422 -f rawvideo");
    // 0.2 seconds at 25 frames per second make 5 frames, the number the overwriting test expects
    // in its MXF file. There is no sound input, so the file counts as one stream for selvit-mux.
    make_picture(d + "v.dv", "size=720x576:rate=25:duration=0.2", "-c:v dvvideo -pix_fmt yuv422p -f dv");
    // Two channels count as two streams for the p2 preset, so v.dv with a.wav needs three outputs.
    ASSERT_EQ(
        test::run_command("ffmpeg -nostdin -y -v error -f lavfi -i sine=sample_rate=48000:duration=0.2 -ac 2 "
                          "-c:a pcm_s16le " +
                          q(d + "a.wav"))
            .exit_code,
        0);
    // Four bytes are enough to tell an untouched file from an overwritten one: the refusal test
    // checks that the size is still 4.
    test::write_file(d + "exists.dv", {'k', 'e', 'e', 'p'});
    test::write_file(d + "exists.y4m", {'k', 'e', 'e', 'p'});
    test::write_file(d + "exists.mxf", {'k', 'e', 'e', 'p'});
  }

  // remove_all does nothing when the folder is missing, so this also works when SetUp returned
  // early.
  void TearDown() override { fs::remove_all(dir()); }
};

// The initialiser does the work: it registers the environment before main runs the tests, and
// nothing reads the variable afterwards. GoogleTest takes ownership of the object, so it must not
// be deleted here.
[[maybe_unused]] const ::testing::Environment* const kInputs =
    ::testing::AddGlobalTestEnvironment(new HostInputs);

// ---- refusals ----

struct Refusal {
  // Used twice: as the file name under kTools and as the prefix the message must carry.
  const char* program;
  const char* arguments;  // run in the inputs folder; {dv}: a DV file of the corpus
  const char* message;    // after "<program>: "
};

// GoogleTest finds this by argument type and prints the request with it; otherwise a failing case
// would show the raw bytes of three pointers.
void PrintTo(const Refusal& r, std::ostream* out) {
  *out << r.program << " " << r.arguments;
}

// Every file named out.* is one a refused request must not leave behind.
std::vector<std::string> outputs_left(const std::string& dir) {
  // rfind with start 0 can match at position 0 alone, so it tests for a prefix: "out.v.mxf"
  // counts, "about.mxf" does not. Subfolders are not entered.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind("out.", 0) == 0) left.push_back(entry.path().string());
  return left;
}

// Both programs share this one test body; the two instantiations below supply their requests.
class HostRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Runs one request and checks four things: status 1, the expected message behind the program's
// name, no sign of work begun, and a folder with no new output and its old files unchanged. The
// cases of one process share the inputs folder, so the test has to leave it as it found it.
TEST_P(HostRefusalTest, ExitsOneNamingTheProblemBeforeAnyWork) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const Refusal& r = GetParam();
  std::string arguments = r.arguments;
  // The placeholder is four characters long and is replaced where it first occurs, so a request
  // can use it once. The path is quoted because the arguments go to a shell.
  if (const size_t at = arguments.find("{dv}"); at != std::string::npos)
    arguments.replace(at, 4, q(test::corpus_path("dv/dv25_pal_420_4x3.dv")));
  const std::string dir = HostInputs::dir();
  // The arguments are passed on as shell text, not as one quoted word, so a request can carry a
  // redirection such as "- < v.dv".
  const auto result = run_in(dir, kTools + r.program + " " + arguments);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  // The text is searched for, not compared as a whole, so a case may give just the start of a long
  // message, as "unknown preset '-1'" does.
  EXPECT_NE(result.output.find(std::string(r.program) + ": " + r.message), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find(" frames in "), std::string::npos)
      << "no work before refusing: " << result.output;
  // selvit-mux prints this word with its progress, as the standard input test below relies on, so
  // seeing it here would mean that the job had started.
  EXPECT_EQ(result.output.find("Multiplexing"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("usage:"), std::string::npos) << "the reason, not the whole usage";
  // The streamed part is evaluated on failure alone, so taking element 0 is fine: the list then
  // has at least one entry.
  EXPECT_TRUE(outputs_left(dir).empty()) << outputs_left(dir)[0];
  for (const char* kept : {"exists.dv", "exists.y4m", "exists.mxf"})
    EXPECT_EQ(fs::file_size(dir + "/" + kept), 4u) << kept << " was overwritten";
  // Clears what a failing case left behind, so that the next case in this process is not blamed
  // for it.
  for (const std::string& left : outputs_left(dir)) fs::remove(left);
}

// A size and a rate must fit a type together: pal2997.y4m has a rate dv50 takes and a size dv50
// takes, but 29.97 goes with 720x480, so no type fits. Where no --type is given the message names
// dv25, the default. The case with -y and the same file twice shows that permission to overwrite
// does not extend to an input.
INSTANTIATE_TEST_SUITE_P(
    KorvanDv, HostRefusalTest,
    ::testing::Values(
        Refusal{
            "korvan-dv", "encode hd1080.y4m out.dv --type dv25",
            "1920x1080 at 25 fps does not fit --type dv25 (720x576 at 25, 720x480 at 29.97 fps); types that "
            "fit: dvhd"},
        Refusal{
            "korvan-dv", "encode pal422.y4m out.dv --type dvhd",
            "720x576 at 25 fps does not fit --type dvhd (1280x720 at 50, 960x720 at 50, 1280x720 at 59.94, "
            "960x720 at 59.94, 1920x1080 at 25, 1440x1080 at 25, 1920x1080 at 29.97, 1280x1080 at 29.97 "
            "fps); "
            "types that fit: dv25, dvcpro, dv50"},
        Refusal{"korvan-dv", "encode pal24.y4m out.dv", "720x576 at 24 fps does not fit --type dv25"},
        Refusal{
            "korvan-dv", "encode pal2997.y4m out.dv --type dv50",
            "720x576 at 29.97 fps does not fit --type dv50 (720x576 at 25, 720x480 at 29.97 fps); it fits no "
            "type"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size 720x576 --rate 17",
                "--rate takes 25, 29.97, 50 or 59.94, not '17'"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size 720x576 --rate 50",
                "720x576 at 50 fps does not fit --type dv25"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size 720", "--size takes WxH, not '720'"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size -720x576", "--size takes WxH, not '-720x576'"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size 720x+576", "--size takes WxH, not '720x+576'"},
        Refusal{"korvan-dv", "encode pal422.y4m out.dv --type dv100",
                "unknown --type dv100 (dv25, dvcpro, dv50 or dvhd)"},
        Refusal{"korvan-dv", "encode pal422.y4m out.dv --size 720x576", "--size is for raw input"},
        Refusal{"korvan-dv", "encode pal.uyvy out.dv --size 720x576 --fourcc R565",
                "FOURCC R565 cannot be encoded"},
        Refusal{"korvan-dv", "info {dv} --threads 0", "--threads takes a number from 1 to 8, not '0'"},
        Refusal{"korvan-dv", "info {dv} --threads abc", "--threads takes a number from 1 to 8, not 'abc'"},
        Refusal{"korvan-dv", "decode {dv} out.y4m --threads 99",
                "--threads takes a number from 1 to 8, not '99'"},
        Refusal{"korvan-dv", "decode {dv} out.y4m --threads", "--threads needs a value"},
        Refusal{"korvan-dv", "info {dv} --colour", "unknown option '--colour'"},
        Refusal{"korvan-dv", "encode pal422.y4m out.dv --frames", "--frames applies to info, not encode"},
        Refusal{"korvan-dv", "decode {dv} out.y4m --wide", "--wide applies to encode, not decode"},
        Refusal{"korvan-dv", "decode {dv} out.y4m -q -q", "-q is given twice"},
        Refusal{"korvan-dv", "", "no command (info, decode or encode"},
        Refusal{"korvan-dv", "play {dv}", "unknown command 'play'"},
        Refusal{"korvan-dv", "info", "info: no input file"},
        Refusal{"korvan-dv", "decode {dv}", "decode: no output file after "},
        Refusal{"korvan-dv", "decode {dv} out.y4m out.raw", "decode: unexpected operand 'out.raw'"},
        Refusal{"korvan-dv", "info missing.dv", "missing.dv: No such file or directory"},
        // An endless device of no DV is not searched on for ever.
        Refusal{"korvan-dv", "info /dev/zero", "/dev/zero: not a DV file"},
        Refusal{"korvan-dv", "decode missing.dv out.y4m", "missing.dv: No such file or directory"},
        Refusal{"korvan-dv", "encode missing.y4m out.dv", "missing.y4m: No such file or directory"},
        Refusal{"korvan-dv", "decode {dv} no/such/out.y4m",
                "no/such/out.y4m: the folder no/such does not exist"},
        Refusal{"korvan-dv", "decode {dv} exists.y4m", "exists.y4m exists (-y overwrites it)"},
        Refusal{"korvan-dv", "decode {dv} v.dv/out.y4m", "v.dv/out.y4m: v.dv is not a folder"},
        Refusal{"korvan-dv", "encode pal422.y4m exists.dv", "exists.dv exists (-y overwrites it)"},
        Refusal{"korvan-dv", "encode -y pal422.y4m pal422.y4m", "pal422.y4m is also an input"},
        Refusal{"korvan-dv", "decode {dv} out.y4m --size wide", "--size wide does not fit this stream"},
        Refusal{"korvan-dv", "decode {dv} out.y4m --fourcc BGRA", "Y4M output needs a 4:2:2 YUV FOURCC"},
        Refusal{"korvan-dv", "decode {dv} - --fourcc BGRA", "Y4M output needs a 4:2:2 YUV FOURCC"},
        Refusal{"korvan-dv", "decode {dv} out.raw --fourcc NOPE", "unknown FOURCC NOPE"}));

// Name length is checked before the character set. The seven-character name with three umlauts is
// 10 bytes long in UTF-8 and is refused for its length as 7; the one with two umlauts has 4
// characters, passes that check and is refused as not ASCII. "-p -1" shows that a word starting
// with a minus is still taken as the value of -p.
INSTANTIATE_TEST_SUITE_P(
    SelvitMux, HostRefusalTest,
    ::testing::Values(
        Refusal{"selvit-mux", "-p 7 -o out.mxf v.dv", "unknown preset '7' (xdcam-hd or p2"},
        Refusal{"selvit-mux", "-p -1 -o out.mxf v.dv", "unknown preset '-1'"},
        Refusal{"selvit-mux", "-p 99 -o out.mxf v.dv", "unknown preset '99'"},
        Refusal{"selvit-mux", "-p p3 -o out.mxf v.dv", "unknown preset 'p3'"},
        Refusal{"selvit-mux", "-p p2 -p p2 -o out.v.mxf -o out.a1.mxf -o out.a2.mxf v.dv a.wav",
                "-p is given twice"},
        Refusal{"selvit-mux", "-p p2 -o out.v.mxf -o out.a1.mxf -o out.a2.mxf -o out.a3.mxf v.dv a.wav",
                "p2 writes one file per stream: the inputs hold 3 streams, 4 outputs given"},
        Refusal{"selvit-mux", "-p xdcam-hd -o out.1.mxf -o out.2.mxf v.dv",
                "xdcam-hd writes one file: 2 outputs given"},
        Refusal{"selvit-mux", "-p p2 -o out.v.mxf -o out.v.mxf v.dv",
                "out.v.mxf is given as an output twice"},
        Refusal{"selvit-mux", "-p p2 -n CLIP007 -o out.v.mxf -o out.a1.mxf -o out.a2.mxf v.dv a.wav",
                "clip name 'CLIP007' has 7 characters; a clip name has 1 to 6"},
        // Characters, not bytes, are counted; the name is stored as ASCII.
        Refusal{"selvit-mux", "-p p2 -n \u00c4\u00d6\u00dc1234 -o out.v.mxf v.dv",
                "clip name '\u00c4\u00d6\u00dc1234' has 7 characters; a clip name has 1 to 6"},
        Refusal{
            "selvit-mux", "-p p2 -n \u00c4\u00d612 -o out.v.mxf v.dv",
            "clip name '\u00c4\u00d612' has a character that is not ASCII: a P2 clip name is stored as ASCII "
            "characters"},
        Refusal{"selvit-mux", "-p xdcam-hd -n CLIP -o out.mxf v.dv",
                "-n names a P2 clip; an XDCAM HD file holds no clip name"},
        Refusal{"selvit-mux", "-p p2 -o - v.dv",
                "MXF output needs a file, not standard output: its header is completed when the job ends, "
                "which needs seeking"},
        Refusal{"selvit-mux", "-p p2 -o out.v.mxf -o out.a.mxf - - < v.dv",
                "standard input (-) is given as an input twice"},
        Refusal{
            "selvit-mux", "-p p2 -o out.v.mxf -o out.a.mxf v.dv - < a.wav",
            "standard input holds a WAV file: its reader seeks to the sound data, so WAV inputs are files"},
        Refusal{"selvit-mux", "-p p2 -o out.v.mxf missing.dv", "missing.dv: No such file or directory"},
        Refusal{"selvit-mux", "-p p2 -o no/such/out.mxf v.dv",
                "no/such/out.mxf: the folder no/such does not exist"},
        Refusal{"selvit-mux", "-p p2 -o exists.mxf v.dv", "exists.mxf exists (-y overwrites it)"},
        Refusal{"selvit-mux", "-p p2 -o v.dv/out.mxf v.dv", "v.dv/out.mxf: v.dv is not a folder"},
        Refusal{"selvit-mux", "-y -p p2 -o v.dv v.dv", "v.dv is also an input"},
        Refusal{"selvit-mux", "-p p2 v.dv", "no output (-o FILE)"},
        Refusal{"selvit-mux", "-p p2 -o out.mxf", "no input file"},
        Refusal{"selvit-mux", "-p p2 -o", "-o needs a value"},
        Refusal{"selvit-mux", "-p p2 --fast -o out.mxf v.dv", "unknown option '--fast'"}));

// ---- help, versions, overwriting ----

TEST(HostCommandLine, HelpGoesToStandardOutputAndVersionsNameBothParts) {
  // Pairs each program with the library name its version line must show. Nothing here needs
  // ffmpeg, so the test does not skip without it.
  const struct {
    const char* program;
    const char* library;
  } programs[] = {{"korvan-dv", "Korvan"}, {"selvit-mux", "Selvit"}};
  for (const auto& [program, library] : programs) {
    for (const char* help : {"-h", "--help"}) {
      // Standard error is thrown away, so text that went there instead of standard output would
      // leave the result empty and fail the checks below.
      const auto result = test::run_command(kTools + program + " " + help + " 2>/dev/null");
      EXPECT_EQ(result.exit_code, 0) << program << " " << help;
      // A match at position 0 means that nothing, not even a blank line, stands before the usage
      // text.
      EXPECT_EQ(result.output.rfind("usage: ", 0), 0u) << result.output;
      EXPECT_NE(result.output.find("-y "), std::string::npos) << "documents overwriting: " << result.output;
      // One counting convention, and the status a stopped run exits with.
      EXPECT_NE(result.output.find("frames are counted from 1 in every message"), std::string::npos)
          << result.output;
      EXPECT_NE(result.output.find("130 (Ctrl-C, SIGINT) or 143 (SIGTERM)"), std::string::npos)
          << result.output;
    }
    // "<program> 7.5.0 (<library> library 7.3.0)"
    const auto result = test::run_command(kTools + program + " --version 2>/dev/null");
    EXPECT_EQ(result.exit_code, 0);
    // %c takes the line end as a character of its own, and %n stores how many characters have been
    // read up to there.
    const std::string pattern = std::string(program) + " %u.%u.%u (" + library + " library %u.%u.%u)%c%n";
    unsigned numbers[6] = {};
    char line_end = 0;
    int length = 0;
    // sscanf counts six numbers and one character; %n does not add to the count, hence 7.
    EXPECT_EQ(std::sscanf(result.output.c_str(), pattern.c_str(), &numbers[0], &numbers[1], &numbers[2],
                          &numbers[3], &numbers[4], &numbers[5], &line_end, &length),
              7)
        << result.output;
    EXPECT_EQ(line_end, '\n');
    // For "korvan-dv 7.5.0 (Korvan library 7.3.0)" and its newline the length is 39. Anything
    // after the newline makes the output longer than that, and a scan that stops early leaves the
    // length at 0; both fail here.
    EXPECT_EQ(static_cast<size_t>(length), result.output.size()) << result.output;
  }
  // The preset numbers are looked for in selvit-mux alone, as korvan-dv has no presets but --type.
  const auto mux_help = test::run_command(kTools + "selvit-mux --help");
  EXPECT_NE(mux_help.output.find("numbers 32-40"), std::string::npos)
      << "preset numbers: " << mux_help.output;
  EXPECT_NE(mux_help.output.find("numbers 100, 0x11000, 0x11001"), std::string::npos) << mux_help.output;
}

TEST(HostCommandLine, MinusYOverwritesAndTheNewFilesAreWhole) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  const std::string inputs = HostInputs::dir() + "/";
  // The old files have to exist first, since without them the runs would succeed even if -y had no
  // effect. Three bytes are too few to pass for a DV or MXF file, so the frame counts below prove
  // that the contents were replaced.
  for (const char* name : {"o.dv", "v.mxf", "a1.mxf", "a2.mxf"})
    test::write_file(dir + "/" + name, {'o', 'l', 'd'});
  const auto encoded = run_in(dir, kTools + "korvan-dv encode -q -y " + q(inputs + "pal422.y4m") + " o.dv");
  ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
  EXPECT_EQ(probe_video(dir + "/o.dv")["nb_read_frames"], "2");
  // The outputs follow the order of the streams: the picture of v.dv first, then the two channels
  // of a.wav.
  const auto muxed = run_in(dir, kTools + "selvit-mux -q -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf " +
                                     q(inputs + "v.dv") + " " + q(inputs + "a.wav"));
  ASSERT_EQ(muxed.exit_code, 0) << muxed.output;
  EXPECT_EQ(probe_video(dir + "/v.mxf")["nb_read_frames"], "5");
  for (const char* name : {"v.mxf", "a1.mxf", "a2.mxf"}) test::expect_mxf2raw_accepts(dir + "/" + name);
}

// ---- standard input and output ----

TEST(HostCommandLine, MinusIsStandardInputAndOutputForDvAndY4m) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  const std::string dv = test::corpus_path("dv/dv50_pal_4x3.dv");
  const std::string korvan = kTools + "korvan-dv";
  // DV in, Y4M out, through pipes; then Y4M in, DV out.
  const auto decoded =
      test::run_command("cat " + q(dv) + " | " + korvan + " decode -q - - > " + q(dir + "/d.y4m"));
  // The status is that of korvan-dv, the last command of the pipe. A failing cat would not show
  // here, but in the frame count below.
  ASSERT_EQ(decoded.exit_code, 0);
  auto picture = probe_video(dir + "/d.y4m");
  EXPECT_EQ(picture["width"] + "x" + picture["height"], "720x576");
  // The count is compared with the source's own, so the test does not depend on how long the
  // corpus file is.
  EXPECT_EQ(picture["nb_read_frames"], probe_video(dv)["nb_read_frames"]);
  // The type has to be given: 720x576 at 25 fits dv25 as well, and that is the default.
  const auto encoded = test::run_command("cat " + q(dir + "/d.y4m") + " | " + korvan +
                                         " encode -q - - --type dv50 > " + q(dir + "/e.dv"));
  ASSERT_EQ(encoded.exit_code, 0);
  // A DV frame of one type and system has a fixed size, so equal file sizes mean equal frame
  // counts. The bytes themselves may differ after decoding and encoding again.
  EXPECT_EQ(fs::file_size(dir + "/e.dv"), fs::file_size(dv));
  const auto info = test::run_command("cat " + q(dir + "/e.dv") + " | " + korvan + " info -");
  EXPECT_NE(info.output.find("DV50 4:2:2, 720x576, 25 fps"), std::string::npos) << info.output;
}

// selvit-mux reads a streamed input from a pipe as from its file: the same
// pictures and sound, in files mxf2raw accepts.
TEST(HostCommandLine, SelvitMuxTakesMinusAsStandardInput) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string inputs = HostInputs::dir() + "/";
  // p2 gets one output per stream, xdcam-hd a single file for picture and sound. In both jobs the
  // picture lands in v.mxf, which is the name the checks below open.
  const struct {
    const char* preset;
    std::string video;
    const char* outputs;  // the video's file first
  } jobs[] = {
      {"p2", inputs + "v.dv", "-o v.mxf -o a1.mxf -o a2.mxf"},
      {"xdcam-hd", test::corpus_path("mpeg2/422p_hl_1080i25.m2v"), "-o v.mxf"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.preset);
    const std::string dir = test::scratch_dir();
    // The minus stands before a.wav, so the piped video is the first stream. The sound stays a
    // file because a WAV on standard input is refused.
    const auto piped = run_in(dir, "cat " + q(job.video) + " | " + kTools + "selvit-mux -p " + job.preset +
                                       " " + job.outputs + " - " + q(inputs + "a.wav"));
    ASSERT_EQ(piped.exit_code, 0) << piped.output;
    // Standard input has no size to take a share of.
    EXPECT_NE(piped.output.find("Multiplexing access unit "), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("% of input"), std::string::npos) << piped.output;
    const std::string video = dir + "/v.mxf";
    const std::string essence = dir + "/essence";
    // Copying takes the coded pictures out of the MXF file without decoding them, which makes a
    // comparison byte for byte possible. DV frames are written one after another as they are,
    // MPEG-2 as an elementary stream.
    ASSERT_EQ(test::run_command("ffmpeg -nostdin -v error -y -i " + q(video) + " -map 0:v -c copy -f " +
                                (std::string(job.preset) == "p2" ? "rawvideo " : "mpeg2video ") + q(essence))
                  .exit_code,
              0);
    // The whole file has to match, so a picture lost, repeated or out of order at either end of
    // the pipe fails as surely as a changed byte.
    EXPECT_TRUE(test::read_file(essence) == test::read_file(job.video)) << "the pictures as they came";
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".mxf") test::expect_mxf2raw_accepts(entry.path().string());
  }
}

// ---- decoded size and scan ----

struct SizeCase {
  // The name in the corpus folder dv/, without its extension.
  const char* file;
  const char* size_option;
  const char* size;
  const char* field_order;  // as ffprobe reports the Y4M
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.file << " " << c.size_option;
}

class KorvanDvSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Decodes to Y4M and lets ffprobe report size and field order. For full size the pictures are also
// measured against ffmpeg's decoding of the same DV file; for half size, size and scan are all
// that is checked.
TEST_P(KorvanDvSizeTest, FullIsTheCodedSizeAndHalfIsProgressive) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const SizeCase& c = GetParam();
  const std::string file = test::corpus_path(std::string("dv/") + c.file + ".dv");
  const std::string out = test::scratch_dir() + "/out.y4m";
  const auto result = test::run_command(kTools + "korvan-dv decode -q " + q(file) + " " + q(out) +
                                        " --size " + c.size_option + " 2>&1");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  auto decoded = probe_video(out);
  EXPECT_EQ(decoded["width"] + "x" + decoded["height"], c.size);
  EXPECT_EQ(decoded["field_order"], c.field_order);
  if (std::string(c.size_option) == "full") {
    // ffmpeg decodes DVCPRO HD at the coded size too: the pictures match.
    EXPECT_EQ(probe_video(file)["width"], decoded["width"]);
    // ffmpeg writes the PSNR summary to standard error at its normal log level, so the output is
    // joined and no "-v error" is given. The DV file is brought to 4:2:2 first, the sampling of
    // korvan-dv's Y4M output, because the filter needs both inputs in one format.
    const auto psnr = test::run_command("ffmpeg -nostdin -i " + q(out) + " -i " + q(file) +
                                        " -lavfi '[1:v]format=yuv422p[b];[0:v][b]psnr' -f null - 2>&1");
    const size_t at = psnr.output.find("PSNR y:");
    ASSERT_NE(at, std::string::npos) << psnr.output;
    // "PSNR y:" is 7 characters long, so the number starts at offset 7 and atof stops at the space
    // behind it. Identical pictures are reported as "inf", which atof reads as infinity and which
    // passes too.
    EXPECT_GE(std::atof(psnr.output.c_str() + at + 7), 45.0) << psnr.output.substr(at);
  }
}

// Half size follows the displayed picture, not the coded one: dvhd_1080i5994 is coded 1280 wide,
// yet half is 960x540, half of 1920x1080.
INSTANTIATE_TEST_SUITE_P(Corpus, KorvanDvSizeTest,
                         ::testing::Values(SizeCase{"dvhd_1080i5994", "full", "1280x1080", "tt"},
                                           SizeCase{"dvhd_1080i50", "full", "1440x1080", "tt"},
                                           SizeCase{"dvhd_720p50", "full", "960x720", "progressive"},
                                           SizeCase{"dv25_pal_420_4x3", "half", "360x288", "progressive"},
                                           SizeCase{"dv50_ntsc_4x3", "half", "360x240", "progressive"},
                                           SizeCase{"dvhd_1080i5994", "half", "960x540", "progressive"}));

// ---- damaged frames ----

constexpr size_t kPalFrameBytes = 144000;

// The offsets of the video DIF blocks of one 625-line DV25 frame: in each of
// the 12 sequences of 150 blocks, 15 video blocks follow each of the 9 sound
// blocks after the 6 header, subcode and VAUX blocks.
std::vector<size_t> video_blocks(size_t frame) {
  // A group is one sound block and 15 video blocks, 16 in all, and a sequence is 150 * 80 = 12000
  // bytes. The first video block of frame 0 is at (6 + 1) * 80 = 560; the last is at 11 * 12000 +
  // (6 + 8 * 16 + 1 + 14) * 80 = 143920 and ends exactly at the frame's 144000 bytes. That makes
  // 12 * 9 * 15 = 1620 offsets per frame.
  std::vector<size_t> blocks;
  for (size_t sequence = 0; sequence < 12; ++sequence)
    for (size_t group = 0; group < 9; ++group)
      for (size_t v = 0; v < 15; ++v)
        blocks.push_back(frame * kPalFrameBytes + sequence * 12000 + (6 + group * 16 + 1 + v) * 80);
  return blocks;
}

// A change to one frame of a good DV25 file, and what korvan-dv must say.
struct Damage {
  const char* name;
  // Changes the file in place. The frame is counted from 0 here, while the report counts from 1,
  // so frame 1 is named as 2. The lambdas below capture nothing, which lets them convert to this
  // pointer.
  void (*apply)(std::vector<uint8_t>& file, size_t frame);
  // The test puts the first "korvan-dv: " in front, so a report of two lines has to spell out the
  // second prefix itself.
  const char* report;
};

void PrintTo(const Damage& d, std::ostream* out) {
  *out << d.name;
}

// Byte 3 of a video block follows its 3-byte identification and holds the status in its upper four
// bits. Setting bits with 0x10 or 0xF0 therefore leaves the lower four as they were. One marked
// macroblock leaves a damaged frame with a picture; with every one marked there is nothing to
// show, and the frame counts as undecodable.
const Damage kDamages[] = {
    // The status nibble of one video block marks its macroblock damaged.
    {"one damaged macroblock",
     [](std::vector<uint8_t>& file, size_t frame) { file[video_blocks(frame)[0] + 3] |= 0x10; },
     "1 damaged frame (damaged macroblocks left out): 2\n"},
    {"every macroblock damaged",
     [](std::vector<uint8_t>& file, size_t frame) {
       for (size_t block : video_blocks(frame)) file[block + 3] |= 0xF0;
     },
     "1 undecodable frame: 2\nkorvan-dv: the picture before repeated in place of 2\n"},
    {"zeroed frame",
     [](std::vector<uint8_t>& file, size_t frame) {
       // This wipes the header, subcode and sound blocks too, so the frame cannot even be
       // recognised as DV, yet it must be reported like the one whose macroblocks are all marked.
       std::fill_n(file.begin() + static_cast<ptrdiff_t>(frame * kPalFrameBytes), kPalFrameBytes, 0);
     },
     "1 undecodable frame: 2\nkorvan-dv: the picture before repeated in place of 2\n"},
};

class KorvanDvDamageTest : public ::testing::TestWithParam<Damage> {};

// The same damaged file is decoded twice. Without --accept-damage the report comes with status 1
// and the output is removed; with it the report stays the same, but the status is 0 and the file
// is kept.
TEST_P(KorvanDvDamageTest, ReportedByNumberAndExitOneUnlessAccepted) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string dir = test::scratch_dir();
  std::vector<uint8_t> file = test::read_file(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
  // The damage goes to the second frame, so there is a good picture before it to repeat and at
  // least one frame after it to show that decoding goes on.
  ASSERT_GE(file.size(), 3 * kPalFrameBytes);
  const size_t frames = file.size() / kPalFrameBytes;
  GetParam().apply(file, 1);
  test::write_file(dir + "/in.dv", file);
  // Neither run uses -y: the second can write out.y4m because the first has removed it.
  const std::string decode = kTools + "korvan-dv decode -q in.dv out.y4m";

  const auto refused = run_in(dir, decode);
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find(std::string("korvan-dv: ") + GetParam().report), std::string::npos)
      << refused.output;
  EXPECT_NE(
      refused.output.find("korvan-dv: not every frame decoded cleanly: out.y4m removed (--accept-damage"),
      std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(dir + "/out.y4m"));

  const auto accepted = run_in(dir, decode + " --accept-damage");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find(std::string("korvan-dv: ") + GetParam().report), std::string::npos)
      << accepted.output;
  // The repeated picture fills the gap, so the count equals that of the input and later frames
  // keep their time.
  EXPECT_EQ(probe_video(dir + "/out.y4m")["nb_read_frames"], std::to_string(frames))
      << "every frame has a picture";
}

INSTANTIATE_TEST_SUITE_P(Frames, KorvanDvDamageTest, ::testing::ValuesIn(kDamages));

// ---- 4:2:0 input ----

// PSNR of ffmpeg's decoding of `a` against `b` per plane, field by field
// (each field's 4:2:0 chroma rows are the frame's alternate rows).
std::map<char, double> field_psnr(const std::string& a, const std::string& b) {
  // Splitting into fields comes before the conversion to 4:2:0, so chroma rows of the two fields
  // are not mixed by the measurement itself. The summary goes to standard error, hence the join.
  const auto result = test::run_command(
      "ffmpeg -nostdin -i " + q(a) + " -i " + q(b) +
      " -lavfi '[0:v]separatefields,format=yuv420p[a];[1:v]separatefields,format=yuv420p[b];"
      "[a][b]psnr' -f null - 2>&1");
  std::map<char, double> psnr;
  const size_t at = result.output.find("PSNR y:");
  // An empty map means that ffmpeg gave no result. The caller reads it with at(), which throws and
  // fails the test instead of comparing zeros.
  if (at == std::string::npos) return psnr;
  for (const char plane : {'y', 'u', 'v'}) {
    // The search starts at the summary, so "u:" in earlier log lines is not picked up. In "PSNR
    // y:40.10 u:42.50 v:43.00" the value starts 2 characters after the match, behind the letter
    // and the colon.
    const size_t value = result.output.find(std::string(1, plane) + ":", at);
    if (value != std::string::npos) psnr[plane] = std::atof(result.output.c_str() + value + 2);
  }
  return psnr;
}

struct ChromaCase {
  const char* field;   // setfield: bff (interlaced) or prog
  const char* type;    // korvan-dv --type
  const char* ffmpeg;  // ffmpeg's options for the same type
};

void PrintTo(const ChromaCase& c, std::ostream* out) {
  *out << c.field << " " << c.type;
}

class KorvanDv420Test : public ::testing::TestWithParam<ChromaCase> {};

// korvan-dv and ffmpeg encode the same 4:2:0 source to the same DV type, and each result is
// measured against that source. ffmpeg's figure serves as the yardstick, so no fixed PSNR has to
// be chosen for the test picture.
TEST_P(KorvanDv420Test, ChromaAtLeastAsGoodAsFfmpegsOwnPath) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const ChromaCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string source = dir + "/in.y4m";
  // setfield changes the marking of the frames and not their pixels, so the bff and prog cases
  // hold the same pictures and differ in how the chroma rows are to be read.
  make_picture(source, "size=720x576:rate=25",
               std::string("-frames:v 3 -vf setfield=") + c.field + " -pix_fmt yuv420p");
  const auto ours = test::run_command(kTools + "korvan-dv encode -q " + q(source) + " " +
                                      q(dir + "/ours.dv") + " --type " + c.type + " 2>&1");
  ASSERT_EQ(ours.exit_code, 0) << ours.output;
  ASSERT_EQ(test::run_command("ffmpeg -nostdin -y -v error -i " + q(source) + " " + c.ffmpeg +
                              " -c:v dvvideo -f dv " + q(dir + "/ffmpeg.dv"))
                .exit_code,
            0);
  const auto our_psnr = field_psnr(dir + "/ours.dv", source);
  const auto ffmpeg_psnr = field_psnr(dir + "/ffmpeg.dv", source);
  std::printf("%s %s chroma PSNR: ours %.2f/%.2f, ffmpeg %.2f/%.2f dB\n", c.field, c.type, our_psnr.at('u'),
              our_psnr.at('v'), ffmpeg_psnr.at('u'), ffmpeg_psnr.at('v'));
  // The coders differ by tenths of a dB; a wrong vertical conversion costs several.
  EXPECT_GE(our_psnr.at('u'), ffmpeg_psnr.at('u') - 1.0);
  EXPECT_GE(our_psnr.at('v'), ffmpeg_psnr.at('v') - 1.0);
  // Luma is held to the same margin, so better chroma gained at the expense of luma would not
  // pass.
  EXPECT_GE(our_psnr.at('y'), ffmpeg_psnr.at('y') - 1.0);
}

// 625-line DV25 stores 4:2:0, as the source does, while DV50 stores 4:2:2, so there the 288 chroma
// rows of a frame have to become 576. ffmpeg picks its DV type from the pixel format, so that is
// set to match.
INSTANTIATE_TEST_SUITE_P(Types, KorvanDv420Test,
                         ::testing::Values(ChromaCase{"bff", "dv25", "-pix_fmt yuv420p"},
                                           ChromaCase{"prog", "dv25", "-pix_fmt yuv420p"},
                                           ChromaCase{"bff", "dv50", "-pix_fmt yuv422p -b:v 50M"}));

}  // namespace
