// The same bytes before a video stream are taken the same way whether the
// library pulls the input from its file or the host pushes it: the stream is
// found after them (within the bytes it is looked for in), with one warning
// of the bytes skipped and every picture kept, or refused alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/mux/support/host_callbacks.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The video and sound every case starts from, made once per process.
struct Sources {
  Bytes m2v;  // 12 pictures of 1080i25 4:2:2P@HL
  Bytes dv;   // 10 frames of 625/50 DV25
  std::string dir;
};

const Sources& sources() {
  static const Sources made = [] {
    Sources s;
    // Kept for the whole process: each test's own scratch folder is fresh.
    s.dir = std::string(TEST_BINARY_DIR) + "/scratch/StreamPrefix.sources." + std::to_string(getpid());
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
    const std::string m2v = s.dir + "/v.m2v";
    const std::string dv = s.dir + "/v.dv";
    // One ffmpeg run makes them all; each source ends by itself, as ffmpeg
    // does not end a run that has two endless sources.
    test::FfmpegBatch ffmpeg;
    const auto make = [&ffmpeg](const std::string& source, const std::string& options,
                                const std::string& out) {
      ffmpeg.output("-map " + std::to_string(ffmpeg.input(source, "-f lavfi")) + " " + options, out);
    };
    make("testsrc2=s=1920x1080:r=25:d=0.48",
         "-frames:v 12 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -flags +ilme+ildct -top 1 "
         "-b:v 50M "
         "-f mpeg2video",
         m2v);
    make("testsrc2=s=720x576:r=25:d=0.4", "-frames:v 10 -c:v dvvideo -pix_fmt yuv420p -f dv", dv);
    make("sine=sample_rate=48000:d=0.4", "-ac 2 -c:a pcm_s16le", s.dir + "/a.wav");
    ffmpeg.run();
    s.m2v = test::read_file(m2v);
    s.dv = test::read_file(dv);
    return s;
  }();
  return made;
}

Bytes random_bytes(size_t size) {
  Bytes bytes(size);
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// What each prefix gives before each stream: "" when the stream is found
// after it, else the refusal's message code.
struct Prefix {
  const char* name;
  Bytes (*make)(const Sources&);
  const char* before_mpeg2;
  const char* before_dv;
};

const Prefix kPrefixes[] = {
    {"RandomBytes", [](const Sources&) { return random_bytes(1000); }, "", ""},
    // The sequence header's start code and size, then the stream's own
    // header: the stream begins at the first sequence header a picture follows.
    {"CutSequenceHeader", [](const Sources& s) { return Bytes(s.m2v.begin(), s.m2v.begin() + 7); }, "", ""},
    {"CutDVFrame", [](const Sources& s) { return Bytes(s.dv.begin(), s.dv.begin() + 5000); }, "", ""},
    // A sequence header of a reserved frame rate: no picture follows it
    // before the stream's own, which the pictures follow.
    {"FalseSequenceHeader",
     [](const Sources&) {
       Bytes bytes{0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x10, 0xFF, 0xFF, 0xE0, 0x18};
       const Bytes tail = random_bytes(200);
       bytes.insert(bytes.end(), tail.begin(), tail.end());
       return bytes;
     },
     "", ""},
    // The rates of the headers that go before the stream's own are none of
    // the job's: a start code with one byte, a header of 29.97 frames per
    // second cut short, a whole one with its extension, and 100 kB of them.
    {"StartCodeAndAByte",
     [](const Sources&) {
       return Bytes{0, 0, 1, 0xB3, 0x12};
     },
     "", ""},
    {"CutHeaderOfAnotherRate",
     [](const Sources&) { return Bytes{0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x34, 0xFF, 0xFF}; }, "", ""},
    {"WholeHeaderOfAnotherRate",
     [](const Sources& s) {
       const Bytes group{0, 0, 1, 0xB8};
       Bytes bytes(s.m2v.begin(), std::search(s.m2v.begin(), s.m2v.end(), group.begin(), group.end()));
       bytes[7] = static_cast<uint8_t>((bytes[7] & 0xF0) | 4);
       return bytes;
     },
     "", ""},
    {"ManyFalseHeaders",
     [](const Sources&) {
       Bytes bytes;
       while (bytes.size() < 100000) bytes.insert(bytes.end(), {0, 0, 1, 0xB3, 0x12});
       return bytes;
     },
     "", ""},
    // More than the first window detection looks at.
    {"LargeRandom", [](const Sources&) { return random_bytes(70000); }, "", ""},
    // A first DV frame zeroed by damage.
    {"ZeroedFrame", [](const Sources&) { return Bytes(144000, 0); }, "", ""},
    // Past the bytes the stream is looked for in.
    {"PastTheSearch", [](const Sources&) { return random_bytes(2200000); }, "M434:", "M434:"},
};

enum class Video { kMPEG2, kDV };
enum class Sound { kNone, kWav };

// A pulled job's messages as a pushed job words them.
std::vector<std::string> as_pushed(std::vector<std::string> messages,
                                   const std::vector<std::string>& inputs) {
  for (std::string& message : messages) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string pulled = "Input " + std::to_string(k + 1) + " (" + inputs[k] + ")";
      if (const size_t at = message.find(pulled); at != std::string::npos)
        message.replace(at, pulled.size(), "Pushed input " + std::to_string(k + 1));
    }
  }
  return messages;
}

class StreamPrefix : public ::testing::TestWithParam<std::tuple<Prefix, Video, Sound>> {};

TEST_P(StreamPrefix, PulledAndPushedAlike) {
  const auto& [prefix, video, sound] = GetParam();
  const Sources& s = sources();
  const std::string dir = test::scratch_dir();
  Bytes input = prefix.make(s);
  const size_t prefix_size = input.size();
  const Bytes& stream = video == Video::kMPEG2 ? s.m2v : s.dv;
  input.insert(input.end(), stream.begin(), stream.end());
  const std::string file = dir + (video == Video::kMPEG2 ? "/in.m2v" : "/in.dv");
  test::write_file(file, input);
  std::vector<std::string> inputs{file};
  if (sound == Sound::kWav) inputs.push_back(s.dir + "/a.wav");
  const int preset = video == Video::kMPEG2 ? test::kPresetXdcamHd : test::kPresetP2;
  const auto outputs_in = [&](const std::string& mode) {
    std::vector<std::string> outputs{dir + "/" + mode + "0.mxf"};
    if (video == Video::kDV && sound == Sound::kWav)
      for (int k = 1; k <= 2; ++k) outputs.push_back(dir + "/" + mode + std::to_string(k) + ".mxf");
    return outputs;
  };
  const std::vector<std::string> pulled_files = outputs_in("pulled");
  const std::vector<std::string> pushed_files = outputs_in("pushed");
  test::JobResult pulled;
  {
    test::DeterministicIds ids;
    pulled = test::run_pull_job(preset, inputs, pulled_files);
  }
  test::JobResult pushed;
  {
    test::DeterministicIds ids;
    pushed = test::run_push_job(preset, inputs, pushed_files, 3, [] { return 4096u; });
  }

  EXPECT_EQ(as_pushed(pulled.errors, inputs), pushed.errors);
  EXPECT_EQ(as_pushed(pulled.warnings, inputs), pushed.warnings);
  const std::string expected = video == Video::kMPEG2 ? prefix.before_mpeg2 : prefix.before_dv;
  if (!expected.empty()) {
    // A pushed stream shorter than the bytes it is looked for in is refused at its end.
    EXPECT_EQ(pulled.result, 1);
    EXPECT_EQ(pushed.done_result, 1);
    ASSERT_EQ(pushed.errors.size(), 1u) << ::testing::PrintToString(pushed.errors);
    EXPECT_EQ(pushed.errors[0].rfind(expected, 0), 0u) << pushed.errors[0];
    return;
  }
  ASSERT_EQ(pulled.result, 0) << ::testing::PrintToString(pulled.errors);
  ASSERT_EQ(pushed.result, 0) << ::testing::PrintToString(pushed.errors);
  for (size_t k = 0; k < pulled_files.size(); ++k) {
    EXPECT_TRUE(test::read_file(pulled_files[k]) == test::read_file(pushed_files[k])) << pulled_files[k];
    test::expect_mxf2raw_accepts(pulled_files[k]);
  }
  // The prefix is told of once, with its length.
  const std::string skipped = test::leading_bytes_warning("Input 1 (" + file + ")", prefix_size);
  EXPECT_EQ(std::count(pulled.warnings.begin(), pulled.warnings.end(), skipped), 1)
      << ::testing::PrintToString(pulled.warnings);
  // Every picture of the stream, none made of the prefix.
  test::FfmpegBatch ffmpeg;
  const std::string essence = ffmpeg.copy(ffmpeg.input(pulled_files[0]), "v", "rawvideo", dir + "/essence");
  ffmpeg.run();
  EXPECT_TRUE(test::read_file(essence) == stream);
  if (video != Video::kMPEG2 || sound != Sound::kWav) return;
  // The WAV cut at the stream's rate: 0.4 s of it, completed with silence to the 12 pictures' 0.48 s.
  const test::FileContent content =
      test::expect_file_bytes_true(pulled_files[0], {s.dir + "/v.m2v", s.dir + "/a.wav", -1, true, true});
  EXPECT_EQ(content.pictures, 12);
  EXPECT_EQ(content.sound_samples, 12 * 1920);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamPrefix,
                         ::testing::Combine(::testing::ValuesIn(kPrefixes),
                                            ::testing::Values(Video::kMPEG2, Video::kDV),
                                            ::testing::Values(Sound::kNone, Sound::kWav)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Video::kMPEG2 ? "BeforeMPEG2" : "BeforeDV") +
                                  (std::get<2>(info.param) == Sound::kWav ? "WithWav" : "");
                         });

// An MPEG-2 stream cut anywhere inside a picture (a recording joined
// mid-stream) begins with slices, picture headers and extensions before its
// next sequence header: those bytes are skipped with one warning and the
// file holds the stream from that sequence header on, for 20 cuts inside
// the pictures of the first group of each kind of stream; with a WAV beside
// it the same from a pipe, however far past the pipe reader's buffer that
// header lies, the sound cut at the stream's own rate. An open group that
// the file then begins with has B pictures after its first picture that
// refer to one cut off: its header says broken_link.
struct CutStreamKind {
  const char* name;
  const char* source;   // lavfi
  const char* options;  // ffmpeg's
  long samples_per_picture;  // of 48 kHz sound
  bool open_gop;
};

class CutInsideAPicture : public ::testing::TestWithParam<CutStreamKind> {};

TEST_P(CutInsideAPicture, StreamBeginsAtItsNextSequenceHeader) {
  const CutStreamKind& kind = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string whole = dir + "/whole.m2v";
  const std::string wav = dir + "/a.wav";
  test::FfmpegBatch make;
  make.output("-map " + std::to_string(make.input(kind.source, "-f lavfi")) + " -frames:v 26 " +
                  kind.options +
                  " -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -f mpeg2video",
              whole);
  make.output("-map " + std::to_string(make.input("sine=sample_rate=48000:d=2", "-f lavfi")) +
                  " -ac 2 -c:a pcm_s16le",
              wav);
  make.run();
  const Bytes stream = test::read_file(whole);
  const auto next_sequence_header = [&](size_t from) {
    const Bytes code{0, 0, 1, 0xB3};
    return static_cast<size_t>(std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(),
                                           code.begin(), code.end()) -
                               stream.begin());
  };
  // Inside the pictures of the first group: past each one's own start code.
  const size_t group_end = next_sequence_header(1);
  ASSERT_LT(group_end, stream.size());
  constexpr int kCuts = 20;
  for (int n = 0; n < kCuts; ++n) {
    const size_t cut = 5 + (group_end - 10) * static_cast<size_t>(n) / kCuts;
    SCOPED_TRACE(std::string(kind.name) + ", cut at byte " + std::to_string(cut));
    const size_t begins = next_sequence_header(cut);
    const std::string input = dir + "/cut.m2v";
    const std::string file = dir + "/cut.mxf";
    const Bytes cut_stream(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    test::write_file(input, cut_stream);
    const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {input}, {file});
    ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
    EXPECT_EQ(job.warnings,
              std::vector<std::string>{test::leading_bytes_warning("Input 1 (" + input + ")", begins - cut)});
    test::FfmpegBatch ffmpeg;
    const std::string essence = ffmpeg.copy(ffmpeg.input(file), "v", "rawvideo", dir + "/essence");
    ffmpeg.run();
    Bytes from_header(stream.begin() + static_cast<std::ptrdiff_t>(begins), stream.end());
    const Bytes group{0, 0, 1, 0xB8};
    const auto group_header = std::search(from_header.begin(), from_header.end(), group.begin(), group.end());
    ASSERT_LT(group_header + 7, from_header.end());
    const bool leading_b = test::coded_pictures_of(from_header).types.at(1) == 'B';
    EXPECT_EQ(leading_b && (group_header[7] & 0x40) == 0, kind.open_gop);
    if (kind.open_gop) group_header[7] |= 0x20;  // broken_link
    EXPECT_TRUE(test::read_file(essence) == from_header)
        << "the file's pictures are not the stream's from its next sequence header";
    if (n % 5 == 0) test::expect_mxf2raw_accepts(file);

    // Through a pipe, beside a WAV: the same pictures, and sound at their rate.
    const std::string pipe = dir + "/cut.pipe";
    const std::string with_sound = dir + "/with_sound.mxf";
    const std::string kept = dir + "/kept.m2v";
    test::write_file(kept, from_header);
    const test::JobResult piped =
        test::run_pipe_pull_job(test::kPresetXdcamHd, pipe, cut_stream, {wav}, {with_sound});
    std::filesystem::remove(pipe);
    ASSERT_EQ(piped.result, 0) << ::testing::PrintToString(piped.errors);
    ASSERT_FALSE(piped.warnings.empty());
    EXPECT_EQ(piped.warnings[0], test::leading_bytes_warning("Input 1 (" + pipe + ")", begins - cut));
    // Decoded (sound too) at every fifth cut, as mxf2raw reads it.
    const test::FileContent content =
        test::expect_file_bytes_true(with_sound, {kept, wav, -1, n % 5 == 0, false});
    if (n % 5 != 0) continue;
    const auto pictures = static_cast<long>(test::coded_pictures_of(from_header).starts.size());
    EXPECT_EQ(content.sound_samples, pictures * kind.samples_per_picture);
    test::expect_mxf2raw_accepts(with_sound);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutInsideAPicture,
                         ::testing::Values(CutStreamKind{"OpenGop1080i", "testsrc2=s=1920x1080:r=25",
                                                         "-g 12 -bf 2 -flags +ilme+ildct -top 1", 1920, true},
                                           CutStreamKind{"ClosedGop1080i", "testsrc2=s=1920x1080:r=25",
                                                         "-g 12 -bf 2 -flags +cgop+ilme+ildct -top 1 "
                                                         "-sc_threshold 1000000000",
                                                         1920, false},
                                           CutStreamKind{"Progressive720p50", "testsrc2=s=1280x720:r=50",
                                                         "-g 12 -bf 2", 960, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
