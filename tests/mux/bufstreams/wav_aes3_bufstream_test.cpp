// The WAV-to-AES3 reader on hand-made WAV files.
#include "mux/bufstreams/wav_aes3_bufstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "tests/common/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds WAV files byte by byte, runs them through the AES3 reader and compares the output with an
// independently computed stream. A shape describes the file, make_wav turns it into bytes, and
// expected_stream derives the header and the channel-planar frames from the same sample formula.
// Interleaved input and planar output can therefore be compared byte for byte. The fixture writes
// each file to one scratch path and keeps one open stream, which it closes before opening the
// next.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  // Low half first gives little-endian order: 48000 is 0xBB80 and is stored as 80 BB 00 00.
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  // The size field holds the unpadded length. A five-byte body is stored with size 5 but takes 14
  // bytes in the file: id, size, body and one pad byte.
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0);
}

// The defaults describe a file the reader accepts: 48 kHz, stereo, 24-bit PCM. Tests change just
// the fields they are about, so a refusal can be traced to that change.
struct WavShape {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint16_t bits = 24;
  uint16_t valid_bits = 0;  // extensible only; 0: the container size
  uint16_t sub_format = 1;  // extensible only
  int block_align = -1;     // -1: derived
  uint32_t fmt_size = 16;   // 40 for extensible
  Bytes before_data;        // whole chunks between "fmt " and "data"
  Bytes after_data;         // whole chunks after "data"
};

WavShape pcm(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t valid_bits = 0) {
  WavShape shape;
  shape.tag = tag;
  shape.channels = channels;
  shape.bits = bits;
  // Has an effect just with tag 0xFFFE; make_wav ignores it for a plain format chunk.
  shape.valid_bits = valid_bits;
  return shape;
}

// The sample of channel k at time s, in `bytes` little-endian bytes.
// 16-bit values take every top-bit pattern, negative ones included.
uint32_t sample_value(uint32_t s, uint32_t k, int bytes) {
  // The channel number sits above the sample number, so a swapped channel or a shifted sample
  // shows up as a wrong byte. In 24 bits, sample 0 of channel 1 is 0x100000. In 16 bits the XOR
  // flips the top two bits by the sample number: channel 1, sample 2 is 0x1002 ^ 0x8000 = 0x9002.
  return bytes == 2 ? ((k << 12) | (s & 0xFFF)) ^ ((s & 3) << 14) : ((k << 20) | (s & 0xFFFFF));
}

Bytes make_wav(const WavShape& shape, uint32_t samples) {
  // Widths other than 8, 16 and 32 take three bytes, which is how 20-bit samples get their 24-bit
  // container.
  int bytes = shape.bits == 16 ? 2 : shape.bits == 32 ? 4 : shape.bits == 8 ? 1 : 3;
  Bytes fmt;
  put16(fmt, shape.tag);
  put16(fmt, shape.channels);
  put32(fmt, shape.rate);
  int align = shape.block_align >= 0 ? shape.block_align : bytes * shape.channels;
  put32(fmt, shape.rate * align);
  put16(fmt, static_cast<uint16_t>(align));
  put16(fmt, shape.bits);
  if (shape.tag == 0xFFFE) {
    // The extension length counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16
    // of sub-format GUID. With the 18 bytes up to and including this field, the chunk comes to 40.
    put16(fmt, 22);
    put16(fmt, shape.valid_bits != 0 ? shape.valid_bits : shape.bits);
    put32(fmt, 3);  // channel mask
    // These two bytes open the GUID and the 14 in the tail complete it, so changing sub_format
    // alone turns PCM into float.
    put16(fmt, shape.sub_format);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), tail, tail + 14);
  }
  // Cuts or zero-pads the chunk to the wanted size. A size of 14 drops the bits-per-sample field,
  // while an extensible chunk keeps at least its 40 bytes.
  fmt.resize(std::max<size_t>(shape.fmt_size, shape.tag == 0xFFFE ? 40 : 0), 0);
  if (shape.fmt_size < fmt.size() && shape.tag != 0xFFFE) fmt.resize(shape.fmt_size);
  // Samples are interleaved as in a real WAV file: all channels of one instant, then the next
  // instant.
  Bytes data;
  for (uint32_t s = 0; s < samples; ++s)
    for (uint32_t k = 0; k < shape.channels; ++k)
      for (int i = 0; i < bytes; ++i)
        data.push_back(static_cast<uint8_t>(sample_value(s, k, bytes) >> (8 * i)));
  Bytes body = {'W', 'A', 'V', 'E'};
  chunk(body, "fmt ", fmt);
  body.insert(body.end(), shape.before_data.begin(), shape.before_data.end());
  chunk(body, "data", data);
  body.insert(body.end(), shape.after_data.begin(), shape.after_data.end());
  Bytes file = {'R', 'I', 'F', 'F'};
  // Counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and this field.
  put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// What the reader must yield: the header, then channel-planar frames with
// the cadence of the frame-rate code, the last one completed with silence.
Bytes expected_stream(uint32_t samples, uint32_t channels, int bytes, uint8_t code, uint8_t size_code) {
  // The sixth byte packs three fields: frame-rate code less one in the top three bits, size code
  // from bit 3, channels less one in the low three. Code 3, size code 2 and two channels give 0x40
  // | 0x10 | 1 = 0x51.
  Bytes out = {'A', 'E', 'S',
               '3', 12,  static_cast<uint8_t>(((code - 1) << 5) | (size_code << 3) | (channels - 1)),
               0,   0};
  // The start advances by the count of the frame just written before f moves on; the other order
  // would use the next frame's count and drift from the five-frame cadence.
  for (uint32_t first = 0, f = 0; first < samples; first += kSamplesPerVideoFrame[code - 1][f % 5], ++f) {
    uint32_t count = kSamplesPerVideoFrame[code - 1][f % 5];
    for (uint32_t k = 0; k < channels; ++k)
      for (uint32_t s = first; s < first + count; ++s)
        for (int i = 0; i < bytes; ++i)
          out.push_back(s < samples ? static_cast<uint8_t>(sample_value(s, k, bytes) >> (8 * i)) : 0);
  }
  return out;
}

class WavReader : public ::testing::Test {
 protected:
  void TearDown() override { bufstream_close(&bs_, 0); }

  bufstream* open(const Bytes& file, uint8_t code, uint8_t mode = kWavPackingPlanar,
                  uint32_t buffer = 0x40000) {
    path_ = test::scratch_dir() + "/in.wav";
    test::write_file(path_, file);
    // Packing mode first, frame-rate code second, in memory order. Copying the two bytes keeps
    // that layout on any byte order, which a shifted integer would not.
    const uint8_t mode_and_rate[2] = {mode, code};
    uint16_t packed;
    std::memcpy(&packed, mode_and_rate, sizeof(packed));
    // Lets a test open file after file in a loop without leaking the previous stream.
    bufstream_close(&bs_, 0);
    bs_ = wav_aes3_bufstream_open(path_.c_str(), buffer, &packed);
    return bs_;
  }

  // Everything the stream yields, through request/confirm in odd pieces.
  Bytes drain(uint32_t piece = 4097) {
    Bytes out;
    while (true) {
      uint8_t* p = bs_->request(bs_, piece);
      // A refused request may just be larger than what is left in one piece, so the size shrinks
      // by one and is tried again. The stream counts as finished once even a single byte is
      // refused. The size does not grow back afterwards.
      if (p == nullptr) {
        if (--piece == 0) break;
        continue;
      }
      out.insert(out.end(), p, p + piece);
      bs_->confirm(bs_, piece);
    }
    return out;
  }

  std::string path_;
  bufstream* bs_ = nullptr;
};

TEST_F(WavReader, StereoTwentyFourBitAtTwentyFiveHertz) {
  ASSERT_NE(open(make_wav(WavShape{}, 1920 * 3), 3), nullptr);
  uint8_t* header = bs_->request(bs_, 8);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(Bytes(header, header + 8), (Bytes{'A', 'E', 'S', '3', 12, 0x51, 0, 0}));
  bs_->confirm(bs_, 8);
  // 1920 samples of two channels at three bytes each: 1920 * 2 * 3 = 11520.
  EXPECT_EQ(wav_aes3_frame_bytes(bs_), 11520u);
  uint8_t* frame = bs_->request(bs_, 11520);
  ASSERT_NE(frame, nullptr);
  // 5760 bytes of channel 0, then 5760 of channel 1.
  EXPECT_EQ(frame[3], 1);            // sample 1 of channel 0
  EXPECT_EQ(frame[5760 + 2], 0x10);  // sample 0 of channel 1: top byte
  bs_->confirm(bs_, 11520);
  Bytes rest = drain();
  EXPECT_EQ(rest.size(), 2u * 11520);
  EXPECT_EQ(bs_->request(bs_, 1), nullptr);
}

TEST_F(WavReader, CadenceOfTwentyNineNinetySevenAndFramesAtTheReadingPosition) {
  const uint32_t samples = 1602 * 3 + 1601 * 2 + 1000;  // six frames, the last one short
  ASSERT_NE(open(make_wav(pcm(1, 2, 16), samples), 4), nullptr);
  // The eight-byte header is taken first, so that the loop below starts on a frame boundary.
  bs_->request(bs_, 8);
  bs_->confirm(bs_, 8);
  const uint32_t cadence[] = {1602, 1601, 1602, 1601, 1602, 1602};
  // The first five frames use up 8008 of the 9008 samples. The sixth holds the last 1000 and is
  // still announced and delivered at its full 1602.
  for (uint32_t count : cadence) {
    uint32_t bytes = wav_aes3_frame_bytes(bs_);
    EXPECT_EQ(bytes, count * 4);  // even though the buffer has read ahead
    ASSERT_NE(bs_->request(bs_, bytes), nullptr);
    bs_->confirm(bs_, bytes);
  }
  EXPECT_EQ(bs_->request(bs_, 1), nullptr);
  // The walk above consumed the stream, so the contents are checked on a freshly opened one.
  EXPECT_EQ(open(make_wav(pcm(1, 2, 16), samples), 4), bs_);
  EXPECT_EQ(drain(), expected_stream(samples, 2, 2, 4, 0));
}

// Every channel count and sample width, with frames of sample counts that
// are and are not multiples of eight and a short last frame.
TEST_F(WavReader, EveryChannelCountAndWidthIsSortedIntoChannels) {
  const uint32_t samples = 1602 * 3 + 1601 * 2 + 1000;
  for (uint16_t channels = 1; channels <= 8; ++channels) {
    for (const uint16_t bits : {16, 24}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(bits) + " bits");
      ASSERT_NE(open(make_wav(pcm(1, channels, bits), samples), 4), nullptr);
      // The size code is 0 for 16 bits and 2 for 24; the 20-bit test covers 1.
      EXPECT_EQ(drain(), expected_stream(samples, channels, bits / 8, 4, bits == 16 ? 0 : 2));
    }
  }
}

TEST_F(WavReader, CopyBytesAndRequestsGiveTheSameStream) {
  WavShape shape = pcm(1, 8, 24);
  const uint32_t samples = 801 * 7 + 13;
  Bytes expected = expected_stream(samples, 8, 3, 7, 2);
  // The fixed seed makes the mix of piece sizes and calls the same on each run.
  std::mt19937 random(7);
  // An 801-sample frame of eight 24-bit channels takes 19224 bytes. The buffers are thus far
  // smaller than a frame, five bytes short of one, and large enough for several.
  for (uint32_t buffer : {64u, 19219u, 0x40000u}) {
    ASSERT_NE(open(make_wav(shape, samples), 7, kWavPackingPlanar, buffer), nullptr);
    Bytes out;
    while (true) {
      // Sizes run up to twice the buffer, so some requests cannot be met from it; those fall back
      // to copy_bytes below.
      uint32_t n = 1 + random() % (buffer * 2);
      Bytes piece(n);
      uint32_t got;
      if (random() % 2 == 0) {
        got = bs_->copy_bytes(bs_, piece.data(), n);  // larger than a frame: produced in place
      } else {
        uint8_t* p = bs_->request(bs_, n);
        got = p == nullptr ? bs_->copy_bytes(bs_, piece.data(), n) : n;
        if (p != nullptr) std::memcpy(piece.data(), p, n), bs_->confirm(bs_, n);
      }
      out.insert(out.end(), piece.begin(), piece.begin() + got);
      // A short copy marks the end. If a piece ends exactly with the stream, the next round copies
      // nothing and stops here too.
      if (got < n) break;
    }
    EXPECT_EQ(out, expected) << "buffer " << buffer;
    uint64_t position = 0;
    EXPECT_EQ(bs_->aux(bs_, 0, BS_GET_POSITION, &position, sizeof(position)), 0u);
    // The position counts bytes of the produced stream, its eight-byte header included, not bytes
    // of the WAV file.
    EXPECT_EQ(position, expected.size());
  }
}

TEST_F(WavReader, ChunksAroundTheDataAreSkippedAndTheDataSizeHonoured) {
  WavShape shape = pcm(0xFFFE, 1, 24);
  Bytes list;
  chunk(list, "LIST", {'I', 'N', 'F', 'O', 'x'});  // odd size: padded
  shape.before_data = list;
  Bytes trailer;
  // The data covers one full frame and 80 samples of a second. Reading past the data chunk would
  // put these 0xEE bytes where silence is expected.
  chunk(trailer, "id3 ", Bytes(100, 0xEE));
  shape.after_data = trailer;
  ASSERT_NE(open(make_wav(shape, 2000), 3), nullptr);
  EXPECT_EQ(drain(), expected_stream(2000, 1, 3, 3, 2));
  uint64_t size = 0;
  EXPECT_EQ(bs_->aux(bs_, 0, BS_GET_FILE_SIZE, &size, sizeof(size)), 0u);
  // Unlike the position, this is the size of the WAV file on disk, with the skipped chunks
  // counted.
  EXPECT_EQ(size, test::read_file(path_).size());
}

TEST_F(WavReader, TwentyBitSamplesKeepTheirThreeBytes) {
  WavShape plain = pcm(1, 2, 20);
  plain.block_align = 6;
  ASSERT_NE(open(make_wav(plain, 100), 3), nullptr);
  Bytes out = drain();
  EXPECT_EQ(out[5], 0x49);  // code 3, size code 1, two channels
  // The same samples described differently: a 24-bit container with 20 valid bits. Both
  // descriptions must give an identical stream, header included.
  WavShape extensible = pcm(0xFFFE, 2, 24, 20);
  ASSERT_NE(open(make_wav(extensible, 100), 3), nullptr);
  EXPECT_EQ(drain(), out);
}

struct RefusedCase {
  const char* what;
  WavShape shape;
  uint8_t code = 3;
  uint8_t mode = kWavPackingPlanar;
};

TEST_F(WavReader, FilesTheStreamCannotCarryAreRefused) {
  auto with = [](auto change) {
    WavShape shape;
    change(shape);
    return shape;
  };
  // Each entry departs from an accepted setup in the property it names. The block align of 8, for
  // instance, contradicts the 6 bytes that two three-byte channels occupy.
  const RefusedCase cases[] = {
      {"96 kHz", with([](WavShape& s) { s.rate = 96000; }), 3, kWavPackingPlanar},
      {"44.1 kHz", with([](WavShape& s) { s.rate = 44100; }), 3, kWavPackingPlanar},
      {"32 bits", with([](WavShape& s) { s.bits = 32; }), 3, kWavPackingPlanar},
      {"8 bits", with([](WavShape& s) { s.bits = 8; }), 3, kWavPackingPlanar},
      {"9 channels", with([](WavShape& s) { s.channels = 9; }), 3, kWavPackingPlanar},
      {"float", with([](WavShape& s) {
         s.tag = 3;
         s.bits = 32;
       }),
       3, kWavPackingPlanar},
      {"extensible float", with([](WavShape& s) {
         s.tag = 0xFFFE;
         s.bits = 32;
         s.sub_format = 3;
       }),
       3, kWavPackingPlanar},
      {"extensible 24-bit float sub-format", with([](WavShape& s) {
         s.tag = 0xFFFE;
         s.sub_format = 3;
       }),
       3, kWavPackingPlanar},
      {"block align", with([](WavShape& s) { s.block_align = 8; }), 3, kWavPackingPlanar},
      {"short format chunk", with([](WavShape& s) { s.fmt_size = 14; }), 3, kWavPackingPlanar},
      {"frame rate code 0", WavShape{}, 0, kWavPackingPlanar},
      {"frame rate code 9", WavShape{}, 9, kWavPackingPlanar},
      {"packing mode", WavShape{}, 3, 3},
  };
  for (const RefusedCase& c : cases)
    EXPECT_EQ(open(make_wav(c.shape, 100), c.code, c.mode), nullptr) << c.what;

  Bytes good = make_wav(WavShape{}, 100);
  Bytes not_riff = good;
  not_riff[0] = 'X';
  // 12 bytes of RIFF header, 8 of chunk header and 16 of format make 36. The 20-byte cut below
  // ends right after the format chunk's header, before any of its body.
  Bytes no_data(good.begin(), good.begin() + 36);  // RIFF header and format chunk only
  for (const Bytes& file : {not_riff, no_data, Bytes(good.begin(), good.begin() + 20)})
    EXPECT_EQ(open(file, 3), nullptr);
  uint16_t mode = 0;
  EXPECT_EQ(wav_aes3_bufstream_open(nullptr, 16, &mode), nullptr);
  EXPECT_EQ(wav_aes3_bufstream_open(path_.c_str(), 16, nullptr), nullptr);
  EXPECT_EQ(wav_aes3_frame_bytes(nullptr), 0u);
}

TEST_F(WavReader, DataChunkLongerThanTheFileEndsWithTheFile) {
  Bytes file = make_wav(pcm(1, 1, 16), 3000);
  file.resize(file.size() - 1);  // the last sample loses a byte
  ASSERT_NE(open(file, 3), nullptr);
  // The sample cut short is left out, and the frame completed with silence in its place.
  EXPECT_EQ(drain(), expected_stream(2999, 1, 2, 3, 0));
  // Two frames of 1920 hold 3840 samples, of which 2999 came from the file, leaving 841 of
  // silence.
  EXPECT_EQ(wav_aes3_silence_samples(bs_), 2 * 1920u - 2999);
}

// Data that ends inside a sample frame, by the end of the file or of its
// data chunk: the channels that lost nothing of it do not outlast the
// others; the frame is left out of every channel and counted as silence.
TEST_F(WavReader, ASampleFrameCutShortIsLeftOutOfEveryChannel) {
  // The data chunk's size field follows 12 bytes of RIFF header, 24 of format chunk and the 4-byte
  // "data" id.
  constexpr size_t kDataSizeAt = 40;
  // The sample frame is 8 bytes long, so 3 remain: channel 0 whole and half of channel 1. Channel
  // 0's intact sample has to go as well.
  constexpr uint32_t kCutBytes = 5;  // of the last 4-channel 16-bit sample frame
  for (const bool data_chunk_says : {false, true}) {
    SCOPED_TRACE(data_chunk_says ? "data chunk" : "end of file");
    Bytes file = make_wav(pcm(1, 4, 16), 3000);
    if (data_chunk_says) {
      // 23995 instead of 24000. The five bytes stay in the file, so it is the chunk size alone
      // that ends the data here.
      const uint32_t size = 3000 * 8 - kCutBytes;
      for (int i = 0; i < 4; ++i) file[kDataSizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
    } else {
      file.resize(file.size() - kCutBytes);
    }
    ASSERT_NE(open(file, 3), nullptr);
    EXPECT_EQ(drain(), expected_stream(2999, 4, 2, 3, 0));
    // Silence is counted per sample frame rather than per channel: 841, the same as for a mono
    // file.
    EXPECT_EQ(wav_aes3_silence_samples(bs_), 2 * 1920u - 2999);
  }
}

}  // namespace
