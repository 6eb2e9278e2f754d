// Elementary streams that ffmpeg makes, inside each container that carries
// them: the typed stream of the container reports the units that the bare
// elementary stream gives, the last ones of the stream included, in every
// block size as with the whole file in one block, and as many pictures or
// audio frames as ffmpeg decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/pva_writer.h"
#include "tests/parsing/support/video_units.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_parsing::Container;
using test_parsing::Unit;
using test_parsing::VideoUnits;

struct Codec {
  std::string name;
  std::string encode;  // ffmpeg's input and output options
  std::string bare;    // ffmpeg's elementary-stream muxer
};

const std::string kPictures = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 13 ";
// Three pictures to a GOP: a sequence header before every third picture.
const std::string kShortGops = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 40 -g 3 -bf 2 ";
const std::string kSound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";

// Quantiser matrices in every sequence header make it 140 bytes long.
std::string Matrices() {
  std::string values;
  for (int i = 0; i < 64; ++i) values += (i ? "," : "") + std::to_string(8 + i % 32);
  return "-intra_matrix " + values + " -inter_matrix " + values;
}

const Codec kH264 = {"h264", kPictures + "-c:v libx264 -bf 2 -crf 40", "h264"};
// x264 codes interlaced frames as field pairs in one picture.
const Codec kH264Interlaced = {
    "h264i", kPictures + "-c:v libx264 -bf 2 -crf 40 -flags +ildct+ilme -x264opts tff=1", "h264"};
const Codec kMpeg2 = {"m2v", kPictures + "-c:v mpeg2video -bf 2", "mpeg2video"};
const Codec kMpeg2ShortGops = {"m2vgops", kShortGops + "-c:v mpeg2video", "mpeg2video"};
const Codec kMpeg2Matrices = {"m2vmatrices", kShortGops + "-c:v mpeg2video " + Matrices(), "mpeg2video"};
const Codec kMpeg1Matrices = {"m1vmatrices", kShortGops + "-c:v mpeg1video " + Matrices(), "mpeg1video"};
const Codec kMpeg4 = {"m4v", kShortGops + "-c:v mpeg4", "m4v"};
const Codec kMp2 = {"mp2", kSound + "-c:a mp2", "mp2"};
const Codec kAc3 = {"ac3", kSound + "-c:a ac3", "ac3"};
const Codec kAac = {"aac", kSound + "-c:a aac", "adts"};

bool IsVideo(const Codec& codec) { return codec.encode.find("-c:v") != std::string::npos; }

struct Case {
  Container container;
  Codec codec;
};

std::string NameOf(Container container) {
  switch (container) {
    case Container::Program:
      return "vob";
    case Container::System:
      return "mpg";
    case Container::Transport:
      return "ts";
    case Container::Pva:
      return "pva";
  }
  return {};
}

struct Made {
  std::string container;
  std::string elementary;  // ffmpeg's elementary stream of the container's stream
};

// The container file: ffmpeg's, with the elementary stream ffmpeg copies
// out of it; for PVA the writer's from ffmpeg's elementary stream.
Made MakeContainer(const std::string& dir, const Case& c) {
  const std::string name = c.codec.name + "." + NameOf(c.container);
  const std::string es = dir + "/" + name + ".es";
  if (c.container == Container::Pva) {
    if (test_parsing::MakeClip(dir, name + ".es", c.codec.encode + " -f " + c.codec.bare).empty()) return {};
    const Bytes stream = test::read_file(es);
    const bool video = IsVideo(c.codec);
    std::vector<test_parsing::PvaPacket> written;
    const std::string path = dir + "/" + name;
    test::write_file(path, test_parsing::WritePva(video ? stream : Bytes{}, video ? Bytes{} : stream, 700,
                                                  300, &written));
    return {path, es};
  }
  const char* format = c.container == Container::Program  ? "vob"
                       : c.container == Container::System ? "mpeg"
                                                          : "mpegts";
  const std::string path = test_parsing::MakeClip(dir, name, c.codec.encode + " -f " + format);
  if (path.empty() ||
      test_parsing::MakeClip(dir, name + ".es", "-i " + test::shell_quote(path) + " -c copy -f " + c.codec.bare)
          .empty()) {
    return {};
  }
  return {path, es};
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.codec.name << " in " << NameOf(c.container); }

size_t CountStartCodes(const Bytes& bytes, uint8_t code) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    count += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code;
  }
  return count;
}

size_t CountState(const std::vector<Unit>& units, uint32_t state) {
  return static_cast<size_t>(
      std::count_if(units.begin(), units.end(), [&](const Unit& unit) { return unit.state == state; }));
}

// The units of the bare elementary stream, after checking that the typed
// stream gives them in every block size and that they hold as many frames
// (units of frameState) as ffmpeg decodes.
template <typename E, typename Processor>
std::vector<Unit> CheckUnits(const Case& c, SPL::E_StreamType kind, E frameState, Bytes* elementary) {
  const std::string dir = test::scratch_dir();
  const Made made = MakeContainer(dir, c);
  EXPECT_FALSE(made.container.empty());
  if (made.container.empty()) return {};
  const Bytes bytes = test::read_file(made.container);
  *elementary = test::read_file(made.elementary);

  VideoUnits<E> whole(kind);
  test_parsing::Demux(c.container, bytes, static_cast<uint32_t>(bytes.size()), &whole);
  EXPECT_FALSE(whole.elementary.empty());
  const std::vector<Unit> bare = test_parsing::BareUnits<Processor>(whole.elementary);
  EXPECT_EQ(whole.InElementaryStream(), bare);

  const auto probed = test_parsing::Probe(
      made.elementary,
      std::string("-count_frames -select_streams ") + (IsVideo(c.codec) ? "v:0" : "a:0") +
          " -show_entries stream=nb_read_frames");
  EXPECT_FALSE(probed.empty());
  if (!probed.empty()) {
    EXPECT_EQ(std::to_string(CountState(bare, frameState)), probed.back().Get("nb_read_frames"));
  }

  for (uint32_t blockSize : {1u, 5u, 9u, 188u, 65536u}) {
    VideoUnits<E> blocks(kind);
    test_parsing::Demux(c.container, bytes, blockSize, &blocks);
    EXPECT_TRUE(blocks.elementary == whole.elementary) << "block size " << blockSize;
    EXPECT_EQ(blocks.InElementaryStream(), bare) << "block size " << blockSize;
  }
  return bare;
}

class ContainerLastUnits : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  }
};

TEST_P(ContainerLastUnits, EqualTheBareElementaryStream) {
  const Case& c = GetParam();
  const std::string& bare = c.codec.bare;
  Bytes elementary;
  if (bare == "mpeg1video" || bare == "mpeg2video") {
    const auto units = CheckUnits<SPL_VES::E_VESStreamState, SPL_VES::VESParserProcessorInPlace>(
        c, SPL::ST_MPEGVideo, SPL_VES::PictureHdr, &elementary);
    EXPECT_EQ(CountState(units, SPL_VES::SeqHdr), CountStartCodes(elementary, 0xB3));
    EXPECT_EQ(CountState(units, SPL_VES::Gop), CountStartCodes(elementary, 0xB8));
  } else if (bare == "h264") {
    CheckUnits<SPL_H264::E_H264StreamState, SPL_H264::H264ParserProcessorInPlace>(c, SPL::ST_H264,
                                                                                  SPL_H264::Slice, &elementary);
  } else if (bare == "m4v") {
    CheckUnits<SPL_MPEG4::E_MPEG4StreamState, SPL_MPEG4::MPEG4ParserProcessorInPlace>(
        c, SPL::ST_MPEG4Video, SPL_MPEG4::VidObjPlane, &elementary);
  } else if (bare == "mp2") {
    CheckUnits<SPL_AES::E_AESStreamState, SPL_AES::AESParserProcessorInPlace>(c, SPL::ST_MPEGAudio,
                                                                              SPL_AES::Header, &elementary);
  } else if (bare == "ac3") {
    CheckUnits<SPL_AC3::E_AC3StreamState, SPL_AC3::AC3ParserProcessorInPlace>(c, SPL::ST_AC3, SPL_AC3::Header,
                                                                              &elementary);
  } else {
    CheckUnits<SPL_AAC::E_AACStreamState, SPL_AAC::AACParserProcessorInPlace>(c, SPL::ST_AAC_ADTS,
                                                                              SPL_AAC::Header, &elementary);
  }
}

// Every codec in every container that carries it: ffmpeg's program and
// system streams take no AAC, the system stream's private stream (AC-3)
// is not read, and PVA carries MPEG video, H.264 and MPEG audio.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Container container : {Container::Program, Container::System, Container::Transport, Container::Pva}) {
    for (const Codec& codec : {kH264, kH264Interlaced, kMpeg2, kMpeg2ShortGops, kMpeg2Matrices, kMpeg1Matrices,
                               kMpeg4, kMp2, kAc3, kAac}) {
      const bool notInPva = codec.bare == "m4v" || codec.bare == "ac3" || codec.bare == "adts";
      if (container == Container::Pva && notInPva) continue;
      if (container == Container::System && codec.bare == "ac3") continue;
      if (container != Container::Transport && codec.bare == "adts") continue;
      cases.push_back({container, codec});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(StreamsInContainers, ContainerLastUnits, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return NameOf(info.param.container) + "_" + info.param.codec.name;
                         });

}  // namespace
