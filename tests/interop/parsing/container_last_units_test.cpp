// Video elementary streams that ffmpeg makes, inside each container that
// carries them: the typed stream of the container reports the units that
// the bare elementary stream gives, the last ones of the stream included,
// in every block size, and as many pictures as ffmpeg decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parsing/elementary/h264/h264_parser.h"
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
  const char* name;
  const char* encode;  // ffmpeg's output options
  const char* bare;    // ffmpeg's elementary-stream muxer
};

const Codec kH264 = {"h264", "-c:v libx264 -bf 2 -crf 40", "h264"};
// x264 codes interlaced frames as field pairs in one picture.
const Codec kH264Interlaced = {"h264i", "-c:v libx264 -bf 2 -crf 40 -flags +ildct+ilme -x264opts tff=1",
                               "h264"};
const Codec kMpeg2 = {"m2v", "-c:v mpeg2video -bf 2", "mpeg2video"};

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
  std::string probed;  // the file whose frames ffprobe counts
};

// The container file: ffmpeg's, or for PVA the writer's from ffmpeg's
// elementary stream, which ffprobe counts (its PVA reader takes MPEG video
// only).
Made MakeContainer(const std::string& dir, const Case& c) {
  const std::string input = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 13 ";
  const std::string name = std::string(c.codec.name) + "." + NameOf(c.container);
  const char* format = c.container == Container::Program  ? "vob"
                       : c.container == Container::System ? "mpeg"
                                                          : "mpegts";
  if (c.container != Container::Pva) {
    const std::string path = test_parsing::MakeClip(dir, name, input + c.codec.encode + " -f " + format);
    return {path, path};
  }
  const std::string es =
      test_parsing::MakeClip(dir, name + ".es", input + c.codec.encode + " -f " + c.codec.bare);
  if (es.empty()) return {};
  std::vector<test_parsing::PvaPacket> written;
  const std::string path = dir + "/" + name;
  test::write_file(path, test_parsing::WritePva(test::read_file(es), {}, 700, 1, &written));
  return {path, es};
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.codec.name << " in " << NameOf(c.container);
}

template <typename E, typename Processor>
void CheckLastUnits(const Case& c, SPL::E_StreamType kind, E pictureState) {
  const std::string dir = test::scratch_dir();
  const Made made = MakeContainer(dir, c);
  ASSERT_FALSE(made.container.empty());
  const Bytes bytes = test::read_file(made.container);

  VideoUnits<E> reference(kind);
  test_parsing::Demux(c.container, bytes, 2048, &reference);
  ASSERT_FALSE(reference.elementary.empty());
  const std::vector<Unit> bare = test_parsing::BareUnits<Processor>(reference.elementary);
  EXPECT_EQ(reference.InElementaryStream(), bare);

  size_t pictures = 0;
  for (const Unit& unit : bare) pictures += unit.state == pictureState;
  const auto probed = test_parsing::Probe(
      made.probed, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames");
  ASSERT_FALSE(probed.empty());
  EXPECT_EQ(std::to_string(pictures), probed.back().Get("nb_read_frames"));

  for (uint32_t blockSize : {1u, 5u, 9u, 188u, 65536u}) {
    VideoUnits<E> video(kind);
    test_parsing::Demux(c.container, bytes, blockSize, &video);
    EXPECT_TRUE(video.elementary == reference.elementary) << "block size " << blockSize;
    EXPECT_EQ(video.InElementaryStream(), bare) << "block size " << blockSize;
  }
}

class ContainerLastUnits : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  }
};

TEST_P(ContainerLastUnits, EqualTheBareElementaryStream) {
  const Case& c = GetParam();
  if (c.codec.bare == std::string("mpeg2video")) {
    CheckLastUnits<SPL_VES::E_VESStreamState, SPL_VES::VESParserProcessorInPlace>(c, SPL::ST_MPEGVideo,
                                                                                  SPL_VES::PictureHdr);
  } else {
    CheckLastUnits<SPL_H264::E_H264StreamState, SPL_H264::H264ParserProcessorInPlace>(c, SPL::ST_H264,
                                                                                      SPL_H264::Slice);
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Container container : {Container::Program, Container::System, Container::Transport, Container::Pva}) {
    for (const Codec& codec : {kH264, kH264Interlaced, kMpeg2}) cases.push_back({container, codec});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(VideoInContainers, ContainerLastUnits, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return NameOf(info.param.container) + "_" + info.param.codec.name;
                         });

}  // namespace
