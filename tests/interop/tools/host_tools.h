// What the sample host tests share: quoting for their command lines and the
// outside tools they check the hosts' output with.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"

namespace tools_test {

inline std::string q(const std::string& text) {
  return test::shell_quote(text);
}

inline bool have_ffmpeg() {
  return test::have_tool("ffmpeg") && test::have_tool("ffprobe");
}

// A P2 clip a stopped or failed selvit-mux job left in `dir` (v.mxf, and
// a1.mxf and a2.mxf from a stereo WAV), checked byte by byte against its
// inputs.
inline void expect_clip_bytes_true(const std::string& dir, const std::string& video, const std::string& wav) {
  test::expect_file_bytes_true(dir + "/v.mxf", {video, "", -1});
  test::expect_file_bytes_true(dir + "/a1.mxf", {"", wav, 0});
  test::expect_file_bytes_true(dir + "/a2.mxf", {"", wav, 1});
}

// `dir`/mix.dv: 5 PAL DV25 frames, 6 NTSC ones, then 5 PAL ones again
// (2,160,000 bytes, 15 frames of the first's length), so that the file's
// size and its last frame are in step with its first frame: only its NTSC
// frames show that its frames change length.
inline void make_dv_of_two_systems(const std::string& dir) {
  const std::string ff = "cd " + q(dir) + " && ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=";
  const std::string dv = " -c:v dvvideo -fflags +bitexact -f dv ";
  ASSERT_EQ(
      test::run_command(ff + "size=720x576:rate=25 -frames:v 5 -pix_fmt yuv420p" + dv + "pal.dv").exit_code,
      0);
  ASSERT_EQ(
      test::run_command(ff + "size=720x480:rate=30000/1001 -frames:v 6 -pix_fmt yuv411p" + dv + "ntsc.dv")
          .exit_code,
      0);
  ASSERT_EQ(test::run_command("cd " + q(dir) + " && cat pal.dv ntsc.dv pal.dv > mix.dv").exit_code, 0);
}

// ffprobe's count of the frames of a file's first video stream, decoded, and
// their rate ("30000/1001"); empty where it gives none.
struct ProbedVideo {
  std::string frames;
  std::string rate;
};

inline ProbedVideo probe_video(const std::string& file) {
  const test::CommandResult result = test::run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,r_frame_rate "
      "-of default=nw=1 " +
      q(file));
  const auto value = [&](const std::string& key) {
    const size_t at = result.output.find(key + "=");
    if (at == std::string::npos) return std::string();
    const size_t begin = at + key.size() + 1;
    return result.output.substr(begin, result.output.find('\n', begin) - begin);
  };
  return {value("nb_read_frames"), value("r_frame_rate")};
}

// The frames a second a rate such as "30000/1001" gives; 0 for none.
inline double frames_a_second(const std::string& rate) {
  const size_t slash = rate.find('/');
  return slash == std::string::npos ? 0.0 : std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1);
}

// The video frames a stopped or failed selvit-mux job read and what its file
// holds, from its closing line ("... 675 of ~1500 frames (0:27.0) read:
// v.mxf (12.3 MB) holds 650 frames (0:26.0)"); -1 where the line has none.
struct ReadAndHeld {
  long read = -1, held = -1;
  bool read_approximate = false;  // "~12 frames": told from the frames counted before
};

// The whole number whose last digit is text[end - 1]; -1 when there is none.
inline long number_ending_at(const std::string& text, size_t end) {
  size_t begin = end;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  return begin == end ? -1 : std::stol(text.substr(begin, end - begin));
}

inline ReadAndHeld read_and_held(const std::string& output) {
  size_t start = output.find("selvit-mux: stopped by ");
  if (start == std::string::npos) start = output.find("selvit-mux: the job failed");
  if (start == std::string::npos) return {};
  const std::string line = output.substr(start, output.find('\n', start) - start);
  const size_t read = line.find(" read: ");
  const size_t holds = line.find(" holds ", read);
  if (read == std::string::npos || holds == std::string::npos) return {};
  // "..., 4 of ~16 frames (0:00.2) read: " or "... after 12 frames (0:00.5) read: "
  std::string figure = line.substr(0, line.rfind(" frame", read));
  if (const size_t of = figure.rfind(" of "); of != std::string::npos && figure.find(',', of) == std::string::npos &&
                                              figure.find("input", of) == std::string::npos)
    figure.erase(of);
  const size_t digits_end = line.find_first_not_of("0123456789", holds + 7);
  const size_t digits_begin = figure.find_last_not_of("0123456789");
  return {number_ending_at(figure, figure.size()), number_ending_at(line, digits_end),
          digits_begin != std::string::npos && figure[digits_begin] == '~'};
}

}  // namespace tools_test
