// The corpus cut into access units by the stream parsers, in every chunking,
// against ffprobe's packets and frames of the same file: sizes, positions,
// picture types, display-order times and index offsets; and the AES3 units of
// the WAV corpus against ffmpeg's extraction of each channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "mux/engine/sample_buffer.h"
#include "parsing/elementary/dv/dv_stream_descriptor.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/mux/support/parser_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size is signed to compare directly with the int32_t sample sizes of the parsers.
struct ProbedPacket {
  uint64_t pos;
  int32_t size;
};

// Keeps ffprobe's order, so index i here is the i-th packet of the file. std::stoull and std::stoi
// throw on text that is not a number, so a packet without a position or size fails the test rather
// than counting as 0.
std::vector<ProbedPacket> packets_of(const std::vector<test::ProbeEntries>& sections) {
  std::vector<ProbedPacket> packets;
  for (const test::ProbeEntries& r : sections)
    packets.push_back({std::stoull(r.get("pos")), std::stoi(r.get("size"))});
  return packets;
}

std::vector<ProbedPacket> ffprobe_packets(const std::string& file) {
  return packets_of(test::probe_file(file, "-select_streams 0 -show_entries packet=pos,size").packets);
}

// Every run is compared with the first one. Run i is labelled with chunk_sizes()[i], so callers
// must push exactly one run per chunk size, in that order.
void expect_same_for_every_chunking(const std::vector<test::TakenStream>& runs) {
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE("chunk size " + std::to_string(test::chunk_sizes()[i]));
    EXPECT_TRUE(runs[i].samples == runs[0].samples);
    EXPECT_TRUE(runs[i].bytes == runs[0].bytes);
  }
}

// ---- DV ----

class DvCorpus : public ::testing::TestWithParam<const char*> {};

// Each chunk size gets its own manager, so no parser state passes from one run to the next. The
// frame size found by the descriptor sets up the track, while the expected positions and sizes
// come from ffprobe alone.
TEST_P(DvCorpus, OneSamplePerFrameInEveryChunking) {
  const std::string file = test::corpus_path(std::string("dv/") + GetParam() + ".dv");
  const Bytes data = test::read_file(file);
  ASSERT_FALSE(data.empty());
  SPL_DV::DVStreamDescriptor descriptor;
  ASSERT_TRUE(descriptor.Detect(data.data(), static_cast<uint32_t>(data.size())));
  const uint32_t frame_size = descriptor.GetFrameInfo().frameSize;
  const std::vector<ProbedPacket> packets = ffprobe_packets(file);
  ASSERT_FALSE(packets.empty());

  std::vector<test::TakenStream> runs;
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    CBuffersManager manager;
    // Every file gets the same 25000 and 400000 (40 ms in 100 ns units), whatever its own rate:
    // the test checks how the given times are handed on, not what they should be for the format.
    ASSERT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecDV, 25000, frame_size), 400000),
              nullptr);
    runs.push_back(test::feed_track(manager, 1, data, chunk, 400000));
    const test::TakenStream& run = runs.back();
    // Fatal, because the loop below indexes the samples by packet number.
    ASSERT_EQ(run.samples.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(run.samples[i].position, packets[i].pos) << i;
      EXPECT_EQ(run.samples[i].size, packets[i].size) << i;
      EXPECT_EQ(run.samples[i].picture_type, 1u);
    }
    EXPECT_TRUE(run.bytes == data);
    // The division drops the remainder: a frame of 144000 bytes gives 1 + 0 + 1, so at most 2
    // samples may wait at once. Only frames of 65536 bytes or less raise the bound.
    EXPECT_LE(run.largest_queue, 1u + 65536 / frame_size + 1);
    // Only the first frame carries the times of the first chunk.
    EXPECT_EQ(run.samples[0].start, 0);
    EXPECT_EQ(run.samples[0].duration, 400000);
    // Reads the second sample, so a file added to the list below needs at least two frames.
    EXPECT_EQ(run.samples[1].start, kTimeUnknown);
    EXPECT_EQ(run.samples[1].duration, 0);
  }
  expect_same_for_every_chunking(runs);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DvCorpus,
                         ::testing::Values("dv25_pal_420_4x3", "dv25_pal_411_16x9", "dv25_ntsc_411_4x3",
                                           "dv50_pal_4x3", "dv50_ntsc_16x9", "dvhd_720p50", "dvhd_720p5994",
                                           "dvhd_1080i50", "dvhd_1080i5994"));

// ---- MPEG-2 video ----

struct Mpeg2File {
  const char* name;
  // Rounded to the nearest unit: 30000/1001 pictures per second last 333666.67 units, held as
  // 333667.
  int64_t frame_duration;             // 100 ns, from the sequence header's rate
  const char* ffmpeg_args = nullptr;  // made at test time with these, else from the corpus
};

// googletest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const Mpeg2File& file, std::ostream* os) {
  *os << file.name;
}

class Mpeg2Corpus : public ::testing::TestWithParam<Mpeg2File> {};

// The expected values are built from ffprobe alone: packets give the coding order, frames give the
// display order, and the byte position common to both joins them into two index tables. Each run
// of the parser is then checked picture by picture against these tables.
TEST_P(Mpeg2Corpus, PicturesMatchFfprobeInEveryChunking) {
  std::string file = test::corpus_path(std::string("mpeg2/") + GetParam().name + ".m2v");
  if (GetParam().ffmpeg_args != nullptr) {
    file = test::scratch_dir() + "/video.m2v";
    // 4 s at 25 pictures per second make 100 pictures of 400000 units each, the duration the
    // generated cases carry. The MPEG-1 case goes through the same raw muxer and is parsed as
    // kCodecMPEG2 too.
    auto made = test::run_command(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=4 " +
        std::string(GetParam().ffmpeg_args) + " -fflags +bitexact -f mpeg2video " + test::shell_quote(file));
    ASSERT_EQ(made.exit_code, 0);
  }
  const int64_t d = GetParam().frame_duration;
  const Bytes data = test::read_file(file);
  ASSERT_FALSE(data.empty());

  // Coding order from the packets, display order and types from the frames.
  const test::ProbedFile probed =
      test::probe_file(file, "-select_streams 0 -show_entries packet=pos,size:frame=pkt_pos,pict_type");
  const std::vector<ProbedPacket> packets = packets_of(probed.packets);
  std::map<uint64_t, size_t> coding_index;
  // Packets do not overlap, so a position names one packet.
  for (size_t i = 0; i < packets.size(); ++i) coding_index[packets[i].pos] = i;
  const std::vector<test::ProbeEntries>& frames = probed.frames;
  // The tables below are sized by packets and filled by frames, so the counts must agree before
  // any index is used.
  ASSERT_EQ(frames.size(), packets.size());
  std::vector<size_t> display_of(packets.size());  // coding index -> display index
  std::vector<size_t> coded_at(packets.size());    // display index -> coding index
  std::vector<uint32_t> type(packets.size());
  for (size_t j = 0; j < frames.size(); ++j) {
    const test::ProbeEntries& frame = frames[j];
    // at() throws if a frame names a position where no packet starts, which fails the test instead
    // of adding an entry.
    const size_t i = coding_index.at(std::stoull(frame.get("pkt_pos")));
    display_of[i] = j;
    // For pictures coded I P B B and shown I B B P, display_of is 0 3 1 2 and coded_at is 0 2 3 1.
    // The P then starts at 3 * d, and the temporal offset at position 1 is 2 - 1 = 1.
    coded_at[j] = i;
    const std::string& t = frame.get("pict_type");
    type[i] = t == "I" ? 1 : t == "P" ? 2 : t == "B" ? 3 : 0;
  }

  std::vector<test::TakenStream> runs;
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    CBuffersManager manager;
    ASSERT_NE(manager.SetUpTrack(test::track_of(kHandlerVideo, kCodecMPEG2, 25000), d), nullptr);
    runs.push_back(test::feed_track(manager, 1, data, chunk, d));
    const test::TakenStream& run = runs.back();
    EXPECT_TRUE(run.bytes == data);
    ASSERT_EQ(run.samples.size(), packets.size());
    // Coding indices of the latest intra picture and of the one before it. Both start at 0, so the
    // first group has no earlier picture to point to.
    size_t last_intra = 0;
    size_t intra_before = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const test::TakenSample& s = run.samples[i];
      EXPECT_EQ(s.position, packets[i].pos);
      EXPECT_EQ(s.size, packets[i].size);
      EXPECT_EQ(s.picture_type, type[i]);
      EXPECT_EQ(s.key_frame, type[i] == 1 ? 1u : 0u);
      EXPECT_EQ(s.start, static_cast<int64_t>(display_of[i]) * d);
      EXPECT_EQ(s.duration, d);
      EXPECT_EQ(s.end, s.start + d);
      // Where the picture shown at this position is stored.
      EXPECT_EQ(s.temporal_offset, static_cast<int>(coded_at[i]) - static_cast<int>(i));
      // The intra picture decoding starts from: a B picture shown before its
      // group's intra picture needs the one before.
      if (type[i] == 1) {
        // The old value must be saved before last_intra is overwritten, or both would name the
        // same picture.
        intra_before = last_intra;
        last_intra = i;
      }
      // With intra pictures coded at 0 and 10, the second shown at 12, a B picture coded at 11 and
      // shown at 10 is leading and gets 0 - 11 = -11. A P picture coded at 13 gets 10 - 13 = -3.
      const bool leading = type[i] == 3 && display_of[i] < display_of[last_intra];
      EXPECT_EQ(s.key_frame_offset,
                static_cast<int>(leading ? intra_before : last_intra) - static_cast<int>(i));
    }
    // A group waits in the parser until the next intra picture; then it
    // goes out at once.
    if (chunk != 0 && chunk <= 4096) {
      // The generated cases have groups of at most 12 pictures. Larger chunks can complete several
      // groups in one feed, so they are held to no bound.
      EXPECT_LE(run.largest_queue, 32u);
    }
  }
  expect_same_for_every_chunking(runs);
}

// The huge sc_threshold turns off scene change detection, which ffmpeg's encoder does not combine
// with closed groups. The names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Mpeg2Corpus,
    ::testing::Values(Mpeg2File{"422p_hl_1080i2997", 333667}, Mpeg2File{"422p_hl_1080i25", 400000},
                      Mpeg2File{"422p_hl_720p5994", 166833}, Mpeg2File{"422p_hl_720p50", 200000},
                      Mpeg2File{"mp_hl_1080i2997", 333667}, Mpeg2File{"mp_hl_720p50", 200000},
                      Mpeg2File{"closed_gop", 400000,
                                "-c:v mpeg2video -g 9 -bf 2 -flags +cgop -sc_threshold 1000000000"},
                      Mpeg2File{"open_gop_3b", 400000, "-c:v mpeg2video -g 12 -bf 3"},
                      Mpeg2File{"intra_only", 400000, "-c:v mpeg2video -g 1"},
                      Mpeg2File{"mpeg1", 400000, "-c:v mpeg1video -g 8 -bf 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- AES3 from the WAV corpus ----

struct WavCase {
  const char* name;
  uint32_t channels;
  uint32_t bytes_per_sample;
  uint8_t rate_code;  // MPEG-2 frame_rate_code of the video
  // Has to suit rate_code: 25000 goes with code 3 and 50000 with code 6.
  uint32_t time_scale;
};

void PrintTo(const WavCase& wav, std::ostream* os) {
  *os << wav.name;
}

// The headered stream of the WAV, split by channel as the C API splits it:
// each channel stream is the header followed by that channel's block of
// every frame.
std::vector<Bytes> wav_channel_streams(const WavCase& c, std::vector<uint32_t>* frame_samples) {
  const std::string wav = test::corpus_path(std::string("wav/") + c.name + ".wav");
  const uint8_t mode_and_rate[2] = {kWavPackingPlanar, c.rate_code};
  uint16_t packed;
  // Copying the bytes keeps the mode first in memory and the rate second, whatever the byte order
  // of the machine.
  std::memcpy(&packed, mode_and_rate, sizeof(packed));
  bufstream* bs = wav_aes3_bufstream_open(wav.c_str(), 0x40000, &packed);
  // A fatal assertion cannot be used in a function that returns a value. On failure frame_samples
  // stays empty, and the caller's check of it ends the test.
  EXPECT_NE(bs, nullptr);
  std::vector<Bytes> streams(c.channels);
  if (bs == nullptr) return streams;
  uint8_t* header = bs->request(bs, 8);
  for (Bytes& s : streams) s.assign(header, header + 8);
  bs->confirm(bs, 8);
  while (true) {
    // Asked anew for each frame, as the number of samples can change from frame to frame with the
    // video rate.
    const uint32_t frame = wav_aes3_frame_bytes(bs);
    uint8_t* p = bs->request(bs, frame);
    if (p == nullptr) break;
    // The channels lie one after another in a frame. For two 16-bit channels of 1920 samples the
    // frame has 7680 bytes, and channel 1 is bytes 3840 to 7679.
    const uint32_t block = frame / c.channels;
    for (uint32_t k = 0; k < c.channels; ++k) {
      streams[k].insert(streams[k].end(), p + k * block, p + (k + 1) * block);
    }
    frame_samples->push_back(block / c.bytes_per_sample);
    bs->confirm(bs, frame);
  }
  bufstream_close(&bs, 0);
  return streams;
}

class WavAes3 : public ::testing::TestWithParam<WavCase> {};

// Each channel stream is fed to a sound track of its own. The expected sizes count samples only,
// so the 8 header bytes must not appear in any unit.
TEST_P(WavAes3, UnitsFollowTheCadenceAndHoldTheChannel) {
  const WavCase& c = GetParam();
  std::vector<uint32_t> frame_samples;
  const std::vector<Bytes> streams = wav_channel_streams(c, &frame_samples);
  ASSERT_FALSE(frame_samples.empty());
  // ffmpeg takes each channel alone, all in one run.
  test::FfmpegBatch ffmpeg;
  const std::vector<std::string> references = ffmpeg.channels(
      ffmpeg.input(test::corpus_path(std::string("wav/") + c.name + ".wav")), static_cast<int>(c.channels),
      static_cast<int>(c.bytes_per_sample), test::scratch_dir());
  // The reference files are written here, so they can be read only after this call.
  ffmpeg.run();
  for (uint32_t k = 0; k < c.channels; ++k) {
    SCOPED_TRACE("channel " + std::to_string(k));
    const Bytes reference = test::read_file(references[k]);
    std::vector<test::TakenStream> runs;
    for (uint32_t chunk : test::chunk_sizes()) {
      SCOPED_TRACE("chunk size " + std::to_string(chunk));
      CBuffersManager manager;
      ASSERT_NE(manager.SetUpTrack(test::track_of(kHandlerSound, kCodecAES3, c.time_scale), -1), nullptr);
      // 213333 is not the frame duration of any rate in the list (25 per second would be 400000),
      // so the starts checked below can only follow from the value passed in.
      runs.push_back(test::feed_track(manager, 1, streams[k], chunk, 213333));
      const test::TakenStream& run = runs.back();
      ASSERT_EQ(run.samples.size(), frame_samples.size());
      for (size_t f = 0; f < frame_samples.size(); ++f) {
        EXPECT_EQ(run.samples[f].size, static_cast<int32_t>(frame_samples[f] * c.bytes_per_sample)) << f;
        EXPECT_EQ(run.samples[f].start, static_cast<int64_t>(f) * 213333) << f;
        EXPECT_EQ(run.samples[f].duration, 213333) << f;
      }
      // The parsed bytes may run past the reference, whose length need not be a whole number of
      // video frames. This check also keeps std::equal from reading beyond their end.
      ASSERT_GE(run.bytes.size(), reference.size());
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), run.bytes.begin()));
    }
    expect_same_for_every_chunking(runs);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, WavAes3,
                         ::testing::Values(WavCase{"plain_16bit_1ch", 1, 2, 4, 29970},
                                           WavCase{"plain_16bit_2ch", 2, 2, 3, 25000},
                                           WavCase{"ext_24bit_2ch", 2, 3, 7, 59940},
                                           WavCase{"plain_24bit_4ch", 4, 3, 6, 50000},
                                           WavCase{"ext_16bit_8ch", 8, 2, 1, 23970}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- MPEG audio and AAC ----

struct AudioCase {
  const char* name;
  const char* ffmpeg_args;
  uint32_t codec;
  uint32_t mode;         // the codec argument
  // 7 is the length of an ADTS header without a checksum. At 0 the units are expected to be the
  // whole packets.
  int32_t header_bytes;  // left out of each unit
};

void PrintTo(const AudioCase& c, std::ostream* os) {
  *os << c.name;
}

class FramedAudio : public ::testing::TestWithParam<AudioCase> {};

// ffprobe's packets include any frame header, so both the expected size and the start of the
// compared bytes are moved by header_bytes.
TEST_P(FramedAudio, FramesMatchFfprobeInEveryChunking) {
  const AudioCase& c = GetParam();
  // The name has no extension, so each case must choose its format with -f.
  const std::string file = test::scratch_dir() + "/audio";
  auto made = test::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=3 " +
                                std::string(c.ffmpeg_args) + " -fflags +bitexact " + test::shell_quote(file));
  ASSERT_EQ(made.exit_code, 0);
  const Bytes data = test::read_file(file);
  const std::vector<ProbedPacket> packets = ffprobe_packets(file);
  // Keeps a nearly empty encode from passing with hardly anything compared.
  ASSERT_GT(packets.size(), 10u);

  std::vector<test::TakenStream> runs;
  for (uint32_t chunk : test::chunk_sizes()) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    CBuffersManager manager;
    BufferTrackDescriptor track = test::track_of(kHandlerSound, c.codec);
    track.codec_argument = c.mode;
    // The same 240000 serves every case, though their frames differ in length; no times are
    // checked in this test.
    ASSERT_NE(manager.SetUpTrack(track, 240000), nullptr);
    runs.push_back(test::feed_track(manager, 1, data, chunk, 240000));
    const test::TakenStream& run = runs.back();
    ASSERT_EQ(run.samples.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(run.samples[i].size, packets[i].size - c.header_bytes) << i;
      const uint64_t at = packets[i].pos + static_cast<uint64_t>(c.header_bytes);
      // A sample's position is used as an index into run.bytes, not into the file, since left-out
      // headers shift the two apart. A 300-byte packet at 1000 with 7 header bytes must give 293
      // bytes, equal to file bytes 1007 to 1299.
      EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(packets[i].pos + packets[i].size),
                             run.bytes.begin() + static_cast<std::ptrdiff_t>(run.samples[i].position)))
          << i;
    }
  }
  expect_same_for_every_chunking(runs);
}

// The mp3 options leave out the Xing frame and the ID3v2 tag, so the file begins with an ordinary
// audio frame.
INSTANTIATE_TEST_SUITE_P(
    Encoders, FramedAudio,
    ::testing::Values(AudioCase{"mp2", "-c:a mp2 -b:a 192k -ar 48000 -f mp2", kCodecMP3, 0, 0},
                      AudioCase{"mp3_44100",
                                "-c:a libmp3lame -b:a 128k -ar 44100 -f mp3 -write_xing 0 -id3v2_version 0",
                                kCodecMP3, 0, 0},
                      AudioCase{"mp3_22050",
                                "-c:a libmp3lame -b:a 64k -ar 22050 -f mp3 -write_xing 0 -id3v2_version 0",
                                kCodecMP3, 0, 0},
                      AudioCase{"aac_adts", "-c:a aac -b:a 128k -ar 48000 -f adts", kCodecAAC, 0, 0},
                      AudioCase{"aac_raw", "-c:a aac -b:a 96k -ar 44100 -ac 2 -f adts", kCodecAAC, 1, 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
