// The decoder configurations that ffmpeg stores in MP4 files (AAC's
// AudioSpecificConfig, libx264's AVC configuration record), carried in
// DecoderConfig descriptors, read to the fields ffprobe reports and write
// back byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

using namespace SPL_MPEG4;
using test_parsing::Bytes;
using test_parsing::Join;

// Makes an MP4 clip per case, takes ffprobe's fields and extradata from ProbeWithData, passes the
// extradata through ReadBack and compares the parsed configuration with the fields. The fields
// stay text as ffprobe prints them, so the tests turn parsed numbers into strings before
// comparing. ReadBack holds the round-trip checks itself, and its return value serves the field
// checks.
struct ProbedStream {
  std::map<std::string, std::string> fields;
  Bytes extradata;
};

// ffprobe's first stream with its extradata (printed as a hex dump).
ProbedStream ProbeWithData(const std::string& path) {
  const auto output =
      test::run_command("ffprobe -v error -show_streams -show_data " + test::shell_quote(path)).output;
  ProbedStream stream;
  std::istringstream lines(output);
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    // Stopping here keeps a second stream's fields from overwriting the first's.
    if (line == "[/STREAM]") break;
    // A dump line is eight offset digits, a colon, a space, then hex pairs from column 10. The 40
    // columns taken hold 16 bytes in groups of two, which leaves out the text column after them.
    if (inData && line.size() > 10 && line[8] == ':') {
      std::istringstream words(line.substr(10, 40));
      for (std::string word; words >> word;) {
        // A group such as "1190" gives 0x11 and 0x90; an odd last byte stands alone as two digits.
        for (size_t i = 0; i + 1 < word.size(); i += 2) {
          stream.extradata.push_back(static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
        }
      }
      continue;
    }
    // Any line that is not part of the dump ends it, since the flag is set again from this
    // comparison.
    inData = line == "extradata=";
    const size_t equals = line.find('=');
    // The split is at the first '=', so a value may contain more of them; lines without one, such
    // as section marks, are dropped.
    if (equals != std::string::npos) stream.fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return stream;
}

// A DecoderConfig descriptor around the configuration, read and written back.
MPEG4DescriptorDecoderConfig ReadBack(uint8_t objectType, uint8_t streamType, const Bytes& configuration) {
  // Tag 5 with its size in one byte. The enclosing size must also fit in the seven bits one byte
  // offers: 13 fixed bytes, 2 for this tag and size, so at most 112 bytes of configuration.
  const Bytes specific = Join({{5, static_cast<uint8_t>(configuration.size())}, configuration});
  // The stream type takes the upper six bits and the reserved low bit is 1: type 5 gives 0x15,
  // type 4 gives 0x11. The rest is a zero buffer size and two four-byte bit rates, 65536 and
  // 32768.
  const Bytes body = Join({{objectType, static_cast<uint8_t>(streamType << 2 | 1), 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0},
                           specific});
  const Bytes bytes = Join({{4, static_cast<uint8_t>(body.size())}, body});
  MPEG4DescriptorDecoderConfig config;
  uint32_t consumed = 0;
  EXPECT_TRUE(config.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed));
  EXPECT_EQ(consumed, bytes.size());
  // Larger than any descriptor built here; the writer's position then trims it for the comparison.
  Bytes out(512);
  SPL::BitstreamWriter writer(out.data(), static_cast<uint32_t>(out.size()));
  EXPECT_TRUE(config.Write(writer));
  out.resize(writer.GetPosition());
  EXPECT_EQ(out, bytes);
  return config;
}

class MPEG4ConfigInterop : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::scratch_dir(); }
  std::string dir;
};

TEST_F(MPEG4ConfigInterop, AacInMp4) {
  struct Case {
    int rate;
    int channels;
  };
  // 96000 and 7350 are the first and last rates of the AAC frequency table.
  for (Case c : {Case{48000, 2}, Case{44100, 6}, Case{96000, 1}, Case{7350, 1}, Case{22050, 2}}) {
    const std::string path = test_parsing::MakeClip(
        dir, "a" + std::to_string(c.rate) + ".mp4",
        "-f lavfi -i sine=sample_rate=" + std::to_string(c.rate) + ":duration=0.2 -ac " + std::to_string(c.channels) +
            " -c:a aac");
    ASSERT_FALSE(path.empty());
    const ProbedStream probed = ProbeWithData(path);
    ASSERT_FALSE(probed.extradata.empty());
    const auto config = ReadBack(0x40, 5, probed.extradata);
    const auto& audio = config.decoderSpecificInfo.audioConfig;
    ASSERT_TRUE(audio.valid) << c.rate;
    EXPECT_EQ(std::to_string(audio.samplingFrequency), probed.fields.at("sample_rate"));
    // Configurations 1 to 6 equal their channel count, but 7 stands for eight channels.
    const int channels = audio.channelConfiguration == 7 ? 8 : audio.channelConfiguration;
    EXPECT_EQ(std::to_string(channels), probed.fields.at("channels"));
    const std::map<int, std::string> profiles = {{1, "Main"}, {2, "LC"}, {3, "SSR"}, {4, "LTP"}};
    // An object type outside the table makes at() throw, which fails the test.
    EXPECT_EQ(profiles.at(audio.audioObjectType), probed.fields.at("profile"));
  }
}

TEST_F(MPEG4ConfigInterop, AvcFromLibx264InMp4) {
  struct Case {
    const char* profile;
    const char* pixels;
  };
  // 4:4:4 pixels go with high444 because the other three profiles cannot carry them.
  for (Case c : {Case{"baseline", "yuv420p"}, Case{"main", "yuv420p"}, Case{"high", "yuv420p"},
                 Case{"high444", "yuv444p"}}) {
    const std::string path = test_parsing::MakeClip(
        dir, std::string(c.profile) + ".mp4",
        std::string("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 3 -pix_fmt ") + c.pixels +
            " -c:v libx264 -profile:v " + c.profile);
    // An empty path is taken as a missing encoder, so the test is skipped instead of failed.
    if (path.empty()) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const ProbedStream probed = ProbeWithData(path);
    ASSERT_FALSE(probed.extradata.empty());
    const auto config = ReadBack(0x21, 4, probed.extradata);
    const auto& avc = config.decoderSpecificInfo.avcConfig;
    ASSERT_TRUE(avc.valid) << c.profile;
    const std::map<int, std::string> profiles = {
        {66, "Constrained Baseline"}, {77, "Main"}, {100, "High"}, {244, "High 4:4:4 Predictive"}};
    std::string profile = profiles.at(avc.AVCProfileIndication);
    // Both baseline forms share profile 66; the 0x40 constraint bit tells them apart, and the
    // table's name holds when it is set.
    if (avc.AVCProfileIndication == 66 && !(avc.profile_compatibility & 0x40)) profile = "Baseline";
    EXPECT_EQ(profile, probed.fields.at("profile"));
    EXPECT_EQ(std::to_string(avc.AVCLevelIndication), probed.fields.at("level"));
    EXPECT_EQ(std::to_string(avc.lengthSizeMinusOne + 1), probed.fields.at("nal_length_size"));
    ASSERT_EQ(avc.numOfSequenceParameterSets, 1);
    ASSERT_EQ(avc.numOfPictureParameterSets, 1);
    // The low five bits of a NAL unit's first byte are its type, 7 for a sequence and 8 for a
    // picture parameter set: 0x67 gives 7. The next byte of a sequence set repeats the profile.
    EXPECT_EQ(avc.sequenceParameterSets[0].data[0] & 0x1F, 7);
    EXPECT_EQ(avc.sequenceParameterSets[0].data[1], avc.AVCProfileIndication);
    EXPECT_EQ(avc.pictureParameterSets[0].data[0] & 0x1F, 8);
  }
}

}  // namespace
