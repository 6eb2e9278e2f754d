// Checks a container demultiplexer against ffmpeg on one file: each
// stream's payload equals ffmpeg's stream copy, its packets sit at the
// positions, with the sizes and time stamps, that ffprobe shows without
// parsing, and any block size gives the same packets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"

namespace test_parsing {

// Feeds the bytes in blocks of blockSize, or of random sizes (up to 5000)
// for blockSize 0. inspect runs while the demuxer (and with it each
// stream's descriptor) still exists.
template <typename Demuxer>
void DemuxBytes(const std::vector<uint8_t>& bytes, uint32_t blockSize, uint32_t seed, DemuxRecorder* recorder,
                const std::function<void()>& inspect = {}) {
  Demuxer demuxer(recorder);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    const uint32_t size = static_cast<uint32_t>(
        std::min<size_t>(blockSize ? blockSize : 1 + random() % 5000, bytes.size() - offset));
    demuxer.Push(bytes.data() + offset, size);
    offset += size;
  }
  demuxer.Finish();
  if (inspect) inspect();
}

struct ExpectedStream {
  uint32_t id;        // the recorder's identity
  std::string index;  // ffprobe's stream index, or ffmpeg's stream specifier
                      // when packets are not compared
  SPL::E_StreamType type;
  std::string format;  // ffmpeg muxer of the stream copy
};

struct ProbedPacket {
  std::string pos, size, pts;
};

// Packets of each ffprobe stream index.
inline std::map<std::string, std::vector<ProbedPacket>> ProbePackets(const std::string& path) {
  std::map<std::string, std::vector<ProbedPacket>> packets;
  for (const auto& packet :
       Probe(path, "-fflags +noparse+nofillin -show_entries packet=stream_index,pos,size,pts")) {
    packets[packet.Get("stream_index")].push_back({packet.Get("pos"), packet.Get("size"), packet.Get("pts")});
  }
  return packets;
}

// ffmpeg's stream copy of each expected stream, by its index, all from one
// ffmpeg start.
inline std::map<std::string, std::vector<uint8_t>> StreamCopies(const std::string& dir,
                                                                const std::string& path,
                                                                const std::vector<ExpectedStream>& expected) {
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i " + test::shell_quote(path);
  for (size_t i = 0; i < expected.size(); ++i) {
    command += Text(" -map 0:", expected[i].index, " -c copy -f ", expected[i].format, " ",
                    test::shell_quote(Text(dir, "/copy", i, ".", expected[i].format)));
  }
  const auto result = test::run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command;
  std::map<std::string, std::vector<uint8_t>> copies;
  for (size_t i = 0; i < expected.size(); ++i) {
    copies[expected[i].index] = test::read_file(Text(dir, "/copy", i, ".", expected[i].format));
  }
  return copies;
}

using StreamsInspector = std::function<void(const std::map<uint32_t, RecordedStream>&)>;

// comparePackets false checks payloads only. inspect(streams) runs while
// the descriptors exist.
template <typename Demuxer>
std::map<uint32_t, RecordedStream> CheckAgainstFfmpeg(const std::string& dir, const std::string& path,
                                                      const std::vector<ExpectedStream>& expected,
                                                      bool comparePackets = true,
                                                      const StreamsInspector& inspect = {}) {
  const auto bytes = test::read_file(path);
  EXPECT_FALSE(bytes.empty()) << path;
  const auto probed = ProbePackets(path);
  auto copies = StreamCopies(dir, path, expected);
  DemuxRecorder reference;
  DemuxBytes<Demuxer>(bytes, 2048, 0, &reference, [&] {
    if (inspect) inspect(reference.streams);
  });
  EXPECT_EQ(reference.streams.size(), expected.size());
  for (const ExpectedStream& stream : expected) {
    SCOPED_TRACE(Text("stream ", stream.index));
    const auto found = reference.streams.find(stream.id);
    if (found == reference.streams.end()) {
      ADD_FAILURE() << "stream not found";
      continue;
    }
    const RecordedStream& recorded = found->second;
    EXPECT_EQ(recorded.type, stream.type);
    if (comparePackets) {
      const auto probedStream = probed.find(stream.index);
      const auto& packets = probedStream == probed.end() ? std::vector<ProbedPacket>{} : probedStream->second;
      EXPECT_EQ(recorded.packets.size(), packets.size());
      for (size_t i = 0; i < std::min(packets.size(), recorded.packets.size()); ++i) {
        const auto& packet = recorded.packets[i];
        EXPECT_EQ(Text(packet.position), packets[i].pos) << i;
        EXPECT_EQ(Text(packet.payload.size()), packets[i].size) << i;
        EXPECT_EQ(packet.hasPts ? Text(packet.pts) : "N/A", packets[i].pts) << i;
      }
    }
    EXPECT_TRUE(recorded.Payload() == copies[stream.index]);
  }
  int seed = 0;
  for (uint32_t blockSize : {1u, 7u, 188u, 65536u, 0u, 0u}) {
    DemuxRecorder other;
    DemuxBytes<Demuxer>(bytes, blockSize, ++seed, &other);
    EXPECT_EQ(other.streams.size(), reference.streams.size()) << blockSize;
    for (const auto& [id, stream] : reference.streams) {
      EXPECT_TRUE(other.streams[id].packets == stream.packets)
          << "block size " << blockSize << " stream " << id;
    }
  }
  return reference.streams;
}

// The MPEG-4 visual parameters that detection found, as ffprobe shows them
// for the file's first stream. ffmpeg's encoder writes no fixed VOP rate
// but a time base of one frame, so the frame rate is the increment
// resolution.
inline void ExpectMpeg4AsProbed(const SPL::BaseStreamDetector* descriptor, const std::string& path) {
  const auto* mpeg4 = dynamic_cast<const SPL_MPEG4::MPEG4StreamDescriptor*>(descriptor);
  ASSERT_NE(mpeg4, nullptr);
  ASSERT_TRUE(mpeg4->IsDetected());
  const auto& vol = mpeg4->GetVidObjLayer();
  const auto probed = Probe(
      path,
      "-select_streams v:0 -show_entries stream=codec_name,width,height,sample_aspect_ratio,r_frame_rate");
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].Get("codec_name"), "mpeg4");
  EXPECT_EQ(Text(vol.video_object_layer_width), probed[0].Get("width"));
  EXPECT_EQ(Text(vol.video_object_layer_height), probed[0].Get("height"));
  // aspect_ratio_info 1 is square pixels.
  EXPECT_EQ(vol.aspect_ratio_info == 1 ? "1:1" : Text(unsigned{vol.par_width}, ":", unsigned{vol.par_height}),
            probed[0].Get("sample_aspect_ratio"));
  EXPECT_EQ(Text(vol.vop_time_increment_resolution, "/1"), probed[0].Get("r_frame_rate"));
}

}  // namespace test_parsing
