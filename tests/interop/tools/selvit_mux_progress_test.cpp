// selvit-mux as a user runs it: its progress line on a terminal (under a
// pseudo-terminal made by `script`), plain lines through a pipe, and
// messages on lines of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/tools/host_tools.h"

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
  // From the first progress text to the closing line: no line break but the
  // last; the closing line says what the files hold.
  const size_t closing = out.find("selvit-mux: v.mxf (", first);
  ASSERT_NE(closing, std::string::npos) << out;
  const std::string line = out.substr(first, closing - first);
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
  EXPECT_NE(tail.find(" real time\nselvit-mux: v.mxf ("), std::string::npos) << tail;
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

// ffprobe's count of a file's video frames, and their media time as the
// progress line shows it ("0:00.4": minutes, seconds, tenths).
struct ProbedProgress {
  std::string frames;
  std::string media_time;
};

ProbedProgress probe_progress_video(const std::string& file) {
  const tools_test::ProbedVideo probed = tools_test::probe_video(file);
  const double seconds = std::atof(probed.frames.c_str()) / tools_test::frames_a_second(probed.rate);
  const long tenths = static_cast<long>(seconds * 10.0 + 0.5);
  char text[32];
  std::snprintf(text, sizeof(text), "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return {probed.frames, text};
}

// How the progress line gives the video frames read.
enum class Total { kExact, kNone };

struct FramesCase {
  const char* job;     // run in the scratch folder; {m} is MPEG-2 video from the corpus
  const char* output;  // the file holding the video
  Total total;         // a file's, or a pipe's none
};

// A completed job's last progress line gives the frames its file holds, as
// the closing line does and ffprobe counts them: an MPEG-2 file's total is
// no longer an estimate at the end.
TEST_F(SelvitMuxProgressTest, TheLastLinesGiveTheFramesReadAndWhatTheFileHolds) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  const std::string m2v = test::shell_quote(test::corpus_path("mpeg2/422p_hl_1080i2997.m2v"));
  // The demo's clip: coded well below the bit rate its header states.
  ASSERT_EQ(test::run_command("ffmpeg -nostdin -y -v error -fflags +bitexact -f lavfi -i "
                              "testsrc2=size=1920x1080:rate=30000/1001 -frames:v 60 -c:v mpeg2video -pix_fmt "
                              "yuv422p -profile:v 0 -level:v 2 -b:v 50M -maxrate 50M -bufsize 9000000 -g 12 -bf 2 "
                              "-flags +ilme+ildct -top 1 -f mpeg2video " +
                              test::shell_quote(dir_ + "/demo.m2v"))
                .exit_code,
            0);
  const FramesCase cases[] = {
      {"MUX -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf v.dv a.wav", "v.mxf", Total::kExact},
      {"MUX -y -p xdcam-hd -o x.mxf {m} a.wav", "x.mxf", Total::kExact},
      {"MUX -y -p xdcam-hd -o x.mxf demo.m2v", "x.mxf", Total::kExact},
      {"cat v.dv | MUX -y -p p2 -o v.mxf -", "v.mxf", Total::kNone},
      {"cat {m} | MUX -y -p xdcam-hd -o x.mxf -", "x.mxf", Total::kNone},
  };
  for (const FramesCase& c : cases) {
    SCOPED_TRACE(c.job);
    std::string job = c.job;
    job.replace(job.find("MUX"), 3, kMux);
    if (const size_t at = job.find("{m}"); at != std::string::npos) job.replace(at, 3, m2v);
    const auto result = test::run_command("cd " + test::shell_quote(dir_) + " && " + job + " 2>&1 | cat");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const size_t closing = result.output.rfind("selvit-mux: ");
    ASSERT_NE(closing, std::string::npos) << result.output;
    const std::string last = result.output.substr(result.output.rfind("Multiplexing access unit "));
    const ProbedProgress video = probe_progress_video(dir_ + "/" + c.output);
    ASSERT_NE(video.frames, "");
    const std::string held = " holds " + video.frames + " frames (" + video.media_time + ")";
    EXPECT_NE(result.output.find(held, closing), std::string::npos) << result.output;
    const std::string read = c.total == Total::kExact
                                 ? "| " + video.frames + " of " + video.frames + " frames (" + video.media_time + ") |"
                                 : "| " + video.frames + " frames (" + video.media_time + ") |";
    EXPECT_NE(last.find(read), std::string::npos) << last;
  }
}

// A failed job's closing line counts every frame the job read, so never
// fewer than its file holds, however the library took them (a DV file is
// copied a frame at a time, its descriptor left behind), quiet or not.
TEST_F(SelvitMuxProgressTest, AFailedJobReadAtLeastTheFramesItsFileHolds) {
  std::vector<uint8_t> mixed = test::read_file(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
  const std::vector<uint8_t> dv50 = test::read_file(test::corpus_path("dv/dv50_pal_4x3.dv"));
  mixed.insert(mixed.end(), dv50.begin(), dv50.end());
  test::write_file(dir_ + "/mixed.dv", mixed);
  tools_test::make_dv_of_two_systems(dir_);
  // Nine whole frames and a tenth cut short by the file's end.
  std::vector<uint8_t> cut = test::read_file(dir_ + "/v.dv");
  cut.resize(9 * 288000 + 100000);
  test::write_file(dir_ + "/cut.dv", cut);
  const std::string m2v = test::corpus_path("mpeg2/422p_hl_1080i25.m2v");
  const struct {
    const char* job;     // run in the scratch folder; {m} is MPEG-2 video from the corpus
    long frames;         // in the video input
    const char* total;   // how the closing line gives the input's frames
    const char* video;   // the video input: in the scratch folder, or {m}
    const char* output;  // the file holding the video; a P2 clip with sound has a1.mxf and a2.mxf too
  } cases[] = {
      // DV25 frames, then DV50 ones: the job fails at the change; the total
      // is an estimate.
      {"MUX -y -p p2 -o v.mxf mixed.dv", 8, " of ~", "mixed.dv", "v.mxf"},
      {"MUX -q -y -p p2 -o v.mxf mixed.dv", 8, " of ~", "mixed.dv", "v.mxf"},
      // PAL frames, then NTSC ones, in a file whose size and last frame are
      // in step with its first: reading the first NTSC frame shows the
      // total is an estimate.
      {"MUX -y -p p2 -o v.mxf mix.dv", 16, " 5 of ~15 frames", "mix.dv", "v.mxf"},
      {"MUX -q -y -p p2 -o v.mxf mix.dv", 16, " 5 of ~15 frames", "mix.dv", "v.mxf"},
      // The frame cut short by the file's end is no frame read.
      {"MUX -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf cut.dv a.wav", 9, " 9 of 9 frames", "cut.dv", "v.mxf"},
      // A file size limit fails a write partway.
      {"ulimit -f 1024 && MUX -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf v.dv a.wav", 10, " of 10 frames", "v.dv",
       "v.mxf"},
      {"ulimit -f 1024 && MUX -q -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf v.dv a.wav", 10, " of 10 frames",
       "v.dv", "v.mxf"},
      {"ulimit -f 1024 && MUX -y -p xdcam-hd -o x.mxf {m}", 24, " of ~", "{m}", "x.mxf"},
      {"ulimit -f 1024 && MUX -q -y -p xdcam-hd -o x.mxf {m}", 24, " of ~", "{m}", "x.mxf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    std::string job = c.job;
    job.replace(job.find("MUX"), 3, kMux);
    if (const size_t at = job.find("{m}"); at != std::string::npos)
      job.replace(at, 3, test::shell_quote(m2v));
    const auto result = test::run_command("cd " + test::shell_quote(dir_) + " && " + job + " 2>&1 | cat");
    const tools_test::ReadAndHeld figures = tools_test::read_and_held(result.output);
    ASSERT_GT(figures.held, 0) << result.output;
    EXPECT_GE(figures.read, figures.held) << result.output;
    EXPECT_LE(figures.read, c.frames) << result.output;
    EXPECT_FALSE(figures.read_approximate) << "the frames read are counted, never told: " << result.output;
    EXPECT_NE(result.output.find(c.total, result.output.find("selvit-mux: the job failed")), std::string::npos)
        << result.output;
    // The last progress line gives the same figures.
    if (const size_t last = result.output.rfind("Multiplexing access unit "); last != std::string::npos) {
      EXPECT_NE(result.output.find(c.total, last), std::string::npos) << result.output;
    }
    const std::string video = std::string(c.video) == "{m}" ? m2v : dir_ + "/" + c.video;
    if (std::string(c.job).find("a.wav") != std::string::npos)
      tools_test::expect_clip_bytes_true(dir_, video, dir_ + "/a.wav");
    else
      test::expect_file_bytes_true(dir_ + "/" + c.output, {video, "", -1});
  }
}

// The byte offsets at which ffprobe's parser gives each picture of an
// MPEG-2 video stream, and where the last one ends.
std::vector<long> picture_offsets(const std::string& file) {
  const test::CommandResult result =
      test::run_command("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " +
                        test::shell_quote(file));
  std::vector<long> offsets;
  long end = 0;
  for (size_t at = 0; at < result.output.size();) {
    const size_t line_end = result.output.find('\n', at);
    const std::string line = result.output.substr(at, line_end - at);
    at = line_end == std::string::npos ? result.output.size() : line_end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const long size = std::atol(line.c_str()), pos = std::atol(line.c_str() + comma + 1);
    offsets.push_back(pos);
    end = pos + size;
  }
  offsets.push_back(end);
  return offsets;
}

// An input cut short inside a frame, from a file and through standard
// input: the frame cut short is not read, however the input comes. A DV
// frame cut inside its first DIF channel or where its first of two ends, an
// MPEG-2 picture cut halfway: the closing line counts the whole frames in
// front of it, exactly (a file's total too, counted to its end), and the
// files hold no more.
TEST_F(SelvitMuxProgressTest, AFrameCutShortIsNotReadFromAFileOrThroughAPipe) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  constexpr long kDvFrameBytes = 288000, kDvFrames = 7;
  const std::vector<uint8_t> dv = test::read_file(dir_ + "/v.dv");
  for (const auto& [name, cut] : {std::pair{"inside.dv", 100000L}, std::pair{"channel.dv", 144000L}})
    test::write_file(dir_ + "/" + name,
                     std::vector<uint8_t>(dv.begin(), dv.begin() + kDvFrames * kDvFrameBytes + cut));
  ASSERT_EQ(test::run_command("ffmpeg -nostdin -y -v error -fflags +bitexact -f lavfi -i "
                              "testsrc2=size=1920x1080:rate=25 -frames:v 30 -c:v mpeg2video -pix_fmt yuv422p "
                              "-profile:v 0 -level:v 2 -b:v 50M -maxrate 50M -bufsize 9000000 -g 12 -bf 2 "
                              "-flags +ilme+ildct -top 1 -f mpeg2video " +
                              test::shell_quote(dir_ + "/x.m2v"))
                .exit_code,
            0);
  const std::vector<long> pictures = picture_offsets(dir_ + "/x.m2v");
  ASSERT_EQ(pictures.size(), 31u);
  constexpr long kWholePictures = 17;
  const long picture_cut =
      pictures[kWholePictures] + (pictures[kWholePictures + 1] - pictures[kWholePictures]) / 2;
  const std::vector<uint8_t> m2v = test::read_file(dir_ + "/x.m2v");
  test::write_file(dir_ + "/cut.m2v", std::vector<uint8_t>(m2v.begin(), m2v.begin() + picture_cut));

  const struct {
    const char* job;  // run in the scratch folder
    long read;        // the whole frames in front of the cut
    bool total;       // the closing line gives the input's total
    bool all_held;    // the file holds every frame read (not so where display order ends it)
  } cases[] = {
      {"MUX -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf inside.dv a.wav", kDvFrames, true, true},
      {"MUX -y -p p2 -o v.mxf -o a1.mxf -o a2.mxf - a.wav < inside.dv", kDvFrames, false, true},
      {"MUX -y -p p2 -o v.mxf channel.dv", kDvFrames, true, true},
      {"cat channel.dv | MUX -y -p p2 -o v.mxf -", kDvFrames, false, true},
      {"MUX -y -p xdcam-hd -o v.mxf cut.m2v", kWholePictures, true, false},
      {"MUX -y -p xdcam-hd -o v.mxf - < cut.m2v", kWholePictures, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    std::string job = c.job;
    job.replace(job.find("MUX"), 3, kMux);
    const auto result = test::run_command("cd " + test::shell_quote(dir_) + " && " + job + " 2>&1 | cat");
    const tools_test::ReadAndHeld figures = tools_test::read_and_held(result.output);
    EXPECT_EQ(figures.read, c.read) << result.output;
    EXPECT_FALSE(figures.read_approximate) << result.output;
    const std::string count = std::to_string(c.read);
    if (c.total) {
      EXPECT_NE(result.output.find(" " + count + " of " + count + " frames (",
                                   result.output.find("selvit-mux: the job failed")),
                std::string::npos)
          << result.output;
    }
    EXPECT_EQ(figures.held, test::mxf2raw_duration(dir_ + "/v.mxf")) << result.output;
    if (c.all_held) {
      EXPECT_EQ(figures.held, c.read) << result.output;
    } else {
      EXPECT_LE(figures.held, c.read) << result.output;
    }
  }
}

// A long DV file of PAL frames, then NTSC ones: the job fails at the first
// NTSC frame; its closing line counts the PAL frames exactly, however many
// the progress lines could count, and marks the total, told from the
// frames' length, as the estimate it is.
TEST_F(SelvitMuxProgressTest, AMixedFilesClosingLineCountsTheFramesReadAndMarksTheTotal) {
  tools_test::make_dv_of_two_systems(dir_);
  // 775 PAL frames: more than a progress line counts at once.
  ASSERT_EQ(test::run_command(
                "cd " + test::shell_quote(dir_) +
                " && for i in $(seq 155); do cat pal.dv; done > long.dv && cat ntsc.dv pal.dv >> long.dv")
                .exit_code,
            0);
  // Quiet: no progress line has counted any of them before the end.
  for (const char* quiet : {"", " -q"}) {
    SCOPED_TRACE(quiet);
    const auto result = test::run_command("cd " + test::shell_quote(dir_) + " && " + kMux + quiet +
                                          " -y -p p2 -o v.mxf long.dv 2>&1 | cat");
    const tools_test::ReadAndHeld figures = tools_test::read_and_held(result.output);
    EXPECT_EQ(figures.read, 775) << result.output;
    EXPECT_EQ(figures.held, 775) << result.output;
    EXPECT_NE(result.output.find(", 775 of ~"), std::string::npos) << result.output;
  }
}

}  // namespace
