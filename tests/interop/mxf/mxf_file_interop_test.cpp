// Whole files from the file writer, fed frames of the corpus the way the
// engine feeds them, read back by ffmpeg, ffprobe and mediainfo and walked
// by our own KLV walker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mxf/file/mxf_file.h"
#include "mxf/klv/unique_ids.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/mxf/support/klv_walker.h"
#include "tests/mxf/support/request_host.h"
#include "tests/mxf/support/writer_builders.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Reading the inputs ------------------------------------------------------

class BitReader {
 public:
  // Starts at a byte offset, not a bit offset. Only a reference is kept, so the bytes must outlive
  // the reader.
  BitReader(const Bytes& bytes, size_t at) : bytes_(bytes), bit_(at * 8) {}
  // Takes the most significant bit of each byte first and returns up to 32 bits. Past the end of
  // the data it delivers zeros, so a header cut short gives small values instead of a read out of
  // bounds.
  uint32_t Read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++bit_) {
      const size_t byte = bit_ / 8;
      const uint32_t b = byte < bytes_.size() ? (bytes_[byte] >> (7 - bit_ % 8)) & 1 : 0;
      value = (value << 1) | b;
    }
    return value;
  }

 private:
  const Bytes& bytes_;
  size_t bit_;
};

// What the index needs to know about one access unit, gathered from the start codes up to and
// including its picture header.
struct Picture {
  uint32_t coding_type = 0;  // 1 I, 2 P, 3 B
  // Display position within its group; it starts again at zero with every group.
  uint32_t temporal_reference = 0;
  bool sequence_header = false;
  bool group_start = false;
};

// frames[n] and pictures[n] belong to the same access unit, in stored order. The description holds
// the values read last, so vbv_delay is that of the final picture.
struct MPEG2Stream {
  MXFStreamDescription description;
  std::vector<Bytes> frames;
  std::vector<Picture> pictures;
};

// Cuts an MPEG-2 elementary stream into access units: a unit ends where a
// sequence header, group or picture start code follows a picture.
MPEG2Stream CutMPEG2(const Bytes& es) {
  // Headers before a picture stay in its unit, because only a unit that already has its picture
  // can be closed. The units follow one another without gaps from byte 0, so joining them gives
  // the input back, which the final comparison in OP1aFile relies on.
  MPEG2Stream stream;
  MXFStreamDescription& d = stream.description;
  // Outlives the single start code because the bit rate is split: the low 18 bits are in the
  // sequence header, the high 12 in the extension after it.
  uint32_t bit_rate_value = 0;
  size_t unit_start = 0;
  bool unit_has_picture = false;
  Picture next;
  for (size_t at = 0; at + 4 <= es.size(); ++at) {
    if (es[at] != 0 || es[at + 1] != 0 || es[at + 2] != 1) continue;
    const uint8_t code = es[at + 3];
    const bool starts_unit = code == 0xB3 || code == 0xB8 || code == 0x00;
    if (starts_unit && unit_has_picture) {
      stream.frames.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(unit_start),
                                 es.begin() + static_cast<std::ptrdiff_t>(at));
      stream.pictures.push_back(next);
      // The reset has to come before the parsing below, so that a sequence header or group found
      // at this very start code is noted for the new unit and not for the finished one.
      next = Picture();
      unit_start = at;
      unit_has_picture = false;
    }
    BitReader bits(es, at + 4);
    if (code == 0xB3) {
      next.sequence_header = true;
      // Two fields of 12 bits share three bytes: 78 04 38 reads as 0x780 = 1920 and 0x438 = 1080.
      // The 8 bits skipped next are the aspect ratio and frame rate codes.
      d.horizontal_size = bits.Read(12);
      d.vertical_size = bits.Read(12);
      bits.Read(8);
      bit_rate_value = bits.Read(18);
      // The marker bit and the 10 bits of buffer size are read only to pass over them.
      bits.Read(1);
      bits.Read(10);
    } else if (code == 0xB5 && (es[at + 4] >> 4) == 1) {
      // The extension's identifier was tested in the condition; reading it again moves the reader
      // on to the profile.
      bits.Read(4);
      const uint32_t profile_and_level = bits.Read(8);
      d.progressive_sequence = bits.Read(1) != 0;
      d.chroma_format = bits.Read(2);
      // Passes over the upper bits of the two picture sizes, so sizes are right up to 4095.
      bits.Read(4);
      // The rate is coded in units of 400 bit/s. 50 Mbit/s is 125000 and fits the low 18 bits; 300
      // Mbit/s is 750000, split into 2 in the high part and 225712 in the low part.
      d.bit_rate = ((bits.Read(12) << 18) | bit_rate_value) * 400;
      // With the top bit set the byte is an escape code and not a profile and level pair: 0x82
      // becomes profile 6, level 4, and 0x85 becomes profile 6, level 2.
      if (profile_and_level & 0x80) {
        d.profile = 6;
        d.level = profile_and_level == 0x85 ? 2 : 4;
      } else {
        // The stream's codes fall as the profile rises, the description's numbers go up: 0x48
        // holds profile 4 and level 8, giving profile 6 - 4 = 2 and level 2.
        d.profile = 6 - ((profile_and_level >> 4) & 7);
        const uint32_t level = profile_and_level & 0xF;
        d.level = level == 10 ? 1 : level == 8 ? 2 : level == 6 ? 3 : 4;
      }
    } else if (code == 0xB8) {
      next.group_start = true;
    } else if (code == 0x00) {
      next.temporal_reference = bits.Read(10);
      next.coding_type = bits.Read(3);
      d.vbv_delay = bits.Read(16);
      // From here on the next sequence header, group or picture start code closes this unit.
      unit_has_picture = true;
    }
  }
  // No start code follows the last unit, so it runs to the end of the data. Trailing headers
  // without a picture do not become a frame.
  if (unit_has_picture) {
    stream.frames.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(unit_start), es.end());
    stream.pictures.push_back(next);
  }
  return stream;
}

// The index entries of the pictures in stored order: the temporal offset of
// entry n leads to the stored picture shown n-th.
std::vector<MXFIndexEntry> IndexEntries(const std::vector<Picture>& pictures) {
  // The first pass notes which stored picture is shown at each position, the second turns that
  // into offsets. Stored I B B P B B with temporal references 2 0 1 5 3 4 gives the map 1 2 0 4 5
  // 3 and the temporal offsets 1 1 -2 1 1 -2.
  const size_t count = pictures.size();
  std::vector<size_t> stored_of_shown(count, 0);
  size_t group_base = 0;
  size_t group_pictures = 0;
  for (size_t n = 0; n < count; ++n) {
    if (pictures[n].group_start) {
      // Temporal references restart in each group, so the pictures of all groups before are added.
      // A group that opens the stream adds 0.
      group_base += group_pictures;
      group_pictures = 0;
    }
    ++group_pictures;
    const size_t shown = group_base + pictures[n].temporal_reference;
    // Skips references that point beyond the stream, as in a group that was cut short.
    if (shown < count) stored_of_shown[shown] = n;
  }
  std::vector<MXFIndexEntry> entries(count);
  size_t key = 0;
  for (size_t n = 0; n < count; ++n) {
    const Picture& p = pictures[n];
    if (p.coding_type == 1) key = n;
    MXFIndexEntry& e = entries[n];
    // Both offsets are single signed bytes, so reordering and the distance to the key frame must
    // stay within -128 to 127.
    e.temporal_offset = static_cast<int8_t>(static_cast<int>(stored_of_shown[n]) - static_cast<int>(n));
    e.key_frame_offset = static_cast<int8_t>(static_cast<int>(key) - static_cast<int>(n));
    e.flags = p.coding_type == 1 ? (p.sequence_header ? 0xC0 : 0x80) : p.coding_type == 2 ? 0x22 : 0x33;
  }
  return entries;
}

// The samples of every channel of a PCM WAV file.
std::vector<Bytes> WavChannels(const std::string& path, uint32_t channels, uint32_t bytes_per_sample) {
  // Walks the chunks up to the first data chunk and splits its interleaved samples by channel.
  // With 2 channels of 24 bits a frame has 6 bytes, and bytes 3 to 5 go to channel 1.
  const Bytes wav = test::read_file(path);
  std::vector<Bytes> out(channels);
  // Skips the RIFF identifier, the file size and the WAVE identifier, 4 bytes each.
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size =
        wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16) | (uint32_t{wav[at + 7]} << 24);
    if (std::memcmp(&wav[at], "data", 4) == 0) {
      // Limits a data chunk that claims more bytes than the file has. The loop condition then
      // drops an incomplete sample frame at the end.
      const size_t end = std::min(wav.size(), at + 8 + size);
      const size_t frame = size_t{channels} * bytes_per_sample;
      for (size_t s = at + 8; s + frame <= end; s += frame) {
        for (uint32_t c = 0; c < channels; ++c)
          out[c].insert(out[c].end(), wav.begin() + static_cast<std::ptrdiff_t>(s + c * bytes_per_sample),
                        wav.begin() + static_cast<std::ptrdiff_t>(s + (c + 1) * bytes_per_sample));
      }
      return out;
    }
    // Chunks are padded to an even length that the size does not include: a size of 5 moves on by
    // 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return out;
}

// ---- Reading the outputs -------------------------------------------------------

// The one stream of those.
test::ProbeEntries OnlyStream(const std::vector<test::ProbeEntries>& streams) {
  // The count is checked without stopping the test. Empty entries are returned when there is no
  // stream, so front() is never called on an empty list and the caller's comparisons can report
  // their own failures.
  EXPECT_EQ(streams.size(), 1u);
  return streams.empty() ? test::ProbeEntries{} : streams.front();
}

// Runs the mxf2raw check first, so that it does not depend on mediainfo being installed.
void ExpectMediainfo(const std::string& path, const char* pattern) {
  test::expect_mxf2raw_accepts(path);
  if (!test::have_tool("mediainfo")) return;
  const std::string info = test::run_command("mediainfo " + test::shell_quote(path)).output;
  EXPECT_NE(info.find(pattern), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
}

bool HaveTools() {
  return test::have_tool("ffmpeg") && test::have_tool("ffprobe");
}

// ---- OP1a: MPEG-2 422P@HL with AES3 sound ------------------------------------

struct OP1aCase {
  // Names the corpus stream and also the test, so it may contain only letters, digits and
  // underscores.
  const char* name;
  uint32_t numerator;
  uint32_t denominator;
  uint32_t sound_tracks;
  uint32_t bits;
  // A frame count that has to agree with the text in timecode. One hour at 25 fps is 90000.
  // Drop-frame counting at 30 fps leaves out 2 numbers in 54 minutes of the hour, so 01:00:00;00
  // is 108000 - 108 = 107892.
  uint32_t start_timecode;
  const char* timecode;
  uint32_t copies;  // the corpus stream played this many times in a row
};

class OP1aFile : public testing::TestWithParam<OP1aCase> {};

// Cuts the stream into frames, writes each with its share of sound, and then checks the result in
// three ways: the layout by the KLV walker, the metadata by ffprobe and mediainfo, and the essence
// byte by byte after ffmpeg has copied it out.
TEST_P(OP1aFile, ReadsBackAsWritten) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  const OP1aCase c = GetParam();
  const Bytes once = test::read_file(test::corpus_path(std::string("mpeg2/") + c.name + ".m2v"));
  Bytes es;
  for (uint32_t k = 0; k < c.copies; ++k) es.insert(es.end(), once.begin(), once.end());
  const MPEG2Stream mpeg = CutMPEG2(es);
  ASSERT_GE(mpeg.frames.size(), 12u);
  const uint32_t bytes_per_sample = c.bits / 8;
  const std::vector<Bytes> wav =
      WavChannels(test::corpus_path("wav/plain_" + std::to_string(c.bits) + "bit_" +
                                    std::to_string(c.sound_tracks) + "ch.wav"),
                  c.sound_tracks, bytes_per_sample);

  mxftest::RequestHost host;
  mxftest::Writer writer(host, 0);
  ASSERT_EQ(writer.open_result, 0);
  MXFStreamDescription sound;
  sound.bits_per_sample = c.bits;
  MXFTrackInfo timecode = mxftest::MakeTrack("TimeCode12MData", mxftest::kTimecodeKeyBase, c.numerator,
                                             c.denominator, nullptr, false);
  timecode.start_timecode = c.start_timecode;
  ASSERT_EQ(writer.file.AddTrack(&timecode), 0);
  const MXFTrackInfo video = mxftest::MakeTrack("MPEGESFrameWrap", mxftest::kVideoKeyBase, c.numerator,
                                                c.denominator, &mpeg.description, true);
  ASSERT_EQ(writer.file.AddTrack(&video), 0);
  for (uint32_t k = 0; k < c.sound_tracks; ++k) {
    const MXFTrackInfo track = mxftest::MakeTrack("AES3_382_FrameWrap", mxftest::kSoundKeyBase, c.numerator,
                                                  c.denominator, &sound, true);
    ASSERT_EQ(writer.file.AddTrack(&track), 0);
  }
  // Counts the picture and the sound tracks; the timecode track has no essence stream.
  host.stream_count = 1 + c.sound_tracks;
  ASSERT_EQ(writer.file.WriteHeader(), 0);

  const std::vector<MXFIndexEntry> entries = IndexEntries(mpeg.pictures);
  std::vector<Bytes> written(c.sound_tracks);
  uint64_t sample = 0;
  for (size_t n = 0; n < mpeg.frames.size(); ++n) {
    // The end is computed from the start of the file, not added up per frame, so rounding does not
    // pile up. At 30000/1001 the ends are 1601, 3203, 4804, 6406 and 8008: frames of 1601 or 1602
    // samples, exact again after every five.
    const uint64_t end = (n + 1) * 48000ull * c.denominator / c.numerator;
    std::vector<Bytes> sounds(c.sound_tracks);
    for (uint32_t k = 0; k < c.sound_tracks; ++k) {
      for (uint64_t s = sample; s < end; ++s) {
        const size_t at = s * bytes_per_sample;
        // When the WAV file is shorter than the picture, the rest is filled with zeros. The list
        // written collects exactly what was handed over, padding included, and is what the output
        // is compared with.
        for (uint32_t b = 0; b < bytes_per_sample; ++b)
          sounds[k].push_back(at + b < wav[k].size() ? wav[k][at + b] : 0);
      }
      written[k].insert(written[k].end(), sounds[k].begin(), sounds[k].end());
    }
    sample = end;
    auto edit_unit = mxftest::MakeEditUnit(writer.file, mpeg.frames[n], sounds);
    edit_unit->key_frame = mpeg.pictures[n].coding_type == 1;
    // The timecode passed along is a running frame count from the start value, one step for each
    // frame.
    ASSERT_EQ(mxftest::WriteFrame(writer.file, *edit_unit, entries[n], edit_unit->key_frame,
                                  c.start_timecode + static_cast<uint32_t>(n)),
              0);
  }
  ASSERT_EQ(writer.file.Close(), 0);
  ASSERT_EQ(host.Error(), "");
  const std::string path = test::scratch_dir() + "/op1a.mxf";
  host.WriteFile(0, path);

  // The walker reads the output held by the host, while the outside tools need the copy on disk.
  const mxftest::FileLayout layout = mxftest::WalkFile(host.Output(0));
  mxftest::ExpectConsistentLayout(layout);
  // A long file: several body partitions, each with the index of the one
  // before, and the whole index again in the footer.
  if (c.copies > 1) {
    // Besides header and footer this demands at least three body partitions.
    EXPECT_GE(layout.partitions.size(), 5u);
  }
  // One ffmpeg run decodes the file and copies out each essence.
  test::FfmpegBatch ffmpeg;
  // The batch only collects work here and hands out the names of future files; they can be read
  // after run().
  const int input = ffmpeg.input(path);
  ffmpeg.decode(input);
  const std::string picture = ffmpeg.copy(input, "v", "mpeg2video", path + ".mpeg2video");
  const std::string sound_format = "s" + std::to_string(c.bits) + "le";
  std::vector<std::string> sound_files;
  for (uint32_t k = 0; k < c.sound_tracks; ++k) {
    const std::string track = "a:" + std::to_string(k);
    sound_files.push_back(ffmpeg.copy(input, track, sound_format, path + "." + track + "." + sound_format));
  }
  ffmpeg.run();

  const test::ProbedFile probed = test::probe_file(
      path,
      "-count_packets -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,duration_ts,"
      "nb_read_packets,sample_rate,channels:format_tags");
  const std::string frames = std::to_string(mpeg.frames.size());
  const std::string rate = std::to_string(c.numerator) + "/" + std::to_string(c.denominator);
  test::expect_entries(OnlyStream(test::of_codec_type(probed.streams, "video")),
                       {{"codec_name", "mpeg2video"},
                        {"width", std::to_string(mpeg.description.horizontal_size)},
                        {"height", std::to_string(mpeg.description.vertical_size)},
                        {"r_frame_rate", rate},
                        {"duration_ts", frames},
                        {"nb_read_packets", frames}});
  size_t sound_streams = 0;
  // Each sound track must appear as a mono stream of its own, so the number of matches has to
  // equal the number of tracks.
  for (const test::ProbeEntries& a : test::of_codec_type(probed.streams, "audio"))
    sound_streams +=
        a.get("codec_name") == "pcm_" + sound_format && a.get("sample_rate") == "48000" && a.get("channels") == "1";
  EXPECT_EQ(sound_streams, c.sound_tracks);
  // The blank at the end of the product name is part of the stored text and of the comparison.
  test::expect_entries(probed.format, {{"tag:operational_pattern_ul", "060e2b34.04010101.0d010201.01010900"},
                                       {"tag:company_name", "SONY"},
                                       {"tag:product_name", "Opt "},
                                       {"tag:product_version", "1.20"},
                                       {"tag:timecode", c.timecode}});
  ExpectMediainfo(path, "OP-1a");

  // Compared with the whole input stream, so a byte lost in cutting or in writing would show here.
  EXPECT_EQ(test::read_file(picture), es);
  for (uint32_t k = 0; k < c.sound_tracks; ++k) EXPECT_EQ(test::read_file(sound_files[k]), written[k]) << k;
}

// The cases cover four frame rates and both sample sizes. The last one repeats a short stream 20
// times to get a file long enough for several body partitions.
INSTANTIATE_TEST_SUITE_P(
    Rates, OP1aFile,
    testing::Values(OP1aCase{"422p_hl_1080i2997", 30000, 1001, 8, 24, 107892, "01:00:00;00", 1},
                    OP1aCase{"422p_hl_1080i25", 25, 1, 2, 16, 90000, "01:00:00:00", 1},
                    OP1aCase{"422p_hl_720p50", 50, 1, 4, 24, 0, "00:00:00:00", 1},
                    OP1aCase{"422p_hl_720p5994", 60000, 1001, 2, 24, 0, "00:00:00:00", 1},
                    OP1aCase{"422p_hl_1080i25", 25, 1, 2, 24, 90000, "01:00:00:00", 20}),
    [](const testing::TestParamInfo<OP1aCase>& info) {
      const OP1aCase& c = info.param;
      // Two cases share a corpus stream, and test names must be unique, so the repeated one gets
      // the suffix _x20.
      return std::string(c.name) + (c.copies > 1 ? "_x" + std::to_string(c.copies) : "");
    });

// ---- OP-Atom: one DV file and one AES3 file per channel -----------------------

struct P2Case {
  // The name of the corpus file and of the test. If it contains 16x9, the picture is described as
  // 16:9.
  const char* name;
  // Must match the corpus stream, since the number of frames is found by dividing by it.
  uint32_t frame_bytes;
  uint32_t dv_kind;
  uint32_t dv_system;
  bool progressive;
  uint32_t sound_channels;  // 0: video file only
  uint32_t bits;
};

class OPAtomClip : public testing::TestWithParam<P2Case> {};

// All files of a clip are open at once: every header is written first, then the essence, then
// every writer learns all durations, and only then are the files closed.
TEST_P(OPAtomClip, EveryFileReadsBackAsWritten) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  const P2Case c = GetParam();
  const std::string input = test::corpus_path(std::string("dv/") + c.name + ".dv");
  Bytes dv = test::read_file(input);
  const uint32_t frames = static_cast<uint32_t>(dv.size() / c.frame_bytes);
  ASSERT_GE(frames, 1u);
  // Trims a partial last frame, so the data written and the data compared are the same whole
  // frames.
  dv.resize(size_t{frames} * c.frame_bytes);
  // Size and rate are taken from ffprobe's view of the raw DV file and serve as the expected
  // values for the MXF file later.
  const test::ProbeEntries source = OnlyStream(
      test::probe_file(input, "-select_streams v -show_entries stream=r_frame_rate,width,height").streams);
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  ASSERT_EQ(std::sscanf(source.get("r_frame_rate").c_str(), "%u/%u", &numerator, &denominator), 2)
      << source.get("r_frame_rate");
  // Zero for clips without sound; the divisions by it stand in code that runs only for sound
  // channels.
  const uint32_t bytes_per_sample = c.bits / 8;
  const std::vector<Bytes> wav =
      c.sound_channels == 0 ? std::vector<Bytes>()
                            : WavChannels(test::corpus_path("wav/plain_" + std::to_string(c.bits) + "bit_" +
                                                            std::to_string(c.sound_channels) + "ch.wav"),
                                          c.sound_channels, bytes_per_sample);

  MXFStreamDescription picture;
  picture.dv_kind = c.dv_kind;
  picture.dv_system = c.dv_system;
  picture.dv_layout = c.progressive ? 1 : 0;
  // The names of the kinds from 4 up do not state the ratio, so it follows from the kind. For
  // other clips the fields keep their defaults.
  if (std::string(c.name).find("16x9") != std::string::npos || c.dv_kind >= 4) {
    picture.aspect_ratio_numerator = 16;
    picture.aspect_ratio_denominator = 9;
  }
  MXFStreamDescription sound;
  sound.bits_per_sample = c.bits;

  // One file per essence: output 0 the video, output k + 1 sound channel k.
  mxftest::RequestHost host;
  host.video_frame_size = c.frame_bytes;
  host.sound_sample_size = bytes_per_sample;
  const uint32_t files = 1 + c.sound_channels;
  const UMID clip = mxf_make_umid(5, 13, 2);
  std::vector<UMID> file_umids;
  // The identifiers of all files are needed before the first header is written, because each file
  // also describes the tracks whose essence is in the others.
  for (uint32_t f = 0; f < files; ++f) file_umids.push_back(mxf_make_umid(5, 3, 2));
  // Declared before the writers that get its address, so it is destroyed after them.
  CBaseStream shared;
  std::vector<std::unique_ptr<mxftest::Writer>> writers;
  for (uint32_t f = 0; f < files; ++f) {
    auto writer = std::make_unique<mxftest::Writer>(host, 3, f, clip, file_umids[f], &shared);
    ASSERT_EQ(writer->open_result, 0);
    CMXFFile& file = writer->file;
    file.SetClipName("ABC123");
    // Must be the key that AppendEssence uses for this output below: output 2 holds sound channel
    // 1 and gets kSoundKeyBase + 1.
    file.SetTrackKey(f == 0 ? mxftest::kVideoKeyBase : mxftest::kSoundKeyBase + f - 1);
    const MXFTrackInfo timecode = mxftest::MakeTrack("TimeCode12MData", mxftest::kTimecodeKeyBase, numerator,
                                                     denominator, nullptr, false);
    ASSERT_EQ(file.AddTrack(&timecode), 0);
    // The last argument is true only for the track whose essence is in this file: the video in
    // file 0, sound channel k in file k + 1.
    MXFTrackInfo video = mxftest::MakeDVTrack(numerator, denominator, &picture, f == 0);
    video.source_package_umid = file_umids[0];
    ASSERT_EQ(file.AddTrack(&video), 0);
    for (uint32_t k = 0; k < c.sound_channels; ++k) {
      // Sound counts in samples at 48000/1 and not in frames, which is why its durations below are
      // given in samples.
      MXFTrackInfo track =
          mxftest::MakeTrack("AES3_382_ClipWrap", mxftest::kSoundKeyBase, 48000, 1, &sound, f == k + 1);
      track.source_package_umid = file_umids[k + 1];
      ASSERT_EQ(file.AddTrack(&track), 0);
    }
    ASSERT_EQ(file.WriteHeader(), 0);
    writers.push_back(std::move(writer));
  }
  // The engine appends the essence itself.
  for (uint32_t n = 0; n < frames; ++n)
    host.AppendEssence(0, mxftest::kVideoKeyBase, dv.data() + size_t{n} * c.frame_bytes, c.frame_bytes);
  // Each channel goes in as one block, whereas the video is appended frame by frame.
  for (uint32_t k = 0; k < c.sound_channels; ++k)
    host.AppendEssence(k + 1, mxftest::kSoundKeyBase + k, wav[k].data(),
                       static_cast<uint32_t>(wav[k].size()));
  for (const auto& writer : writers) {
    // Index 0 is the video and k + 1 is sound channel k; the timecode track is not counted. Every
    // file needs all the durations, not only that of its own essence.
    writer->file.SetTrackDuration(0, frames);
    for (uint32_t k = 0; k < c.sound_channels; ++k)
      writer->file.SetTrackDuration(k + 1, wav[k].size() / bytes_per_sample);
  }
  for (const auto& writer : writers) ASSERT_EQ(writer->file.Close(), 0);
  ASSERT_EQ(host.Error(), "");

  const std::string dir = test::scratch_dir();
  std::vector<std::string> paths;
  for (uint32_t f = 0; f < files; ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    paths.push_back(dir + "/" + std::to_string(f) + ".mxf");
    host.WriteFile(f, paths.back());
    const mxftest::FileLayout layout = mxftest::WalkFile(host.Output(f));
    mxftest::ExpectConsistentLayout(layout);
    // Header, one body and footer. It is an ASSERT because the next line accesses partition 1,
    // which must start at the fixed header size however many tracks are described.
    ASSERT_EQ(layout.partitions.size(), 3u);
    EXPECT_EQ(layout.partitions[1].offset, CMXFFile::kOPAtomHeaderSize);
  }

  // One ffmpeg run decodes every file and copies out its essence.
  const std::string sound_format = "s" + std::to_string(c.bits) + "le";
  test::FfmpegBatch ffmpeg;
  std::vector<std::string> essence;
  for (uint32_t f = 0; f < files; ++f) {
    const int input = ffmpeg.input(paths[f]);
    ffmpeg.decode(input);
    essence.push_back(f == 0 ? ffmpeg.copy(input, "v", "rawvideo", paths[f] + ".rawvideo")
                             : ffmpeg.copy(input, "a", sound_format, paths[f] + "." + sound_format));
  }
  ffmpeg.run();

  for (uint32_t f = 0; f < files; ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    const std::string& path = paths[f];
    const test::ProbedFile probed = test::probe_file(
        path,
        "-count_packets -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,duration_ts,"
        "nb_read_packets,sample_rate,channels:format_tags");
    // The blanks at the end of product name and version belong to the stored text. Only 30000/1001
    // is expected with the semicolon of drop-frame timecode; the 60000/1001 clip keeps the colon.
    test::expect_entries(
        probed.format,
        {{"tag:operational_pattern_ul", "060e2b34.04010102.0d010201.10020000"},
         {"tag:company_name", "Panasonic"},
         {"tag:product_name", "P2       "},
         {"tag:product_version", "2.0 "},
         {"tag:material_package_name", "ABC123"},
         {"tag:timecode",
          std::string("00:00:00") + (denominator == 1001 && numerator == 30000 ? ";" : ":") + "00"}});
    ExpectMediainfo(path, "OP-Atom");
    // Each file lists every track of the clip; only its own has essence.
    const test::ProbeEntries stream =
        OnlyStream(test::of_codec_type(probed.streams, f == 0 ? "video" : "audio"));
    if (f == 0) {
      test::expect_entries(stream, {{"codec_name", "dvvideo"},
                                    {"width", source.get("width")},
                                    {"height", source.get("height")},
                                    {"r_frame_rate", source.get("r_frame_rate")},
                                    {"duration_ts", std::to_string(frames)},
                                    {"nb_read_packets", std::to_string(frames)}});
      EXPECT_EQ(test::read_file(essence[f]), dv);
    } else {
      const Bytes& samples = wav[f - 1];
      // The duration is in samples here, so it is the channel's byte count divided by the sample
      // size: 144000 bytes of 24-bit sound would be 48000.
      test::expect_entries(stream, {{"codec_name", "pcm_" + sound_format},
                                    {"sample_rate", "48000"},
                                    {"channels", "1"},
                                    {"duration_ts", std::to_string(samples.size() / bytes_per_sample)}});
      EXPECT_EQ(test::read_file(essence[f]), samples);
    }
  }
}

// Only three of the clips have sound. They produce 3, 3 and 5 files; the others produce just the
// video file.
INSTANTIATE_TEST_SUITE_P(Formats, OPAtomClip,
                         testing::Values(P2Case{"dv25_pal_420_4x3", 144000, 1, 37, false, 2, 24},
                                         P2Case{"dv25_pal_411_16x9", 144000, 2, 37, false, 0, 0},
                                         P2Case{"dv25_ntsc_411_4x3", 120000, 1, 48, false, 2, 16},
                                         P2Case{"dv50_pal_16x9", 288000, 3, 37, false, 0, 0},
                                         P2Case{"dv50_ntsc_4x3", 240000, 3, 48, false, 0, 0},
                                         P2Case{"dvhd_720p50", 288000, 4, 80, true, 0, 0},
                                         P2Case{"dvhd_720p5994", 240000, 4, 48, true, 0, 0},
                                         P2Case{"dvhd_1080i50", 576000, 5, 37, false, 4, 24},
                                         P2Case{"dvhd_1080i5994", 480000, 5, 48, false, 0, 0}),
                         [](const testing::TestParamInfo<P2Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
