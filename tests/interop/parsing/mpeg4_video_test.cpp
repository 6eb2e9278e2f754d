// MPEG-4 visual streams made by ffmpeg, read in random chunk sizes, agree
// with ffmpeg's own decoder trace (-debug pict+startcode: every start code,
// the layer's time base and flags, every VOP's type, time increment and
// flags) and with ffprobe (size, aspect, rate, picture types at their packet
// positions); the detector finds them on an I-VOP and refuses H.263.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"

namespace {

using namespace SPL_MPEG4;

// Reads a clip with the parser while an Observer gathers the headers into an Observed, then holds
// the result against the log lines TraceDecoder picks out and ffprobe's records. CompareWithFfmpeg
// runs these steps: detector first, then the stream as one block, then the layer, the planes and
// the frame positions. Last it reads the clip again in random chunks, which must give the same
// list of Headers. Equality here covers code and stream position, so a header lost, repeated or
// misplaced at a chunk border shows up.
struct Header {
  uint8_t code;
  uint64_t position;
  bool operator==(const Header&) const = default;
};

// The position is that of the VOP's start code, which CompareFrames places between packet
// positions.
struct Plane {
  uint64_t position;
  MPEG4HdrVidObjPlane vop;
};

// planes and govBefore grow together and share an index. layer is the first valid one met, and the
// comparisons apply it to all planes.
struct Observed {
  std::vector<Header> headers;
  MPEG4HdrVidObjLayer layer;
  std::vector<Plane> planes;
  std::vector<MPEG4HdrGOV> govs;  // the one before each plane, when there was one
  std::vector<int> govBefore;     // index into govs per plane, -1 for none
};

// Copies headers out of the stream's events as they are reported. It holds a plain pointer to the
// result, so the Observed must outlive the reading.
class Observer : public SPL::StreamStateListener {
 public:
  explicit Observer(Observed* out) : out_(out) {}
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* stream = static_cast<MPEG4Stream*>(helper);
    const SPL::BaseEvent* event = stream->GetCurrentEvent();
    // Event data starts at the 00 00 01 prefix, so byte 3 is the start code value.
    out_->headers.push_back({event->GetData()[3], event->GetPosition()});
    // HeaderOf gives null when the event holds another header type, so this chain also serves as
    // the type test. Other headers leave just their code and position.
    if (const auto* layer = MPEG4Stream::HeaderOf<MPEG4HdrVidObjLayer>(event)) {
      if (!out_->layer.IsValid()) out_->layer = *layer;
    } else if (const auto* gov = MPEG4Stream::HeaderOf<MPEG4HdrGOV>(event)) {
      out_->govs.push_back(*gov);
      // An index stays good when the vector grows, where a pointer would not. With two GOVs in a
      // row the later one wins.
      pendingGov_ = static_cast<int>(out_->govs.size()) - 1;
    } else if (const auto* vop = MPEG4Stream::HeaderOf<MPEG4HdrVidObjPlane>(event)) {
      out_->planes.push_back({event->GetPosition(), *vop});
      out_->govBefore.push_back(pendingGov_);
      // Cleared so that a GOV sets the time for the next VOP and not for those after it.
      pendingGov_ = -1;
    }
  }

 private:
  Observed* out_;
  int pendingGov_ = -1;
};

// maxChunk 0 reads the stream as one block.
Observed Read(const std::vector<uint8_t>& bytes, uint32_t seed, uint32_t maxChunk) {
  Observed observed;
  Observer observer(&observed);
  MPEG4ParserProcessorInPlace processor;
  // The listener has to be in place before the first Process call, or headers found by then would
  // be missed.
  processor.GetStream().AddListener(&observer);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    // 1 to maxChunk bytes, so a chunk is not empty and the loop moves on: a limit of 40 gives 1 to
    // 40. The fixed seed makes a failing split repeatable.
    const size_t chunk = maxChunk ? 1 + random() % maxChunk : bytes.size();
    const auto size = static_cast<uint32_t>(std::min(chunk, bytes.size() - offset));
    // The offset passed along lets positions count from the start of the stream, however it is
    // cut.
    processor.Process(offset, bytes.data() + offset, size, 0);
    offset += size;
  }
  return observed;
}

// ffmpeg's trace of its decoding pass (the lines after its probing pass).
struct Trace {
  std::vector<uint8_t> startCodes;
  std::string layerLine;
  std::vector<std::map<std::string, std::string>> planes;  // "type" plus every "key:value"
};

Trace TraceDecoder(const std::string& path) {
  // One thread keeps the trace lines of successive pictures in order, and 2>&1 is needed because
  // ffmpeg logs to stderr.
  const auto output = test::run_command("ffmpeg -hide_banner -nostdin -threads 1 -debug pict+startcode -i " +
                                        test::shell_quote(path) + " -f null - 2>&1")
                          .output;
  Trace trace;
  bool decoding = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The probing pass decodes the first pictures too; counting its lines would add planes that
    // the parser reports once.
    if (line.find("Stream mapping:") != std::string::npos) decoding = true;
    if (!decoding) continue;
    const size_t startCode = line.find("startcode: 1");
    if (startCode != std::string::npos) {
      // The match is 12 characters long and ends with the prefix's 1, so "startcode: 1B6" leaves
      // "B6".
      trace.startCodes.push_back(static_cast<uint8_t>(std::stoul(line.substr(startCode + 12, 2), nullptr, 16)));
    } else if (line.find("] tb ") != std::string::npos && trace.layerLine.empty()) {
      // Skips "] " so that the kept text starts at "tb ", as CompareLayer expects; later layer
      // lines are ignored.
      trace.layerLine = line.substr(line.find("] tb ") + 2);
    } else if (line.find("] qp:") != std::string::npos) {
      std::map<std::string, std::string> plane;
      const std::string text = line.substr(line.find("] qp:") + 2);
      std::istringstream words(text);
      for (std::string word; words >> word;) {
        // Words without a colon carry no key here; the picture type, the pel letter and VOLC are
        // picked out by position below.
        const size_t colon = word.find(':');
        if (colon != std::string::npos) plane[word.substr(0, colon)] = word.substr(colon + 1);
      }
      const size_t size = text.find(" size:");
      // The type is the letter right before " size:", as in "P size:".
      plane["type"] = text.substr(size - 1, 1);
      plane["pel"] = text.substr(text.find("pel ") - 1, 1);
      plane["volc"] = text.find(" VOLC") != std::string::npos ? "1" : "0";
      // Kept whole so that a repeated trace of the same picture can be recognised.
      plane["line"] = text;
      // The decoder may trace a picture twice when it starts (its
      // configuration and first packet): equal lines, equal times.
      if (trace.planes.empty() || trace.planes.back().at("line") != text) trace.planes.push_back(plane);
    }
  }
  return trace;
}

// Reduced to lowest terms to match ffprobe's form: 40 and 30 give "4:3". std::gcd is 0 just when
// both values are 0, and that case gives "0:1" without dividing.
std::string Ratio(uint32_t num, uint32_t den) {
  const uint32_t divisor = std::gcd(num, den);
  return divisor ? std::to_string(num / divisor) + ":" + std::to_string(den / divisor) : "0:1";
}

// Code 15 means the ratio is written out in the layer; codes 1 to 5 are the standard's fixed
// ratios. Any other code makes at() throw and fails the test.
std::string SampleAspect(const MPEG4HdrVidObjLayer& layer) {
  static const std::map<int, std::string> table = {{1, "1:1"}, {2, "12:11"}, {3, "10:11"}, {4, "16:11"}, {5, "40:33"}};
  return layer.aspect_ratio_info == 15 ? Ratio(layer.par_width, layer.par_height) : table.at(layer.aspect_ratio_info);
}

void CompareLayer(const MPEG4HdrVidObjLayer& layer, const Trace& trace, const test_parsing::ProbeRecord& stream) {
  ASSERT_TRUE(layer.IsValid());
  EXPECT_EQ(std::to_string(layer.video_object_layer_width), stream.Get("width"));
  EXPECT_EQ(std::to_string(layer.video_object_layer_height), stream.Get("height"));
  EXPECT_EQ(SampleAspect(layer), stream.Get("sample_aspect_ratio"));
  // "tb <fixed increment or 1>/<resolution>, tincrbits:<n>, qp_prec:<n>,
  // ps:<progressive>, low_delay:<n>  <flags>"
  const uint32_t increment = layer.fixed_vop_rate ? layer.fixed_vop_time_increment : 1;
  std::ostringstream expected;
  expected << "tb " << increment << "/" << layer.vop_time_increment_resolution
           << ", tincrbits:" << layer.timeIncrementBits << ", qp_prec:" << int{layer.quant_precision}
           << ", ps:" << (layer.interlaced ? 0 : 1) << ", low_delay:";
  // Compared as a prefix, up to the low_delay digit. A resolution of 25 without a fixed rate
  // starts "tb 1/25, tincrbits:5", since increments 0 to 24 need five bits.
  EXPECT_EQ(trace.layerLine.substr(0, expected.str().size()), expected.str());
  // Two spaces part the numbers from the flag words.
  const std::string flags = trace.layerLine.substr(trace.layerLine.find("  ") + 2);
  // Both sides are truth values, so a flag that is missing and one that is extra both fail.
  EXPECT_EQ(flags.find("qpel") != std::string::npos, layer.quarter_sample != 0) << flags;
  EXPECT_EQ(flags.find("partition") != std::string::npos, layer.data_partitioned != 0) << flags;
  EXPECT_EQ(flags.find("rvlc") != std::string::npos, layer.reversible_vlc != 0) << flags;
  // low_delay is in the stream only with the control parameters; without them there is no
  // transmitted value to compare.
  if (layer.vol_control_parameters) {
    EXPECT_EQ(trace.layerLine.substr(expected.str().size(), 1), std::to_string(layer.low_delay));
  }
}

void ComparePlanes(const Observed& observed, const Trace& trace) {
  const MPEG4HdrVidObjLayer& layer = observed.layer;
  // The loop indexes both lists by i, so unequal counts must stop here.
  ASSERT_EQ(observed.planes.size(), trace.planes.size());
  // Quantiser limits for the eight values of intra_dc_vlc_thr, in the decoder's terms: 0 gives 99,
  // 3 gives 17, 7 gives 0.
  static const int kDcThreshold[8] = {99, 13, 15, 17, 19, 21, 23, 0};
  // The decoder's running time: seconds from GOVs and modulo_time_base,
  // B-VOPs counting from the reference before them.
  int64_t timeBase = 0, lastTimeBase = 0;
  for (size_t i = 0; i < observed.planes.size(); ++i) {
    const MPEG4HdrVidObjPlane& vop = observed.planes[i].vop;
    const auto& traced = trace.planes[i];
    SCOPED_TRACE("VOP " + std::to_string(i));
    // Coding types 0 to 3 index the letters I, P, B and S.
    EXPECT_EQ(std::string(1, "IPBS"[vop.codingType]), traced.at("type"));
    EXPECT_EQ(std::to_string(vop.vop_time_increment), traced.at("tincr"));
    if (observed.govBefore[i] >= 0) {
      const MPEG4HdrGOV& gov = observed.govs[static_cast<size_t>(observed.govBefore[i])];
      // A GOV replaces the running seconds: 01:02:03 gives 3 + 60 * (2 + 60 * 1) = 3723.
      timeBase = gov.time_code_seconds + 60 * (gov.time_code_minutes + 60 * int64_t{gov.time_code_hours});
    }
    int64_t time = 0;
    // A B-VOP is shown before the reference decoded ahead of it, so it counts from the older base
    // and leaves both bases alone. At resolution 25, a P-VOP with one modulo second and increment
    // 2 moves the base from 0 to 1 and has time 27; a following B-VOP with modulo 0 and increment
    // 24 has time 24.
    if (vop.codingType == VOP_B) {
      time = (lastTimeBase + vop.modulo_time_base) * layer.vop_time_increment_resolution + vop.vop_time_increment;
    } else {
      // Saved before the addition, since later B-VOPs need the base as it was before this
      // reference.
      lastTimeBase = timeBase;
      timeBase += vop.modulo_time_base;
      time = timeBase * layer.vop_time_increment_resolution + vop.vop_time_increment;
    }
    EXPECT_EQ(std::to_string(time), traced.at("time"));
    // A VOP that is not coded ends after this flag, so just its type and times can be compared.
    if (!vop.vop_coded) continue;
    // The rounding bit is sent for P-VOPs and for S-VOPs with global motion compensation. The
    // trace shows its inverse, and 1 for the other types.
    const bool rounds = vop.codingType == VOP_P || (vop.codingType == VOP_S && layer.sprite_enable == SpriteGMC);
    EXPECT_EQ(std::to_string(rounds ? 1 - vop.vop_rounding_type : 1), traced.at("rnd"));
    EXPECT_EQ(std::to_string(kDcThreshold[vop.intra_dc_vlc_thr & 7]), traced.at("dc"));
    EXPECT_EQ(std::to_string(layer.interlaced ? 0 : 1), traced.at("pro"));
    EXPECT_EQ(std::to_string(vop.top_field_first), traced.at("top"));
    EXPECT_EQ(std::to_string(vop.alternate_vertical_scan_flag), traced.at("alt"));
    EXPECT_EQ(layer.quarter_sample ? "q" : "h", traced.at("pel"));
    EXPECT_EQ(std::to_string(layer.data_partitioned), traced.at("part"));
    // The stream says "disabled" and the trace says "enabled", hence the inversion.
    EXPECT_EQ(std::to_string(layer.resync_marker_disable ? 0 : 1), traced.at("resync"));
    EXPECT_EQ(std::to_string(layer.video_object_type_indication), traced.at("vot"));
    EXPECT_EQ(std::to_string(layer.vol_control_parameters), traced.at("volc"));
    EXPECT_EQ(std::to_string(layer.no_of_sprite_warping_points), traced.at("w"));
    EXPECT_EQ(std::to_string(layer.sprite_warping_accuracy), traced.at("a"));
  }
}

// ffprobe's frames in coding order (by packet position): each packet holds
// exactly one of our VOPs, of the same type.
void CompareFrames(const Observed& observed, const std::string& path, size_t unscanned) {
  std::vector<std::pair<uint64_t, std::string>> frames;
  for (const auto& frame : test_parsing::Probe(path, "-show_frames -show_entries frame=pict_type,pkt_pos")) {
    frames.emplace_back(std::stoull(frame.Get("pkt_pos")), frame.Get("pict_type"));
  }
  // ffprobe lists frames in display order; sorting by packet position restores coding order.
  std::sort(frames.begin(), frames.end());
  // Drops the frames whose VOP the parser leaves unreported at the end. The min keeps the size
  // from wrapping below zero.
  frames.resize(frames.size() - std::min(unscanned, frames.size()));
  ASSERT_EQ(frames.size(), observed.planes.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint64_t position = observed.planes[i].position;
    // A packet may open with layer or GOV headers, so its VOP can start after the packet does, but
    // before the next packet.
    EXPECT_GE(position, frames[i].first) << i;
    if (i + 1 < frames.size()) {
      EXPECT_LT(position, frames[i + 1].first) << i;
    }
    EXPECT_EQ(std::string(1, "IPBS"[observed.planes[i].vop.codingType]), frames[i].second) << i;
  }
}

// Counts VOP start codes, 00 00 01 B6, that begin within the last kLookAhead bytes. One that
// begins a byte earlier is not counted. A stream shorter than the look-ahead is searched from its
// first byte.
size_t TailPlanes(const std::vector<uint8_t>& bytes) {
  size_t count = 0;
  const size_t tail = bytes.size() > MPEG4Parser::kLookAhead ? bytes.size() - MPEG4Parser::kLookAhead : 0;
  for (size_t at = tail; at + 4 <= bytes.size(); ++at) {
    count += bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xB6;
  }
  return count;
}

// An empty path fails at once, so tests with an optional encoder must skip before calling this.
void CompareWithFfmpeg(const std::string& path) {
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  const auto size = static_cast<uint32_t>(bytes.size());

  MPEG4StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(bytes.data(), size));
  EXPECT_TRUE(detector.IsDetected());

  const Observed whole = Read(bytes, 0, 0);
  ASSERT_FALSE(whole.headers.empty());
  // The detector keeps the layer the stream holds, from its start code on.
  EXPECT_EQ(detector.GetVidObjLayer().vop_time_increment_resolution, whole.layer.vop_time_increment_resolution);
  // Layer start codes run from 0x20 to 0x2F, so the high four bits identify them whatever the
  // layer number.
  const auto layerAt = std::find_if(whole.headers.begin(), whole.headers.end(),
                                    [](const Header& h) { return (h.code & 0xF0) == 0x20; });
  ASSERT_NE(layerAt, whole.headers.end());
  // The resume pointer points into bytes, so it is compared by address and bytes must stay alive
  // and unresized.
  EXPECT_EQ(detector.GetResumePointer(), bytes.data() + layerAt->position);
  EXPECT_EQ(detector.GetHeaderBytes()[3], layerAt->code);

  const auto streams = test_parsing::Probe(path, "-show_entries stream=width,height,sample_aspect_ratio,r_frame_rate");
  ASSERT_EQ(streams.size(), 1u);
  Trace trace = TraceDecoder(path);
  // The scanner leaves the last look-ahead bytes of a stream unscanned (a
  // start code there could continue in a later block): a VOP that starts
  // there is not reported.
  const size_t unscanned = TailPlanes(bytes);
  // Checked first because the subtraction below is unsigned and would wrap.
  ASSERT_GE(trace.planes.size(), unscanned);
  trace.planes.resize(trace.planes.size() - unscanned);
  CompareLayer(whole.layer, trace, streams[0]);
  ComparePlanes(whole, trace);
  CompareFrames(whole, path, unscanned);

  // Every start code we report is in the decoder's trace, in the same order
  // (the trace has more: the configuration first, and headers the decoder
  // read again).
  std::vector<uint8_t> codes;
  for (const Header& header : whole.headers) codes.push_back(header.code);
  // The search moves forward past each match, so one trace entry answers for one code at most.
  // Reported B3 B6 B6 is found in B3 B6 B3 B6, but not in B3 B6.
  auto traced = trace.startCodes.begin();
  for (uint8_t code : codes) {
    traced = std::find(traced, trace.startCodes.end(), code);
    ASSERT_NE(traced, trace.startCodes.end()) << "start code " << std::hex << int{code};
    ++traced;
  }

  // Seed 3 uses chunks of at most 40 bytes, which cuts through many headers and start codes; the
  // others use up to 5000.
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Observed chunked = Read(bytes, seed, seed == 3 ? 40 : 5000);
    EXPECT_EQ(chunked.headers, whole.headers) << "seed " << seed;
    ASSERT_EQ(chunked.planes.size(), whole.planes.size());
    for (size_t i = 0; i < whole.planes.size(); ++i) {
      // Header equality covers codes and positions alone; these fields show that a VOP header
      // split across chunks is also parsed to the same values.
      EXPECT_EQ(chunked.planes[i].vop.vop_time_increment, whole.planes[i].vop.vop_time_increment);
      EXPECT_EQ(chunked.planes[i].vop.modulo_time_base, whole.planes[i].vop.modulo_time_base);
    }
  }
}

class MPEG4VideoInterop : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::scratch_dir(); }
  // The source string continues the testsrc filter's options, and -f m4v gives a bare elementary
  // stream with no container around it.
  std::string Make(const std::string& name, const std::string& source, const std::string& arguments) {
    return test_parsing::MakeClip(dir, name, "-f lavfi -i testsrc=" + source + " " + arguments + " -f m4v");
  }
  std::string dir;
};

// 30 frames at 25 a second pass the one-second mark, so the running seconds must change, and -bf 2
// brings in the B-VOP time base.
TEST_F(MPEG4VideoInterop, BFrames25fps) {
  CompareWithFfmpeg(Make("b.m4v", "size=352x288:rate=25", "-frames:v 30 -c:v mpeg4 -bf 2 -g 12"));
}

// 16:9 at 720x480 needs pixels of 32:27, which is not among the fixed ratios, so the written-out
// ratio is used.
TEST_F(MPEG4VideoInterop, NtscRateWide16x9) {
  CompareWithFfmpeg(Make("w.m4v", "size=720x480:rate=30000/1001", "-frames:v 12 -c:v mpeg4 -bf 1 -aspect 16:9"));
}

// With a frame a second the increments carry no time; it all rests on the seconds from
// modulo_time_base and GOVs.
TEST_F(MPEG4VideoInterop, OneFrameASecond) {
  CompareWithFfmpeg(Make("one.m4v", "size=176x144:rate=1", "-frames:v 8 -c:v mpeg4 -bf 1 -g 4"));
}

TEST_F(MPEG4VideoInterop, QuarterPel) {
  CompareWithFfmpeg(Make("q.m4v", "size=176x144:rate=25", "-frames:v 10 -c:v mpeg4 -flags +qpel -bf 1"));
}

TEST_F(MPEG4VideoInterop, InterlacedTopFieldFirst) {
  CompareWithFfmpeg(Make("i.m4v", "size=720x576:rate=25", "-frames:v 6 -c:v mpeg4 -flags +ildct+ilme -top 1 -bf 1 -alternate_scan 1"));
}

TEST_F(MPEG4VideoInterop, DataPartitioning) {
  CompareWithFfmpeg(Make("p.m4v", "size=176x144:rate=25", "-frames:v 8 -c:v mpeg4 -data_partitioning 1"));
}

// The matrices hold 8 to 71 and lie in the layer header ahead of the quarter-pel, resync and
// partitioning flags, so reading them at a wrong length would upset those comparisons.
TEST_F(MPEG4VideoInterop, MpegQuantiserWithItsOwnMatrices) {
  std::string matrix;
  for (int i = 0; i < 64; ++i) matrix += (i ? "," : "") + std::to_string(8 + i);
  CompareWithFfmpeg(Make("m.m4v", "size=176x144:rate=25",
                         "-frames:v 6 -c:v mpeg4 -mpeg_quant 1 -intra_matrix " + matrix + " -inter_matrix " + matrix));
}

// Brings in S-VOPs, with the sprite point count and accuracy and the second case of the rounding
// rule.
TEST_F(MPEG4VideoInterop, GlobalMotionCompensationFromXvid) {
  const std::string path = Make("g.m4v", "size=176x144:rate=25", "-vf rotate=a=0.02*n -frames:v 12 -c:v libxvid -gmc 1 -flags +qpel");
  if (path.empty()) GTEST_SKIP() << "ffmpeg has no libxvid encoder";
  CompareWithFfmpeg(path);
}

// Both routes must refuse: the detector finds no stream, and the parser reports no VOP from the
// same bytes.
TEST_F(MPEG4VideoInterop, H263StreamsAreRefused) {
  for (const char* codec : {"h263", "h263p"}) {
    const std::string path = test_parsing::MakeClip(dir, std::string(codec) + ".h263",
                                                    "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 -c:v " +
                                                        std::string(codec) + " -f h263");
    ASSERT_FALSE(path.empty());
    const auto bytes = test::read_file(path);
    MPEG4StreamDescriptor detector;
    EXPECT_FALSE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << codec;
    EXPECT_FALSE(detector.IsDetected()) << codec;
    EXPECT_TRUE(Read(bytes, 0, 0).planes.empty()) << codec;
  }
}

}  // namespace
