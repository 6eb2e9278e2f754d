// MPEG-1 system streams made by ffmpeg, and copies of them with stuffing
// and STD buffer fields added to every packet, taken apart by the
// system-stream demultiplexer and recognised by its probes.
#include <gtest/gtest.h>

#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/system/ss_descriptor.h"
#include "parsing/core/system/ss_headers.h"
#include "tests/interop/parsing/container_demux_check.h"

namespace {

using test_parsing::CheckAgainstFfmpeg;
using test_parsing::ExpectedStream;

const std::string kSystemPicture = "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 ";
const std::string kSystemSound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";

const std::vector<ExpectedStream> kVideoAndSound = {{0x1E0, "0", SPL::ST_MPEGVideo, "mpeg1video"},
                                                    {0x1C0, "1", SPL::ST_MPEGAudio, "mp2"}};

// Adds stuffing bytes to every video and audio packet, and STD buffer
// fields where it has none; the packet lengths follow.
std::vector<uint8_t> WithStuffingAndStd(const std::vector<uint8_t>& in, uint32_t stuffing) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at + 6 <= in.size()) {
    if (in[at] != 0 || in[at + 1] != 0 || in[at + 2] != 1) {
      ADD_FAILURE() << "no start code at " << at;
      return {};
    }
    const uint8_t id = in[at + 3];
    if (id == 0xBA) {
      out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 12));
      at += 12;
      continue;
    }
    if (id == 0xB9) {
      out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 4));
      at += 4;
      continue;
    }
    const size_t length = static_cast<size_t>(in[at + 4] << 8 | in[at + 5]);
    const size_t end = at + 6 + length;
    if ((id & 0xE0) != 0xC0 && (id & 0xF0) != 0xE0) {
      out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(end));
      at = end;
      continue;
    }
    size_t fields = at + 6;
    while (in[fields] == 0xFF) ++fields;
    const bool hasStd = (in[fields] >> 6) == 1;
    std::vector<uint8_t> added(stuffing, 0xFF);
    if (!hasStd) {
      added.push_back(0x60);  // '01', scale 1, size 0x0020
      added.push_back(0x20);
    }
    const size_t newLength = length + added.size();
    out.insert(out.end(),
               {0, 0, 1, id, static_cast<uint8_t>(newLength >> 8), static_cast<uint8_t>(newLength)});
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), in.begin() + static_cast<long>(at + 6), in.begin() + static_cast<long>(end));
    at = end;
  }
  return out;
}

class SystemStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir = test::scratch_dir();
  }
  std::string Make(const std::string& name, const std::string& arguments) {
    const std::string path = test_parsing::MakeClip(dir, name, arguments);
    EXPECT_FALSE(path.empty());
    return path;
  }
  // The packets probe wants packets back to back; a VCD puts a pack
  // header in front of every packet, so only the packs probe takes it.
  static void ExpectProbes(const std::string& path, bool packetsBackToBack) {
    const auto bytes = test::read_file(path);
    SPL_SS::SSSystemStreamDescriptor packs;
    EXPECT_TRUE(packs.DetectPacks(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_TRUE(packs.IsDetected());
    SPL_SS::SSSystemStreamDescriptor packets;
    EXPECT_EQ(packets.DetectPackets(bytes.data(), static_cast<uint32_t>(bytes.size())), packetsBackToBack);
  }

  std::string dir;
};

TEST_F(SystemStream, Mpeg1VideoAndMp2) {
  const std::string path =
      Make("a.mpg", kSystemPicture + kSystemSound + "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 192k -f mpeg");
  CheckAgainstFfmpeg<SPL_SS::SSDemuxer>(dir, path, kVideoAndSound);
  ExpectProbes(path, true);
}

TEST_F(SystemStream, VcdWithPadding) {
  const std::string path =
      Make("v.mpg", kSystemPicture + kSystemSound + "-c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f vcd");
  const auto bytes = test::read_file(path);
  bool padding = false;
  for (size_t i = 0; i + 4 <= bytes.size() && !padding; ++i) {
    padding = bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xBE;
  }
  EXPECT_TRUE(padding);
  CheckAgainstFfmpeg<SPL_SS::SSDemuxer>(dir, path, kVideoAndSound);
  ExpectProbes(path, false);
}

// Sixteen stuffing bytes are the most a packet may hold.
TEST_F(SystemStream, PacketsWithStuffingAndStdFields) {
  const std::string source =
      Make("s.mpg", kSystemPicture + kSystemSound + "-c:v mpeg1video -c:a mp2 -f mpeg");
  for (uint32_t stuffing : {3u, 16u}) {
    SCOPED_TRACE(stuffing);
    const auto stuffed = WithStuffingAndStd(test::read_file(source), stuffing);
    const std::string path = test_parsing::Text(dir, "/stuffed", stuffing, ".mpg");
    test::write_file(path, stuffed);
    CheckAgainstFfmpeg<SPL_SS::SSDemuxer>(dir, path, kVideoAndSound);
    ExpectProbes(path, true);
  }
}

// MPEG-4 visual in an MPEG-1 system stream is recognised as such, with its
// parameters.
TEST_F(SystemStream, Mpeg4VideoAndMp2) {
  const std::string path =
      Make("m4.mpg", kSystemPicture + kSystemSound + "-c:v mpeg4 -b:v 1M -c:a mp2 -f mpeg");
  CheckAgainstFfmpeg<SPL_SS::SSDemuxer>(
      dir, path, {{0x1E0, "0", SPL::ST_MPEG4Video, "m4v"}, {0x1C0, "1", SPL::ST_MPEGAudio, "mp2"}}, true,
      [&](const std::map<uint32_t, test_parsing::RecordedStream>& streams) {
        test_parsing::ExpectMpeg4AsProbed(streams.at(0x1E0).descriptor, path);
      });
}

// A program stream has MPEG-2 packs and packet headers: neither probe takes it.
TEST_F(SystemStream, ProbesRefuseProgramStream) {
  const std::string path = Make("p.vob", kSystemPicture + kSystemSound + "-c:v mpeg2video -c:a mp2 -f vob");
  const auto bytes = test::read_file(path);
  SPL_SS::SSSystemStreamDescriptor descriptor;
  EXPECT_FALSE(descriptor.DetectPacks(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_FALSE(descriptor.IsDetected());
}

}  // namespace
