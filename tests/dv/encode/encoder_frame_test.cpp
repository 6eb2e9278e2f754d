// Whole frames through the C API: the fixed DIF blocks byte for byte, the
// layout flags, and the frames the encoder refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "korvan/korvan.h"

namespace {

// Width of the standard-definition pictures. Packed 4:2:2 takes two bytes a pixel, so their rows
// are 1440 bytes.
constexpr uint32_t kWidth = 720;

struct FramePicture {
  uint32_t height;
  int32_t row_bytes;
  std::vector<uint8_t> bytes;
};

// A packed Cb-Y-Cr-Y picture with a gradient and some noise.
FramePicture make_picture(uint32_t height) {
  FramePicture p{height, static_cast<int32_t>(kWidth * 2), {}};
  p.bytes.resize(static_cast<size_t>(p.row_bytes) * height);
  // The seed is fixed, so two calls with the same height give the same bytes and tests can compare
  // frames made from separate calls.
  std::mt19937 random(5);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < kWidth * 2; ++x) {
      // Odd bytes are luma, even ones chroma. Luma peaks at 16 + 199 + 8 = 223; chroma is 88 or
      // 168, changing every 8 rows, plus at most 8 of noise. Nothing passes 255, so the cast below
      // never wraps.
      const int base = (x & 1) ? 16 + (x / 2 + y) % 200 : 128 + ((y / 8) % 2 ? 40 : -40);
      p.bytes[y * p.row_bytes + x] = static_cast<uint8_t>(base + random() % 9);
    }
  }
  return p;
}

// Encodes on a single thread and returns the byte count. The size of `out` is not passed on, so
// the caller must make it large enough for the type: 144000 bytes for 12 sequences, 288000 for 24.
int32_t encode(const FramePicture& p, uint32_t flags, std::vector<uint8_t>& out,
               uint32_t fourcc = kDVFourCC_UYVY) {
  return CompressBuffer_DV(p.bytes.data(), p.row_bytes, out.data(), 0, kWidth, p.height, 0,
                           flags | kDVFlagSingleThread, fourcc);
}

struct EncoderLayoutCase {
  const char* name;
  uint32_t height;
  uint32_t flags;
  // DIF sequences in the frame, 12000 bytes (150 blocks of 80) each.
  uint32_t sequences;
  // Bytes 3-7 of the header block, right after its three ID bytes.
  uint8_t header[5];
  // Two five-byte packs that lie next to each other in the VAUX blocks.
  uint8_t vaux[10];
  bool two_channels_of;  // FSC set in the second half
};

// Compare rows to see what each flag moves: the wide flag changes only the eighth VAUX byte of the
// first layout (0xC8 to 0xCF), and the 480-line row clears the top bit of the first header byte
// (0xBF to 0x3F). The last row expects exactly the values of the first, so the HD flag has no
// effect at a height of 576.
const EncoderLayoutCase kLayouts[] = {
    {"dv25_625",
     576,
     0,
     12,
     {0xBF, 0x68, 0x78, 0x78, 0x78},
     {0x60, 0xFF, 0xFF, 0x20, 0xFF, 0x61, 0x33, 0xC8, 0xFD, 0xFF},
     false},
    {"dv25_625_wide",
     576,
     kDVFlagWide,
     12,
     {0xBF, 0x68, 0x78, 0x78, 0x78},
     {0x60, 0xFF, 0xFF, 0x20, 0xFF, 0x61, 0x33, 0xCF, 0xFD, 0xFF},
     false},
    {"dv50_625",
     576,
     kDVFlagEncode411 | kDVFlagEncode50Mbps,
     24,
     {0xBF, 0xF9, 0xF9, 0x79, 0xF9},
     {0x60, 0xFF, 0xFF, 0x24, 0xFF, 0x61, 0x33, 0xC8, 0xFC, 0xFF},
     true},
    {"dv50_525_wide",
     480,
     kDVFlagEncode411 | kDVFlagEncode50Mbps | kDVFlagWide,
     20,
     {0x3F, 0xF9, 0xF9, 0x79, 0xF9},
     {0x60, 0xFF, 0xFF, 0x04, 0xFF, 0x61, 0x33, 0xCA, 0xFC, 0xFF},
     true},
    {"hd_flag_with_sd_height",
     576,
     kDVFlagEncodeHD,
     12,
     {0xBF, 0x68, 0x78, 0x78, 0x78},
     {0x60, 0xFF, 0xFF, 0x20, 0xFF, 0x61, 0x33, 0xC8, 0xFD, 0xFF},
     false},
};

class EncoderLayoutTest : public testing::TestWithParam<EncoderLayoutCase> {};

// The section sits in the top three bits of byte 0 and the sequence number in the high nibble of
// byte 1, with FSC in bit 3; the remaining low bits are ones. A video block (section 4) of
// sequence 11 in the second channel starts 0x9F, 0xBF.
void expect_id(const uint8_t* block, uint8_t section, uint32_t dseq, uint32_t fsc, uint8_t number) {
  EXPECT_EQ(block[0], section * 32 + 31);
  EXPECT_EQ(block[1], dseq * 16 + fsc * 8 + 7);
  EXPECT_EQ(block[2], number);
}

bool all_equal(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

TEST_P(EncoderLayoutTest, FixedBlocksAndIdsAreExact) {
  const EncoderLayoutCase& l = GetParam();
  const FramePicture picture = make_picture(l.height);
  // The buffer is twice the largest layout here, and the 0xAA fill shows up any byte written past
  // the frame's end.
  std::vector<uint8_t> frame(288000 * 2, 0xAA);
  // A wrong size ends the test here, since the walk below steps through the frame by this sequence
  // count.
  ASSERT_EQ(encode(picture, l.flags, frame), static_cast<int32_t>(l.sequences * 12000));
  // With two channels the sequence numbers start again at 0 halfway: of 24 sequences, number 13 is
  // expected as FSC 1, sequence 1.
  const uint32_t per_channel = l.two_channels_of ? l.sequences / 2 : l.sequences;
  for (uint32_t s = 0; s < l.sequences; ++s) {
    SCOPED_TRACE(s);
    const uint8_t* seq = frame.data() + s * 12000;
    const uint32_t fsc = s / per_channel;
    const uint32_t dseq = s % per_channel;
    expect_id(seq, 0, dseq, fsc, 0);
    EXPECT_TRUE(std::equal(l.header, l.header + 5, seq + 3));
    // Three ID bytes, five header bytes and these 72 fill the 80-byte block.
    EXPECT_TRUE(all_equal(seq + 8, 72, 0xFF));
    // Blocks 1 and 2 are the subcode section; block numbers start again at 0 in each section.
    for (uint8_t b = 0; b < 2; ++b) {
      expect_id(seq + 80 * (1 + b), 1, dseq, fsc, b);
      EXPECT_TRUE(all_equal(seq + 80 * (1 + b) + 3, 77, 0xFF));
    }
    // VAUX: the packs in block 0 of odd sequences, block 2 (bytes 48-57) of even ones.
    const size_t packs = (dseq & 1) ? 80 * 3 + 3 : 80 * 5 + 48;
    for (uint8_t b = 0; b < 3; ++b) expect_id(seq + 80 * (3 + b), 2, dseq, fsc, b);
    EXPECT_TRUE(std::equal(l.vaux, l.vaux + 10, seq + packs));
    size_t fill = 0;
    // Counts the fill over all three VAUX blocks. The ID bytes and the ten pack bytes are left out
    // because some of them are 0xFF themselves, which leaves 3 x 77 - 10 = 221.
    for (size_t i = 80 * 3; i < 80 * 6; ++i) {
      if (i % 80 >= 3 && (i < packs || i >= packs + 10) && seq[i] == 0xFF) ++fill;
    }
    EXPECT_EQ(fill, 3u * 77 - 10);
    // Audio blocks are spread through the sequence, one ahead of every 15 video blocks: positions
    // 6, 22, 38 and so on to 134.
    for (uint8_t k = 0; k < 9; ++k) {
      const uint8_t* audio = seq + 80 * (6 + 16 * k);
      expect_id(audio, 3, dseq, fsc, k);
      // The two audio packs sit in neighbouring blocks: 0 and 1 in odd sequences, 3 and 4 in even
      // ones. The other audio blocks carry 0xFF in the pack's place.
      const uint32_t source = (dseq & 1) ? 0 : 3;
      static const uint8_t kSource[5] = {0x50, 0xD8, 0x00, 0xE0, 0xC0};
      static const uint8_t kControl[5] = {0x51, 0x3F, 0xCF, 0xA0, 0xFF};
      if (k == source) {
        EXPECT_TRUE(std::equal(kSource, kSource + 5, audio + 3));
      } else if (k == source + 1) {
        EXPECT_TRUE(std::equal(kControl, kControl + 5, audio + 3));
      } else {
        EXPECT_TRUE(all_equal(audio + 3, 5, 0xFF));
      }
      // The sample area is zero, as these calls supply no audio.
      EXPECT_TRUE(all_equal(audio + 8, 72, 0x00));
    }
    // Video blocks: 135, numbered in order, STA 0.
    uint32_t m = 0;
    for (uint32_t p = 7; p < 150; ++p) {
      // Steps over the audio blocks. Positions 7 to 149 are 143 blocks, eight of them audio, which
      // gives the 135 checked below.
      if (p % 16 == 6) continue;
      expect_id(seq + 80 * p, 4, dseq, fsc, static_cast<uint8_t>(m++));
      EXPECT_EQ(seq[80 * p + 3] >> 4, 0);
    }
    EXPECT_EQ(m, 135u);
  }
  EXPECT_TRUE(all_equal(frame.data() + l.sequences * 12000, 100, 0xAA));
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Types, EncoderLayoutTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderFrameTest, NoHeaderFlagWrites149BlockSequences) {
  const FramePicture picture = make_picture(576);
  std::vector<uint8_t> with(144000), without(144000, 0xAA);
  ASSERT_EQ(encode(picture, 0, with), 144000);
  // Without its header block a sequence is 149 x 80 = 11920 bytes, and the returned size shrinks
  // to 143040.
  ASSERT_EQ(encode(picture, kDVFlagEncodeNoHeader, without), 149 * 12 * 80);
  for (uint32_t s = 0; s < 12; ++s) {
    // Every block moves one place earlier; the bytes are those of the full layout.
    EXPECT_TRUE(std::equal(with.begin() + s * 12000 + 80, with.begin() + (s + 1) * 12000,
                           without.begin() + s * 11920))
        << s;
  }
  // The frame now opens with a subcode block: section 1 gives 1 x 32 + 31 = 0x3F.
  EXPECT_EQ(without[0], 0x3F);
  EXPECT_TRUE(all_equal(without.data() + 149 * 12 * 80, 144000 - 149 * 12 * 80, 0xAA));
}

TEST(EncoderFrameTest, VideoOnlyFlagLeavesOtherBlocksAlone) {
  const FramePicture picture = make_picture(576);
  std::vector<uint8_t> full(144000), video(144000, 0xAA);
  ASSERT_EQ(encode(picture, 0, full), 144000);
  // The returned size is still that of the whole frame, although the other blocks keep what the
  // caller had there.
  ASSERT_EQ(encode(picture, kDVFlagEncodeVideoOnly, video), 144000);
  for (uint32_t s = 0; s < 12; ++s) {
    for (uint32_t p = 0; p < 150; ++p) {
      const size_t at = s * 12000 + p * 80;
      // The first test drops the header, subcode and VAUX blocks (0-5), the second the nine audio
      // blocks, the first of which is block 6.
      const bool is_video = p >= 6 && p % 16 != 6;
      if (is_video) {
        EXPECT_TRUE(std::equal(full.begin() + at, full.begin() + at + 80, video.begin() + at));
      } else {
        EXPECT_TRUE(all_equal(video.data() + at, 80, 0xAA)) << s << " " << p;
      }
    }
  }
}

TEST(EncoderFrameTest, FieldLineExchangeCodesTheExchangedPicture) {
  FramePicture picture = make_picture(576);
  FramePicture exchanged = picture;
  for (uint32_t y = 0; y < 576; y += 2) {
    std::swap_ranges(exchanged.bytes.begin() + y * picture.row_bytes,
                     exchanged.bytes.begin() + (y + 1) * picture.row_bytes,
                     exchanged.bytes.begin() + (y + 1) * picture.row_bytes);
  }
  std::vector<uint8_t> a(288000), b(288000);
  // 50 Mb/s blocks are 8 picture rows, so exchanging rows in a block is
  // exchanging the picture's row pairs.
  const uint32_t dv50 = kDVFlagEncode411 | kDVFlagEncode50Mbps;
  ASSERT_EQ(encode(picture, dv50 | kDVFlagSwapFieldLines, a), 288000);
  ASSERT_EQ(encode(exchanged, dv50, b), 288000);
  EXPECT_EQ(a, b);
  // The same picture without the flag must give other bytes; otherwise the equality above would
  // also hold for a flag that does nothing.
  ASSERT_EQ(encode(picture, dv50, b), 288000);
  EXPECT_NE(a, b);
}

TEST(EncoderFrameTest, BottomUpSourceGivesTheSameFrame) {
  const FramePicture picture = make_picture(576);
  std::vector<uint8_t> flipped(picture.bytes.size());
  for (uint32_t y = 0; y < 576; ++y) {
    std::copy_n(picture.bytes.begin() + y * picture.row_bytes, picture.row_bytes,
                flipped.begin() + (575 - y) * picture.row_bytes);
  }
  std::vector<uint8_t> a(144000), b(144000);
  ASSERT_EQ(encode(picture, 0, a), 144000);
  // Bottom-up: the base is the top row, which sits last in memory.
  ASSERT_EQ(CompressBuffer_DV(flipped.data() + 575 * picture.row_bytes, -picture.row_bytes, b.data(), 0,
                              kWidth, 576, 0, kDVFlagSingleThread, kDVFourCC_UYVY),
            144000);
  EXPECT_EQ(a, b);
}

TEST(EncoderFrameTest, RefusedFramesWriteNothing) {
  const FramePicture sd = make_picture(576);
  const FramePicture short_picture = make_picture(500);
  const FramePicture half_height = make_picture(288);
  // One call to refuse. The row length is kept apart from the picture so that a case can pass a
  // wrong one for a valid buffer.
  struct Case {
    const char* what;
    const FramePicture* picture;
    int32_t row_bytes;
    uint32_t flags;
    uint32_t fourcc;
  };
  const Case cases[] = {
      {"unknown pixel format", &sd, sd.row_bytes, 0, 0x30303030},
      {"decode-only pixel format", &sd, sd.row_bytes, 0, kDVFourCC_R565},
      {"picture shorter than the type reads", &short_picture, sd.row_bytes, 0, kDVFourCC_UYVY},
      {"rows shorter than the width", &sd, sd.row_bytes - 2, 0, kDVFourCC_UYVY},
      {"625/50 4:1:1 from a picture shorter than 576 lines", &short_picture, sd.row_bytes, kDVFlagEncode411,
       kDVFourCC_UYVY},
      {"625/50 4:1:1 at 720 x 288", &half_height, sd.row_bytes, kDVFlagEncode411, kDVFourCC_UYVY},
  };
  for (const Case& c : cases) {
    // Filled afresh for each case, so a refusal that comes after part of the frame was written is
    // caught too.
    std::vector<uint8_t> out(288000, 0xAA);
    EXPECT_EQ(CompressBuffer_DV(c.picture->bytes.data(), c.row_bytes, out.data(), 0, kWidth,
                                c.picture->height, 0, c.flags, c.fourcc),
              0)
        << c.what;
    EXPECT_TRUE(all_equal(out.data(), out.size(), 0xAA)) << c.what;
  }
  // DVCPRO HD takes the coded and the full HD widths only.
  std::vector<uint8_t> hd(1600 * 1080 * 2);
  // Large enough for the largest DVCPRO HD frame, 576000 bytes.
  std::vector<uint8_t> out(576000, 0xAA);
  EXPECT_EQ(
      CompressBuffer_DV(hd.data(), 1600 * 2, out.data(), 0, 1600, 1080, 0, kDVFlagEncodeHD, kDVFourCC_UYVY),
      0);
  EXPECT_TRUE(all_equal(out.data(), out.size(), 0xAA));
  // A null output pointer has to be refused with 0 as well.
  EXPECT_EQ(CompressBuffer_DV(sd.bytes.data(), sd.row_bytes, nullptr, 0, kWidth, 576, 0, 0, kDVFourCC_UYVY),
            0);
}

// Luma PSNR of two packed Cb-Y-Cr-Y pictures.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  // Starts at 1 and steps by 2 to visit luma bytes only. Both pictures must have the same size;
  // equal ones give a zero error and so an infinite PSNR, which passes a lower bound.
  for (size_t i = 1; i < a.size(); i += 2) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return 10 * std::log10(255.0 * 255.0 * (a.size() / 2) / se);
}

TEST(EncoderFrameTest, OurDecoderReproducesThePicture) {
  // A smooth picture with some detail: circles of varying frequency.
  FramePicture p{576, static_cast<int32_t>(kWidth * 2), {}};
  p.bytes.resize(static_cast<size_t>(p.row_bytes) * 576);
  for (uint32_t y = 0; y < 576; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double r = std::hypot(double(x) - 360, double(y) - 288);
      // The phase grows with the square of the radius, so the rings narrow outwards, down to a
      // period of about 20 pixels in the corners. Luma stays within 36 to 216.
      p.bytes[y * p.row_bytes + 2 * x + 1] = static_cast<uint8_t>(126 + 90 * std::sin(r * r / 3000));
      // Even pixels carry Cb and odd ones Cr, so the two get different amplitudes and signs; both
      // change only from row to row.
      p.bytes[y * p.row_bytes + 2 * x] =
          static_cast<uint8_t>(128 + ((x & 1) ? 40 : -30) * std::cos(y / 40.0));
    }
  }
  for (uint32_t flags : {0u, uint32_t{kDVFlagEncode411 | kDVFlagEncode50Mbps}}) {
    std::vector<uint8_t> frame(288000);
    const int32_t n = encode(p, flags, frame);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> decoded(p.bytes.size());
    ASSERT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(n), decoded.data(), p.row_bytes, kWidth,
                                  576, 0, kDVFourCC_UYVY, 0, 0),
              1);
    // 40 dB is a mean squared luma error of about 6.5. Chroma is not measured here.
    EXPECT_GT(luma_psnr(p.bytes, decoded), 40.0) << flags;
  }
}

TEST(EncoderFrameTest, HandleAndHandlelessCallsAgree) {
  const FramePicture picture = make_picture(576);
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> a(288000), b(288000);
  for (uint32_t flags : {0u, uint32_t{kDVFlagEncode411 | kDVFlagEncode50Mbps}}) {
    // These calls leave out the single-thread flag that encode() adds.
    const int32_t n = CompressBuffer_DV(picture.bytes.data(), picture.row_bytes, a.data(), 0, kWidth, 576, 0,
                                        flags, kDVFourCC_UYVY);
    ASSERT_GT(n, 0);
    // The handle is used twice for each type and then for the next type, so state left in it by an
    // earlier frame must not change a later one.
    for (int repeat = 0; repeat < 2; ++repeat) {
      ASSERT_EQ(DVCompressBuffer(handle, picture.bytes.data(), picture.row_bytes, b.data(), 0, kWidth, 576, 0,
                                 flags, kDVFourCC_UYVY),
                n);
      // Only the first n bytes are compared, because the shorter 25 Mb/s frame fills just half of
      // each buffer.
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin()));
    }
  }
  DVDone(handle);
}

}  // namespace
