// H.263 made by ffmpeg (every standard source format, and h263p with custom
// sizes, aspect and clock) agrees with ffprobe -f h263 and ffmpeg's
// -debug pict trace: size, aspect, rate and every picture's type; the
// detector takes the streams in both modes and refuses MPEG-4 visual.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include "parsing/elementary/h263/h263_parser.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

using namespace SPL_H263;

// Takes every event for a picture header and copies it, so the results outlive the processor.
// Entries with the same index in both vectors come from the same event.
struct PictureCollector : SPL::StreamStateListener {
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    const SPL::BaseEvent* event = static_cast<H263Stream*>(helper)->GetCurrentEvent();
    pictures.push_back(*H263Stream::HeaderOf<H263HdrPicture>(event));
    positions.push_back(event->GetPosition());
  }
  std::vector<H263HdrPicture> pictures;
  std::vector<uint64_t> positions;
};

std::vector<H263HdrPicture> ReadPictures(const std::vector<uint8_t>& bytes) {
  PictureCollector collector;
  H263ParserProcessor processor;
  processor.GetStream().AddListener(&collector);
  // The whole stream goes in as a single block, so no header is cut here. Cut headers are left to
  // PicturePositions.
  processor.Process(0, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
  return collector.pictures;
}

// Where each picture header lies, the stream read block by block.
std::vector<uint64_t> PicturePositions(const std::vector<uint8_t>& bytes, size_t block) {
  PictureCollector collector;
  H263ParserProcessorInPlace processor;
  processor.GetStream().AddListener(&collector);
  for (size_t offset = 0; offset < bytes.size(); offset += block) {
    // The last block holds what is left: 1000 bytes in blocks of 188 make five full blocks and one
    // of 60. The offset goes along as the stream position, so event positions are file offsets and
    // compare directly with ffprobe's pkt_pos.
    const size_t size = std::min(block, bytes.size() - offset);
    processor.Process(offset, bytes.data() + offset, static_cast<uint32_t>(size), 0);
  }
  // Must follow the last block and come before the positions are read, since it tells the
  // processor that no more data will complete a pending header.
  processor.Finish();
  return collector.positions;
}

// Picture types in decoding order from the decoder's trace ("qp:N X ...").
std::string TracedTypes(const std::string& path) {
  // ffmpeg logs to stderr, hence the 2>&1. One thread keeps the trace lines in decoding order, and
  // the null output discards the pictures.
  const auto output = test::run_command("ffmpeg -hide_banner -nostdin -threads 1 -debug pict -f h263 -i " +
                                        test::shell_quote(path) + " -f null - 2>&1")
                          .output;
  std::string types;
  bool decoding = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // ffmpeg also decodes while it probes the input. Those lines come before "Stream mapping:" and
    // would count the first pictures twice.
    if (line.find("Stream mapping:") != std::string::npos) decoding = true;
    const size_t qp = line.find("] qp:");
    if (!decoding || qp == std::string::npos) continue;
    // The match begins at ']', so two characters are skipped to reach "qp:". From "] qp:5 P" the
    // two words read are "qp:5" and "P".
    std::istringstream words(line.substr(qp + 2));
    std::string quantiser, type;
    words >> quantiser >> type;
    types += type;
  }
  return types;
}

// Brings a fraction to lowest terms so that equal rates give equal text: 1800000 over 60060 has
// the divisor 60 and becomes "30000/1001". The two arguments must not both be zero, as the divisor
// would then be zero.
std::string Ratio(uint64_t num, uint64_t den) {
  const uint64_t divisor = std::gcd(num, den);
  return std::to_string(num / divisor) + "/" + std::to_string(den / divisor);
}

std::string SampleAspect(const H263HdrPicture& first) {
  // Without a custom format in the extended header, the expected aspect is fixed at 12:11.
  if (first.source_format != SF_Extended || first.opptypeSourceFormat != SF_Custom) return "12:11";
  static const char* kTable[] = {"0:1", "1:1", "12:11", "10:11", "16:11", "40:33"};
  if (first.pixelAspectRatioCode == 15) {
    // Code 15 carries its own width and height, reduced here because the comparison is by text: 8
    // and 6 become "4:3".
    const uint32_t divisor = std::gcd<uint32_t>(first.par_width, first.par_height);
    return std::to_string(first.par_width / divisor) + ":" + std::to_string(first.par_height / divisor);
  }
  // Codes 6 to 14 have no table entry and give "?", which equals no ratio from ffprobe, so such a
  // stream fails the comparison.
  return first.pixelAspectRatioCode < 6 ? kTable[first.pixelAspectRatioCode] : "?";
}

// An ASSERT that fails leaves only this helper, so a calling loop goes on with its next clip. An
// empty path means that the clip could not be made.
void CompareWithFfmpeg(const std::string& path) {
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  for (int mode : {0, 1}) {
    H263StreamDescriptor detector;
    EXPECT_TRUE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), mode)) << mode;
  }
  const auto pictures = ReadPictures(bytes);
  ASSERT_FALSE(pictures.empty());
  const H263HdrPicture& first = pictures.front();
  // The stream and its frames from one ffprobe run.
  auto probed = test::probe_sections(
      path,
      "-f h263 -show_entries stream=width,height,sample_aspect_ratio,r_frame_rate:frame=pict_type,pkt_pos");
  const auto& streams = probed["stream"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(std::to_string(first.GetWidth()), streams[0].get("width"));
  EXPECT_EQ(std::to_string(first.GetHeight()), streams[0].get("height"));
  EXPECT_EQ(SampleAspect(first), streams[0].get("sample_aspect_ratio"));
  // A custom clock gives 1800000 / ((1000 + code) * divisor) pictures per second: code 0 with
  // divisor 72 is 1800000 / 72000 = 25/1, code 1 with divisor 60 is 30000/1001. The 64-bit divisor
  // widens the product.
  const std::string rate = first.customPCF
                               ? Ratio(1800000, (1000u + first.clockConversionCode) * uint64_t{first.clockDivisor})
                               : "30000/1001";
  const std::string probedRate = streams[0].get("r_frame_rate");
  // stoull stops at the '/', so the full text yields the numerator and the part after the slash
  // the denominator.
  EXPECT_EQ(rate, Ratio(std::stoull(probedRate), std::stoull(probedRate.substr(probedRate.find('/') + 1))));

  std::string types;
  // The type is an index into the text: 1 gives I, 2 gives P and 4 gives B. Types 0 and 3 give a
  // space, which matches nothing in the trace.
  for (const auto& picture : pictures) types += " IP B"[picture.pictureType];
  EXPECT_EQ(types, TracedTypes(path));
  std::vector<std::pair<uint64_t, std::string>> frames;
  for (const auto& frame : probed["frame"]) {
    frames.emplace_back(std::stoull(frame.get("pkt_pos")), frame.get("pict_type"));
  }
  // Sorting by file position brings ffprobe's frames into stream order, the order in which the
  // types were collected.
  std::sort(frames.begin(), frames.end());
  std::string probedTypes;
  for (const auto& frame : frames) probedTypes += frame.second;
  EXPECT_EQ(types, probedTypes);
}

class H263Interop : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::scratch_dir(); }
  std::string Make(const std::string& name, const std::string& source, const std::string& arguments) {
    return test_parsing::MakeClip(dir, name, "-f lavfi -i testsrc=" + source + " " + arguments + " -f h263");
  }
  std::string dir;
};

TEST_F(H263Interop, EveryStandardSourceFormat) {
  for (const char* size : {"128x96", "176x144", "352x288", "704x576", "1408x1152"}) {
    // These clips have to run at 30000/1001, the rate CompareWithFfmpeg expects from a header
    // without a custom clock. With "-g 2" the three pictures are I, P, I, so both types are
    // compared.
    SCOPED_TRACE(size);
    CompareWithFfmpeg(Make(std::string(size) + ".h263", std::string("size=") + size + ":rate=30000/1001",
                           "-frames:v 3 -g 2 -c:v h263"));
  }
}

TEST_F(H263Interop, PlusTypeCustomSizesAspectAndClock) {
  struct Case {
    const char* source;
    const char* arguments;
  };
  for (Case c : {Case{"size=320x240:rate=10", "-c:v h263p"}, Case{"size=320x240:rate=10", "-c:v h263p -aspect 16:9"},
                 Case{"size=640x480:rate=15", "-c:v h263p -g 3 -umv 1 -aiv 1"},
                 Case{"size=352x288:rate=25", "-c:v h263p -g 2"}}) {
    SCOPED_TRACE(std::string(c.source) + " " + c.arguments);
    CompareWithFfmpeg(Make("plus.h263", c.source, std::string("-frames:v 3 ") + c.arguments));
  }
}

// Read block by block, every picture ffprobe sees is found in every block
// size: a header cut by the end of a block waits for the next.
TEST_F(H263Interop, SamePicturesInEveryBlockSize) {
  const std::string path = Make("blocks.h263", "size=320x240:rate=10", "-frames:v 10 -c:v h263p -aspect 16:9");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  std::vector<uint64_t> probed;
  for (const auto& frame : test_parsing::Probe(path, "-f h263 -show_frames -show_entries frame=pkt_pos")) {
    probed.push_back(std::stoull(frame.Get("pkt_pos")));
  }
  std::sort(probed.begin(), probed.end());
  // Checks the reference itself first: with fewer than ten positions from ffprobe, the comparison
  // below would prove less.
  ASSERT_EQ(probed.size(), 10u);
  // One-byte blocks cut each header at every byte, while larger blocks also bring several pictures
  // in one call when these are small enough.
  for (size_t block : {1, 5, 9, 188, 65536}) {
    EXPECT_EQ(PicturePositions(bytes, block), probed) << block;
  }
}

TEST_F(H263Interop, MPEG4VisualIsNotTakenForH263) {
  // Resync markers every 300 bytes put H.263-like sync patterns in the data.
  const std::string path = test_parsing::MakeClip(
      dir, "v.m4v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 6 -c:v mpeg4 -ps 300 -f m4v");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  // All three modes must refuse the stream, each with a new detector so that nothing is carried
  // over from the mode before.
  for (int mode : {0, 1, 2}) {
    H263StreamDescriptor detector;
    EXPECT_FALSE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), mode)) << mode;
  }
}

}  // namespace
