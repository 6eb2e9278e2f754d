// H.264 and MPEG-4 streams made by ffmpeg, cut by the stream parsers in
// every chunking, against ffprobe's packets and frames: sample bytes (the
// packet's NAL units without parameter sets, length-prefixed; the packet
// without the video object and layer headers), key flags, picture types,
// display-order times and temporal offsets; and the samples turned back
// into a stream decode to the original's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mux/engine/sample_buffer.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/mux/support/parser_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes bytes;
  bool key;
};

struct Probe {
  std::vector<Packet> packets;      // coding order
  std::vector<size_t> display_of;   // coding index -> display index
  std::vector<size_t> coded_at;     // display index -> coding index
  std::vector<uint32_t> type;       // coding index -> 1 I, 2 P, 3 B
};

Probe probe(const std::string& file, const Bytes& data) {
  Probe p;
  std::map<uint64_t, size_t> coding_index;
  // Packets and frames from one ffprobe run.
  const test::ProbedFile probed =
      test::probe_file(file, "-select_streams 0 -show_entries packet=pos,size,flags:frame=pkt_pos,pict_type");
  for (const test::ProbeEntries& r : probed.packets) {
    const uint64_t pos = std::stoull(r.get("pos"));
    const size_t size = std::stoull(r.get("size"));
    if (pos + size > data.size()) {
      ADD_FAILURE() << "packet past the file";
      return p;
    }
    coding_index[pos] = p.packets.size();
    p.packets.push_back({Bytes(data.begin() + pos, data.begin() + pos + size), r.get("flags").find('K') != std::string::npos});
  }
  const std::vector<test::ProbeEntries>& frames = probed.frames;
  EXPECT_EQ(frames.size(), p.packets.size());
  p.display_of.resize(p.packets.size());
  p.coded_at.resize(p.packets.size());
  p.type.resize(p.packets.size());
  for (size_t j = 0; j < frames.size() && j < p.packets.size(); ++j) {
    const test::ProbeEntries& frame = frames[j];
    const size_t i = coding_index.at(std::stoull(frame.get("pkt_pos")));
    p.display_of[i] = j;
    p.coded_at[j] = i;
    const std::string& t = frame.get("pict_type");
    p.type[i] = t == "I" ? 1 : t == "P" ? 2 : t == "B" ? 3 : 0;
  }
  return p;
}

// The start-code units of a stream: [start code, next start code).
std::vector<Bytes> start_code_units(const Bytes& data) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i > 0 && data[i - 1] == 0 && (starts.empty() || i - 1 > starts.back() + 3) ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    units.emplace_back(data.begin() + starts[k], data.begin() + end);
  }
  return units;
}

size_t start_code_length(const Bytes& unit) { return unit[2] == 1 ? 3 : 4; }

// An H.264 packet as the parser must give it.
Bytes length_prefixed(const Bytes& packet, Bytes* parameter_sets) {
  Bytes out;
  for (const Bytes& unit : start_code_units(packet)) {
    const size_t sc = start_code_length(unit);
    if (unit.size() <= sc) continue;
    const uint8_t type = unit[sc] & 0x1F;
    if (type == 7 || type == 8) {
      if (parameter_sets) parameter_sets->insert(parameter_sets->end(), unit.begin(), unit.end());
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(unit.size() - sc);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(sc), unit.end());
  }
  return out;
}

Bytes annex_b(const Bytes& sample) {
  Bytes out;
  for (size_t at = 0; at + 4 <= sample.size();) {
    const uint32_t n = uint32_t{sample[at]} << 24 | uint32_t{sample[at + 1]} << 16 | uint32_t{sample[at + 2]} << 8 | sample[at + 3];
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), sample.begin() + at + 4, sample.begin() + at + 4 + n);
    at += 4 + n;
  }
  return out;
}

// An MPEG-4 packet without its video object and layer headers.
Bytes without_layer(const Bytes& packet, Bytes* layer) {
  Bytes out;
  size_t first = packet.size();
  const auto units = start_code_units(packet);
  for (size_t k = 0; k < units.size(); ++k) {
    const Bytes& unit = units[k];
    if (unit.size() >= 4 && unit[3] <= 0x2F) {
      if (layer) layer->insert(layer->end(), unit.begin(), unit.end());
      continue;
    }
    out.insert(out.end(), unit.begin(), unit.end());
  }
  // Bytes in front of the first start code stay.
  if (!units.empty()) first = packet.size() - [&] { size_t n = 0; for (auto& u : units) n += u.size(); return n; }();
  out.insert(out.begin(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

// The frames' checksums of each file, decoded by one ffmpeg run.
std::vector<std::string> framemd5s(const std::vector<std::string>& files, const std::string& format) {
  test::FfmpegBatch ffmpeg;
  std::vector<std::string> sums;
  for (const std::string& file : files) {
    sums.push_back(file + ".framemd5");
    ffmpeg.output(
        "-map " + std::to_string(ffmpeg.input(file, "-f " + format)) + " -fflags +bitexact -f framemd5",
        sums.back());
  }
  ffmpeg.run();
  // Only the frame lines: the header names the input.
  std::vector<std::string> frames;
  for (const std::string& sum : sums) {
    const Bytes text = test::read_file(sum);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string lines;
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') lines += line.substr(line.rfind(',')) + "\n";
    frames.push_back(lines);
  }
  return frames;
}

struct VideoFile {
  const char* name;
  uint32_t codec;
  const char* source;  // lavfi input
  const char* args;
  int64_t frame_duration;
};

void PrintTo(const VideoFile& file, std::ostream* os) { *os << file.name; }

class VideoParsers : public ::testing::TestWithParam<VideoFile> {};

TEST_P(VideoParsers, SamplesMatchFfprobeInEveryChunking) {
  const VideoFile& v = GetParam();
  const bool h264 = v.codec == kCodecH264;
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  const std::string format = h264 ? "h264" : "m4v";
  const std::string dir = test::scratch_dir();
  const std::string file = dir + "/" + v.name + "." + format;
  auto made = test::run_command("ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(v.source) + " " + v.args +
                                " -fflags +bitexact -f " + format + " " + test::shell_quote(file));
  if (made.exit_code != 0 && h264) GTEST_SKIP() << "no libx264: " << made.output;
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes data = test::read_file(file);
  const Probe p = probe(file, data);
  ASSERT_FALSE(p.packets.empty());
  const int64_t d = v.frame_duration;

  Bytes headers;
  std::vector<Bytes> expected;
  for (const Packet& packet : p.packets)
    expected.push_back(h264 ? length_prefixed(packet.bytes, headers.empty() ? &headers : nullptr)
                            : without_layer(packet.bytes, headers.empty() ? &headers : nullptr));

  std::vector<test::TakenStream> runs;
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    CBuffersManager manager;
    ASSERT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, v.codec, 25000), d), nullptr);
    runs.push_back(test::feed_track(manager, 1, data, chunk, d));
    const test::TakenStream& run = runs.back();
    ASSERT_EQ(run.samples.size(), p.packets.size());
    size_t last_intra = 0;
    size_t intra_before = 0;
    for (size_t i = 0; i < p.packets.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const test::TakenSample& s = run.samples[i];
      ASSERT_EQ(static_cast<size_t>(s.size), expected[i].size());
      EXPECT_TRUE(Bytes(run.bytes.begin() + s.position, run.bytes.begin() + s.position + s.size) == expected[i]);
      EXPECT_EQ(s.key_frame, p.packets[i].key ? 1u : 0u);
      EXPECT_EQ(s.picture_type, p.type[i]);
      EXPECT_EQ(s.start, static_cast<int64_t>(p.display_of[i]) * d);
      EXPECT_EQ(s.duration, d);
      if (h264) {
        EXPECT_EQ(s.temporal_offset, static_cast<int>(p.coded_at[i]) - static_cast<int>(i));
        // Every picture points back to its group's intra picture, but a B
        // picture shown before that picture to the group before it, at
        // most as far back as the index entry's byte reaches.
        if (p.type[i] == 1) {
          intra_before = last_intra;
          last_intra = i;
        }
        const bool leading = p.type[i] == 3 && p.display_of[i] < p.display_of[last_intra];
        EXPECT_EQ(s.key_frame_offset,
                  std::max(static_cast<int>(leading ? intra_before : last_intra) - static_cast<int>(i), -128));
      }
    }
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE("chunk size " + std::to_string(test::chunk_sizes()[i]));
    EXPECT_TRUE(runs[i].samples == runs[0].samples);
    EXPECT_TRUE(runs[i].bytes == runs[0].bytes);
  }

  // Back to a stream: the parameter headers in front of the samples.
  Bytes rebuilt = headers;
  const test::TakenStream& run = runs[0];
  for (const test::TakenSample& s : run.samples) {
    const Bytes sample(run.bytes.begin() + s.position, run.bytes.begin() + s.position + s.size);
    const Bytes unit = h264 ? annex_b(sample) : sample;
    rebuilt.insert(rebuilt.end(), unit.begin(), unit.end());
  }
  const std::string rebuilt_file = dir + "/" + v.name + "_rebuilt." + format;
  test::write_file(rebuilt_file, rebuilt);
  const std::vector<std::string> frames = framemd5s({rebuilt_file, file}, format);
  EXPECT_EQ(frames[0], frames[1]);
}

constexpr const char* kTestSource = "testsrc=size=176x144:rate=25:duration=2";

// A stream refreshed by intra slices has one intra picture, its first: the
// pictures go on at each recovery point rather than all at the end of the
// stream, and come out whole and in order.
TEST(H264IntraRefresh, PicturesGoOnAtEachRecoveryPoint) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  constexpr uint32_t kRefreshPeriod = 25;
  const std::string file = test::scratch_dir() + "/intra_refresh.h264";
  auto made = test::run_command(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=8 -c:v libx264 -preset fast "
      "-bf 0 -x264-params intra-refresh=1:keyint=" + std::to_string(kRefreshPeriod) +
      " -fflags +bitexact -f h264 " + test::shell_quote(file));
  if (made.exit_code != 0) GTEST_SKIP() << "no libx264: " << made.output;
  const Bytes data = test::read_file(file);
  const Probe p = probe(file, data);
  ASSERT_EQ(p.packets.size(), 200u);
  ASSERT_EQ(std::count(p.type.begin(), p.type.end(), 1u), 1) << "one intra picture";

  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecH264, 25000), 400000);
  ASSERT_NE(buffer, nullptr);
  test::TakenStream taken;
  for (size_t at = 0; at < data.size(); at += 4096) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(4096, data.size() - at));
    ASSERT_GE(manager.AddData(1, data.data() + at, size, kTimeUnknown, kTimeUnknown), 0);
    test::take_samples(*buffer, taken);
  }
  // Before the end of the stream only the pictures since the last recovery
  // point (and the one being cut) may wait.
  EXPECT_GE(taken.samples.size(), p.packets.size() - kRefreshPeriod - 1);
  ASSERT_EQ(manager.FlushAll(), 0);
  test::take_samples(*buffer, taken);
  ASSERT_EQ(taken.samples.size(), p.packets.size());
  Bytes headers;
  for (size_t i = 0; i < p.packets.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const test::TakenSample& s = taken.samples[i];
    const Bytes expected = length_prefixed(p.packets[i].bytes, headers.empty() ? &headers : nullptr);
    EXPECT_TRUE(Bytes(taken.bytes.begin() + s.position, taken.bytes.begin() + s.position + s.size) == expected);
    EXPECT_EQ(s.start, static_cast<int64_t>(i) * 400000);
    EXPECT_LE(s.key_frame_offset, 0);
  }
}

// A stream whose only key frame is its first: each picture goes on once
// its key-frame offset has reached the farthest an index entry holds, so
// the parser holds no more than that many pictures however long the
// stream is.
TEST(H264LongGroup, PicturesGoOnOnceTheirKeyFrameOffsetsReachTheLimit) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  constexpr size_t kPictures = 400;
  const std::string file = test::scratch_dir() + "/one_key_frame.h264";
  auto made = test::run_command(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v " + std::to_string(kPictures) +
      " -c:v libx264 -preset fast -bf 0 -x264-params keyint=" + std::to_string(kPictures) +
      ":scenecut=0 -fflags +bitexact -f h264 " + test::shell_quote(file));
  if (made.exit_code != 0) GTEST_SKIP() << "no libx264: " << made.output;
  const Bytes data = test::read_file(file);
  const Probe p = probe(file, data);
  ASSERT_EQ(p.packets.size(), kPictures);
  ASSERT_EQ(std::count(p.type.begin(), p.type.end(), 1u), 1) << "one intra picture";

  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecH264, 25000), 400000);
  ASSERT_NE(buffer, nullptr);
  test::TakenStream taken;
  size_t most_held = 0;
  for (size_t i = 0; i < kPictures; ++i) {
    const Bytes& packet = p.packets[i].bytes;
    ASSERT_GE(manager.AddData(1, packet.data(), static_cast<uint32_t>(packet.size()), kTimeUnknown, kTimeUnknown), 0);
    test::take_samples(*buffer, taken);
    most_held = std::max(most_held, i + 1 - taken.samples.size());
  }
  // The first picture leaves with the 128 before the 129th, once the 129th
  // is complete, which the parser knows when the 130th begins: at most 129
  // complete pictures wait, and the one still arriving.
  EXPECT_EQ(most_held, 129u + 1u);
  ASSERT_EQ(manager.FlushAll(), 0);
  test::take_samples(*buffer, taken);
  ASSERT_EQ(taken.samples.size(), kPictures);
  for (size_t i = 0; i < kPictures; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(taken.samples[i].start, static_cast<int64_t>(i) * 400000);
    EXPECT_EQ(taken.samples[i].key_frame_offset, std::max(-static_cast<int>(i), -128));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, VideoParsers,
    ::testing::Values(
        VideoFile{"h264_bframes", kCodecH264, kTestSource,
                  "-c:v libx264 -preset fast -g 12 -bf 3 -x264-params scenecut=0", 400000},
        VideoFile{"h264_slices4", kCodecH264, kTestSource, "-c:v libx264 -preset fast -slices 4 -g 10 -bf 2", 400000},
        VideoFile{"h264_aud", kCodecH264, kTestSource, "-c:v libx264 -preset fast -x264-params aud=1 -g 8 -bf 2", 400000},
        // Groups longer than an index entry's key-frame offset reaches,
        // the second one open.
        VideoFile{"h264_long_groups", kCodecH264, "testsrc=size=64x48:rate=25:duration=12",
                  "-c:v libx264 -preset fast -bf 3 -x264-params keyint=150:min-keyint=150:scenecut=0:open-gop=1",
                  400000},
        VideoFile{"h264_static_tiny_p", kCodecH264, "color=c=gray:size=64x64:rate=25:duration=2",
                  "-c:v libx264 -preset fast -g 25 -bf 0", 400000},
        VideoFile{"mpeg4_bframes", kCodecMPEG4, kTestSource, "-c:v mpeg4 -g 12 -bf 2", 400000},
        VideoFile{"mpeg4_48x48", kCodecMPEG4, "color=c=gray:size=48x48:rate=25:duration=1", "-c:v mpeg4 -g 10",
                  400000},
        VideoFile{"mpeg4_1fps", kCodecMPEG4, "testsrc=size=64x48:rate=1:duration=5", "-c:v mpeg4 -g 3", 10000000},
        VideoFile{"mpeg4_2fps_bframes", kCodecMPEG4, "testsrc=size=64x48:rate=2:duration=5",
                  "-c:v mpeg4 -g 4 -bf 1", 5000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
