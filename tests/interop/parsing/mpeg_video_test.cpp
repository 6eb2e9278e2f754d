// MPEG-1/2 video read in random chunk sizes agrees with ffprobe: profile and
// level, size, rate, field order, GOP time code and the picture types in
// coding order; and the detector accepts every stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

using SPL_VES::VESStream;

// Gathers the first valid header of each kind, and the type of every picture reported, while the
// parser reads a stream in random chunks. CompareWithFfprobe runs the detector, asks ffprobe once,
// then repeats the reading with different seeds and compares each result with the same ffprobe
// answer. Since later headers do not replace the first, the fields describe the start of the
// stream, while pictureTypes covers all of it.
struct VideoObserved {
  SPL_VES::VESSeqHdr seqHdr;
  SPL_VES::VESSeqExt seqExt;
  SPL_VES::VESPictureCodingExt firstPictureExt;
  SPL_VES::VESGop firstGop;
  std::string pictureTypes;  // coding order
};

// The stream's state tells which header the current event holds, which is why each case uses the
// result of HeaderOf without a null check. The pointer given must outlive the reading.
class VideoObserver : public SPL::StreamStateListener {
 public:
  explicit VideoObserver(VideoObserved* out) : out_(out) {}
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* stream = static_cast<VESStream*>(helper);
    const SPL::BaseEvent* event = stream->GetCurrentEvent();
    switch (stream->GetState()) {
      case SPL_VES::SeqHdr:
        // Sequence headers can repeat through a stream; the first valid one is kept.
        if (!out_->seqHdr.IsValid()) out_->seqHdr = *VESStream::HeaderOf<SPL_VES::VESSeqHdr>(event);
        break;
      case SPL_VES::SeqExt:
        if (!out_->seqExt.IsValid()) out_->seqExt = *VESStream::HeaderOf<SPL_VES::VESSeqExt>(event);
        break;
      case SPL_VES::Gop:
        if (!out_->firstGop.IsValid()) out_->firstGop = *VESStream::HeaderOf<SPL_VES::VESGop>(event);
        break;
      case SPL_VES::PictureHdr:
        // Types 1 to 4 give I, P, B and D; the leading space fills index 0, which is no picture
        // type.
        out_->pictureTypes +=
            " IPBD"[VESStream::HeaderOf<SPL_VES::VESPictureHdr>(event)->picture_coding_type];
        break;
      case SPL_VES::PictureCodingExt:
        // The first picture's flags stand for the stream when the field order is compared.
        if (!out_->firstPictureExt.IsValid()) {
          out_->firstPictureExt = *VESStream::HeaderOf<SPL_VES::VESPictureCodingExt>(event);
        }
        break;
    }
  }

 private:
  VideoObserved* out_;
};

VideoObserved ReadInRandomChunks(const std::vector<uint8_t>& bytes, uint32_t seed) {
  VideoObserved observed;
  VideoObserver observer(&observed);
  SPL_VES::VESParserProcessorInPlace processor;
  processor.GetStream().AddListener(&observer);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    // 1 to 9000 bytes, cut to what is left, so the loop advances and ends exactly at the stream's
    // end.
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(1 + random() % 9000, bytes.size() - offset));
    processor.Process(offset, bytes.data() + offset, size, 0);
    offset += size;
  }
  // The stream's last 10 bytes are never scanned: a final picture header
  // there would need more data behind it.
  return observed;
}

// ffprobe's stream, and its pictures with their tags, from one run.
test::ProbeSections ProbeVideo(const std::string& path) {
  return test::probe_sections(path,
                              "-show_entries stream=width,height,r_frame_rate,profile,level,field_order:"
                              "frame=pict_type,coded_picture_number:frame_tags=timecode");
}

// ffprobe lists pictures in display order, and the map's keys put them back in coding order. Shown
// as I0 B2 B3 P1, they give "IPBB". Entries without a picture type are passed over before their
// number is read.
std::string FfprobePictureTypes(const std::vector<test::ProbeEntries>& frames) {
  std::map<int, char> byCodingOrder;
  for (const auto& frame : frames) {
    const std::string type = frame.get("pict_type");
    if (!type.empty()) byCodingOrder[std::stoi(frame.get("coded_picture_number"))] = type[0];
  }
  std::string types;
  for (const auto& [number, type] : byCodingOrder) types += type;
  return types;
}

// The timecode ffprobe tags the first coded picture with; empty without one.
std::string FirstPictureTimecode(const std::vector<test::ProbeEntries>& frames) {
  // Searched by number because the picture coded first need not be listed first.
  for (const auto& frame : frames) {
    if (frame.get("coded_picture_number") == "0") return frame.get("tag:timecode");
  }
  return {};
}

// mpeg1 tells which rules apply: with it set, a sequence extension is an error and the profile,
// level and field order checks are passed over.
void CompareWithFfprobe(const std::string& path, bool mpeg1) {
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  SPL_VES::VESStreamDetector detector;
  ASSERT_TRUE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));

  auto probed = ProbeVideo(path);
  const auto& streams = probed["stream"];
  const auto& frames = probed["frame"];
  ASSERT_EQ(streams.size(), 1u);
  const auto& video = streams[0];
  for (uint32_t seed : {1u, 2u}) {
    const VideoObserved observed = ReadInRandomChunks(bytes, seed);
    ASSERT_TRUE(observed.seqHdr.IsValid());
    EXPECT_EQ(std::to_string(observed.seqHdr.horizontal_size), video.get("width"));
    EXPECT_EQ(std::to_string(observed.seqHdr.vertical_size), video.get("height"));
    // If the text cannot be read, 0/1 remains, which fails the comparison without dividing by
    // zero.
    unsigned num = 0, den = 1;
    std::sscanf(video.get("r_frame_rate").c_str(), "%u/%u", &num, &den);
    // The tolerance allows for rates such as 30000/1001, which have no exact decimal form.
    EXPECT_NEAR(observed.seqHdr.frameRate, double(num) / den, 0.001);
    EXPECT_EQ(observed.seqHdr.horizontal_size, detector.GetSeqHdr().horizontal_size);
    EXPECT_EQ(observed.pictureTypes, FfprobePictureTypes(frames));

    if (mpeg1) {
      EXPECT_FALSE(observed.seqExt.IsValid());
      // Goes on to the next seed; the time code check after the loop still runs for MPEG-1.
      continue;
    }
    ASSERT_TRUE(observed.seqExt.IsValid());
    // ffprobe names the profile, while the parser numbers them 1 to 6. A name outside the table
    // makes at() throw and fails the test.
    const std::map<std::string, uint32_t> profiles = {{"Simple", 1},       {"Main", 2},
                                                      {"SNR Scalable", 3}, {"Spatially Scalable", 4},
                                                      {"High", 5},         {"4:2:2", 6}};
    EXPECT_EQ(observed.seqExt.profile, profiles.at(video.get("profile")));
    // ffprobe reports the raw level code, the low four bits: an indication of 0x48 gives "8",
    // which the table below turns into level 2.
    EXPECT_EQ(std::to_string(observed.seqExt.profile_and_level_indication & 0x0F), video.get("level"));
    // The 4:2:2 profile has its own level codes, so the table depends on the profile: high level
    // is code 2 there and code 4 elsewhere, and both give 4.
    const std::map<int, uint32_t> levels = observed.seqExt.profile == 6
                                               ? std::map<int, uint32_t>{{2, 4}, {5, 2}}
                                               : std::map<int, uint32_t>{{10, 1}, {8, 2}, {6, 3}, {4, 4}};
    EXPECT_EQ(observed.seqExt.level, levels.at(std::stoi(video.get("level"))));
    const auto& ext = observed.firstPictureExt;
    // Either progressive flag settles it; top_field_first is consulted just for interlaced
    // pictures.
    const std::string fieldOrder = observed.seqExt.progressive_sequence || ext.progressive_frame
                                       ? "progressive"
                                       : (ext.top_field_first ? "tt" : "bb");
    EXPECT_EQ(fieldOrder, video.get("field_order"));
    EXPECT_EQ(detector.GetSeqExt().profile, observed.seqExt.profile);
  }
  const VideoObserved observed = ReadInRandomChunks(bytes, 3);
  const std::string timecode = FirstPictureTimecode(frames);
  // Without a tag from ffprobe there is nothing to compare, and a GOP header is then not demanded.
  if (!timecode.empty()) {
    ASSERT_TRUE(observed.firstGop.IsValid());
    char text[16];
    // Drop-frame time codes put a semicolon before the picture count, as in "01:00:00;02"; that is
    // 11 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", observed.firstGop.hours,
                  observed.firstGop.minutes, observed.firstGop.seconds,
                  observed.firstGop.drop_frame_flag ? ';' : ':', observed.firstGop.pictures);
    EXPECT_EQ(text, timecode);
  }
}

class MpegVideoInterop : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::scratch_dir(); }
  // Fixes size, rate and length for the clips; a test that needs another source calls MakeClip
  // itself.
  std::string Make(const std::string& name, const std::string& arguments) {
    return test_parsing::MakeClip(dir, name,
                                  "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 40 " + arguments);
  }
  std::string dir;
};

TEST_F(MpegVideoInterop, Mpeg1) {
  CompareWithFfprobe(Make("m1.m1v", "-c:v mpeg1video -g 12 -bf 2"), true);
}

// The encoder accepts closed GOPs only with scene change detection turned off, which the huge
// -sc_threshold does.
TEST_F(MpegVideoInterop, Mpeg2InterlacedClosedGopWithTimecode) {
  CompareWithFfprobe(Make("i.m2v",
                          "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme+cgop -sc_threshold 1000000000 -top "
                          "1 -timecode 10:11:12:13"),
                     false);
}

// The semicolon asks for drop-frame counting, which needs the 30000/1001 rate. Its backslash keeps
// the shell from ending the command there.
TEST_F(MpegVideoInterop, Mpeg2BottomFieldFirstDropFrame) {
  CompareWithFfprobe(test_parsing::MakeClip(dir, "b.m2v",
                                            "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 30 "
                                            "-c:v mpeg2video -g 15 -bf 2 -flags +ildct+ilme -top 0 "
                                            "-timecode 01:00:00\\;02"),
                     false);
}

// 4:2:2 pixels select profile 6 and so the second level table; the frames are progressive and no
// time code is asked for.
TEST_F(MpegVideoInterop, Mpeg2Yuv422OpenGopProgressive) {
  CompareWithFfprobe(Make("p.m2v", "-c:v mpeg2video -pix_fmt yuv422p -g 9 -bf 3"), false);
}

class MpegVideoCorpus : public ::testing::TestWithParam<const char*> {};

// The parameter is a bare file name: "mp_hl_720p50" becomes mpeg2/mp_hl_720p50.m2v. These are
// stored streams, checked under the MPEG-2 rules.
TEST_P(MpegVideoCorpus, AgreesWithFfprobe) {
  CompareWithFfprobe(test::corpus_path(std::string("mpeg2/") + GetParam() + ".m2v"), false);
}

INSTANTIATE_TEST_SUITE_P(Corpus, MpegVideoCorpus,
                         ::testing::Values("422p_hl_1080i25", "422p_hl_1080i2997", "422p_hl_720p50",
                                           "422p_hl_720p5994", "mp_hl_1080i25", "mp_hl_1080i2997",
                                           "mp_hl_720p50", "mp_hl_720p5994"));

}  // namespace
