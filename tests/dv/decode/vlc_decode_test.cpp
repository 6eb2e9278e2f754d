// Variable-length decoding: the code table against the DV standard's table,
// and whole segments packed in the test with the standard's three passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dv/core/dif_block.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"
#include "dv/core/vlc_tables.h"

namespace {

// The AC code table of the DV standard as published (codes without the sign
// bit that follows every non-zero amplitude).
struct StandardCode {
  const char* bits;
  int run;
  int amplitude;
};
const StandardCode kStandardCodes[] = {
    {"00", 0, 1}, {"010", 0, 2}, {"0111", 1, 1}, {"1000", 0, 3},
    {"1001", 0, 4}, {"10100", 2, 1}, {"10101", 1, 2}, {"10110", 0, 5},
    {"10111", 0, 6}, {"110000", 3, 1}, {"110001", 4, 1}, {"110010", 0, 7},
    {"110011", 0, 8}, {"1101000", 5, 1}, {"1101001", 6, 1}, {"1101010", 2, 2},
    {"1101011", 1, 3}, {"1101100", 1, 4}, {"1101101", 0, 9}, {"1101110", 0, 10},
    {"1101111", 0, 11}, {"11100000", 7, 1}, {"11100001", 8, 1}, {"11100010", 9, 1},
    {"11100011", 10, 1}, {"11100100", 3, 2}, {"11100101", 4, 2}, {"11100110", 2, 3},
    {"11100111", 1, 5}, {"11101000", 1, 6}, {"11101001", 1, 7}, {"11101010", 0, 12},
    {"11101011", 0, 13}, {"11101100", 0, 14}, {"11101101", 0, 15}, {"11101110", 0, 16},
    {"11101111", 0, 17}, {"111100000", 11, 1}, {"111100001", 12, 1}, {"111100010", 13, 1},
    {"111100011", 14, 1}, {"111100100", 5, 2}, {"111100101", 6, 2}, {"111100110", 3, 3},
    {"111100111", 4, 3}, {"111101000", 2, 4}, {"111101001", 2, 5}, {"111101010", 1, 8},
    {"111101011", 0, 18}, {"111101100", 0, 19}, {"111101101", 0, 20}, {"111101110", 0, 21},
    {"111101111", 0, 22}, {"1111100000", 5, 3}, {"1111100001", 3, 4}, {"1111100010", 3, 5},
    {"1111100011", 2, 6}, {"1111100100", 1, 9}, {"1111100101", 1, 10}, {"1111100110", 1, 11},
    {"11111001110", 0, 0}, {"11111001111", 1, 0}, {"11111010000", 6, 3}, {"11111010001", 4, 4},
    {"11111010010", 3, 6}, {"11111010011", 1, 12}, {"11111010100", 1, 13}, {"11111010101", 1, 14},
    {"111110101100", 2, 0}, {"111110101101", 3, 0}, {"111110101110", 4, 0}, {"111110101111", 5, 0},
    {"111110110000", 7, 2}, {"111110110001", 8, 2}, {"111110110010", 9, 2}, {"111110110011", 10, 2},
    {"111110110100", 7, 3}, {"111110110101", 8, 3}, {"111110110110", 4, 5}, {"111110110111", 3, 7},
    {"111110111000", 2, 7}, {"111110111001", 2, 8}, {"111110111010", 2, 9}, {"111110111011", 2, 10},
    {"111110111100", 2, 11}, {"111110111101", 1, 15}, {"111110111110", 1, 16}, {"111110111111", 1, 17},
};
const std::string kEndOfBlock = "0110";

std::string binary(int value, int width) {
  std::string s;
  for (int b = width - 1; b >= 0; --b) s += ((value >> b) & 1) ? '1' : '0';
  return s;
}

// Escapes: 1111110 + run for (run, 0); 1111111 + amplitude for (0, amplitude).
std::string zero_run_code(int run) {
  for (const StandardCode& c : kStandardCodes)
    if (c.run == run && c.amplitude == 0) return c.bits;
  return "1111110" + binary(run, 6);
}

// Code of `run` zeros followed by a non-zero amplitude (sign last).
std::string code_for(int run, int amplitude) {
  const std::string sign = amplitude < 0 ? "1" : "0";
  const int a = std::abs(amplitude);
  for (const StandardCode& c : kStandardCodes)
    if (c.run == run && c.amplitude == a) return c.bits + sign;
  if (run == 0) return "1111111" + binary(a, 8) + sign;
  return zero_run_code(run - 1) + code_for(0, amplitude);
}

struct Decoded {
  int length;
  DVRunAmplitude pair;
};

Decoded look_up(const std::string& code, uint32_t following) {
  uint32_t window = 0;
  for (char b : code) window = (window << 1) | (b == '1');
  const int n = static_cast<int>(code.size());
  window = (window << (16 - n)) | (following & ((1u << (16 - n)) - 1));
  const DVVlcEntry e = kDVVlcLookup[window >> 8];
  return {e.length, kDVRunAmplitude[e.base + ((window >> (16 - e.length)) & e.mask)]};
}

void expect_decodes(const std::string& code, int increment, int amplitude16) {
  for (uint32_t following : {0u, 0xFFFFu, 0x5A5Au}) {
    const Decoded d = look_up(code, following);
    ASSERT_EQ(d.length, static_cast<int>(code.size())) << code;
    ASSERT_EQ(d.pair.increment, increment) << code;
    ASSERT_EQ(d.pair.amplitude, amplitude16) << code;
  }
}

// The one-look-up table agrees with the two-level tables on every window
// whose code it holds, and holds every code of up to kDVVlcFastBits bits.
TEST(VlcTable, FastTableEqualsTheTwoLevelLookUpOnEveryWindow) {
  int held = 0;
  for (uint32_t window = 0; window < 0x10000; ++window) {
    const DVVlcEntry e = kDVVlcLookup[window >> 8];
    const DVRunAmplitude pair = kDVRunAmplitude[e.base + ((window >> (16 - e.length)) & e.mask)];
    const DVVlcFastEntry fast = kDVVlcFast[window >> (16 - kDVVlcFastBits)];
    if (e.length > kDVVlcFastBits) {
      ASSERT_EQ(fast.length, 0) << window;
      continue;
    }
    ASSERT_EQ(fast.length, e.length) << window;
    ASSERT_EQ(fast.increment, pair.increment) << window;
    ASSERT_EQ(fast.amplitude, pair.amplitude) << window;
    ++held;
  }
  EXPECT_GT(held, 0x10000 * 9 / 10);  // nearly all windows take the fast path
}

// The two-code table gives, for every window, the code the one-code table
// gives, then the code that one gives for the bits after it whenever those
// fit in the window (else no second code, and the first amplitude again).
TEST(VlcTable, PairTableEqualsTwoFastLookUpsOnEveryWindow) {
  constexpr uint32_t kWindows = 1u << kDVVlcFastBits;
  int pairs = 0;
  for (uint32_t window = 0; window < kWindows; ++window) {
    const DVVlcPairEntry e = kDVVlcPairs[window];
    const DVVlcFastEntry first = kDVVlcFast[window];
    ASSERT_EQ(e.first_length, first.length) << window;
    if (first.length == 0) {
      ASSERT_EQ(e.both_length, 255) << window;  // no window holds that many bits: the full tables decode it
      continue;
    }
    ASSERT_EQ(e.first_increment, first.increment) << window;
    ASSERT_EQ(e.first_amplitude, first.amplitude) << window;
    const DVVlcFastEntry second = kDVVlcFast[(window << first.length) & (kWindows - 1)];
    const bool fits = second.length != 0 && first.length + second.length <= kDVVlcFastBits;
    ASSERT_EQ(e.both_length, first.length + (fits ? second.length : 0)) << window;
    ASSERT_EQ(e.second_increment, fits ? second.increment : 0) << window;
    ASSERT_EQ(e.second_amplitude, fits ? second.amplitude : first.amplitude) << window;
    pairs += fits ? 1 : 0;
  }
  EXPECT_GT(pairs, int(kWindows) / 2);
}

TEST(VlcTable, EveryCodeOfTheStandardDecodesToItsRunAndAmplitude) {
  for (const StandardCode& c : kStandardCodes) {
    if (c.amplitude == 0) {
      expect_decodes(c.bits, c.run + 1, 0);
    } else {
      expect_decodes(std::string(c.bits) + "0", c.run + 1, 16 * c.amplitude);
      expect_decodes(std::string(c.bits) + "1", c.run + 1, -16 * c.amplitude);
    }
  }
  expect_decodes(kEndOfBlock, 64, 0);
  for (int run = 0; run < 64; ++run) expect_decodes("1111110" + binary(run, 6), run + 1, 0);
  for (int a = 1; a < 256; ++a) {
    expect_decodes("1111111" + binary(a, 8) + "0", 1, 16 * a);
    expect_decodes("1111111" + binary(a, 8) + "1", 1, -16 * a);
  }
}

TEST(VlcTable, CodeIsCompleteAndPrefixesShareOneLength) {
  // Every 16-bit pattern starts with exactly one code: the look-up never
  // falls on the filler entry except through a run reaching position 64.
  double kraft = 0;
  vlc_detail::for_each_code([&](const vlc_detail::FullCode& c) { kraft += 1.0 / (1 << c.length); });
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  EXPECT_TRUE(kDVVlcTables.consistent);
}

// ---- Segments ---------------------------------------------------------------

using Bits = std::string;  // '0' / '1'

struct TestBlock {
  int dc = 0;
  int mode = 0;
  int klass = 0;
  std::vector<std::pair<int, int>> coefficients;  // (scan position, amplitude), ascending
};

Bits block_bits(const TestBlock& b) {
  Bits bits = binary(b.dc & 0x1FF, 9) + binary(b.mode, 1) + binary(b.klass, 2);
  int last = 0;
  for (const auto& [position, amplitude] : b.coefficients) {
    bits += code_for(position - last - 1, amplitude);
    last = position;
  }
  return bits + kEndOfBlock;
}

struct Layout {
  int blocks;
  bool hd;
};
constexpr Layout kSD{6, false};
constexpr Layout kHD{8, true};

// Five video block payloads packed as the standard's encoder does: own area,
// then free space of the same macroblock, then of the whole segment.
struct PackedSegment {
  uint8_t payload[5][kDVVideoPayloadBytes] = {};
  bool complete[5][8] = {};  // every bit of the block found room
};

PackedSegment pack(const std::vector<std::vector<TestBlock>>& mbs, Layout layout,
                   const uint8_t (&sta)[5] = {0, 0, 0, 0, 0}) {
  PackedSegment seg;
  struct Free {
    int mb, bit, count;
  };
  struct Over {
    int mb, block;
    Bits bits;
  };
  auto put = [&](int mb, int bit, char b) {
    if (b == '1') seg.payload[mb][1 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  };
  // Writes overflow bits, in order, into free space, in order; both shrink.
  auto fill = [&](std::vector<Over>& from, std::vector<Free>& into) {
    size_t f = 0;
    for (Over& o : from) {
      size_t used = 0;
      while (used < o.bits.size() && f < into.size()) {
        Free& space = into[f];
        const int n = std::min<int>(space.count, static_cast<int>(o.bits.size() - used));
        for (int k = 0; k < n; ++k) put(space.mb, space.bit + k, o.bits[used + k]);
        used += n;
        space.bit += n;
        space.count -= n;
        if (space.count == 0) ++f;
      }
      o.bits = o.bits.substr(used);
    }
    into.erase(into.begin(), into.begin() + static_cast<long>(f));
    std::erase_if(from, [](const Over& o) { return o.bits.empty(); });
  };
  std::vector<Free> segment_free;
  std::vector<Over> segment_over;
  for (int m = 0; m < 5; ++m) {
    seg.payload[m][0] = static_cast<uint8_t>(sta[m] << 4);
    std::vector<Free> free;
    std::vector<Over> over;
    int start = 0;
    for (int i = 0; i < layout.blocks; ++i) {
      const int area = 8 * dv_block_area_bytes(layout.blocks, i);
      const Bits bits = block_bits(mbs[m][i]);
      const int own = std::min<int>(area, static_cast<int>(bits.size()));
      for (int k = 0; k < own; ++k) put(m, start + k, bits[k]);
      if (own < area) free.push_back({m, start + own, area - own});
      if (own < static_cast<int>(bits.size())) over.push_back({m, i, bits.substr(own)});
      seg.complete[m][i] = true;
      start += area;
    }
    fill(over, free);
    segment_over.insert(segment_over.end(), over.begin(), over.end());
    segment_free.insert(segment_free.end(), free.begin(), free.end());
  }
  fill(segment_over, segment_free);
  for (const Over& o : segment_over) seg.complete[o.mb][o.block] = false;  // bits dropped
  return seg;
}

struct DecodedSegment {
  DVMacroblockWork work[5];
};

void decode(DecodedSegment& d, const PackedSegment& seg, Layout layout,
            void (*decoder)(DVMacroblockWork*)) {
  for (int m = 0; m < 5; ++m) {
    dv_init_macroblock_work(d.work[m], layout.blocks);
    dv_parse_video_block(d.work[m], seg.payload[m], 0, 0);
  }
  decoder(d.work);
}

// Expected coefficients of a block decoded up to scan position `last`.
std::array<int16_t, 64> expected(const TestBlock& b, bool hd, int last = 63) {
  std::array<int16_t, 64> c{};
  const uint8_t* scan = (!hd && b.mode) ? kDVScan248 : kDVScan88;
  c[0] = static_cast<int16_t>(8 * b.dc);
  for (const auto& [position, amplitude] : b.coefficients)
    if (position <= last) c[scan[position]] = static_cast<int16_t>(16 * amplitude);
  return c;
}

std::array<int16_t, 64> got(const DecodedSegment& d, int m, int i) {
  std::array<int16_t, 64> c;
  std::memcpy(c.data(), d.work[m].coefficients[i], sizeof(c));
  return c;
}

TestBlock random_block(std::mt19937& rng, int max_coefficients) {
  TestBlock b;
  std::uniform_int_distribution<int> dc(-256, 255), bit(0, 1), klass(0, 3),
      count(0, max_coefficients), position(1, 63), big(1, 255), small(1, 6), kind(0, 9);
  b.dc = dc(rng);
  b.mode = bit(rng);
  b.klass = klass(rng);
  std::vector<int> positions;
  for (int n = count(rng); n > 0; --n) positions.push_back(position(rng));
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (int p : positions) {
    const int a = kind(rng) == 0 ? big(rng) : small(rng);
    b.coefficients.push_back({p, bit(rng) ? a : -a});
  }
  return b;
}

std::vector<std::vector<TestBlock>> random_segment(std::mt19937& rng, Layout layout, int max_coefficients) {
  std::vector<std::vector<TestBlock>> mbs(5);
  for (auto& mb : mbs)
    for (int i = 0; i < layout.blocks; ++i) mb.push_back(random_block(rng, max_coefficients));
  return mbs;
}

TEST(VlcDecode, RandomSegmentsDecodeThroughAllThreePasses) {
  std::mt19937 rng(61834);
  for (const Layout layout : {kSD, kHD}) {
    int completed_in_later_passes = 0;
    for (int s = 0; s < 400; ++s) {
      const auto mbs = random_segment(rng, layout, s % 2 ? 12 : 25);
      const PackedSegment seg = pack(mbs, layout);
      DecodedSegment d;
      decode(d, seg, layout, layout.hd ? dv_vlc_decode_hd : dv_vlc_decode_sd);
      for (int m = 0; m < 5; ++m) {
        for (int i = 0; i < layout.blocks; ++i) {
          if (!seg.complete[m][i]) continue;
          ASSERT_EQ(got(d, m, i), expected(mbs[m][i], layout.hd)) << "segment " << s << " mb " << m << " block " << i;
          const int area = 8 * dv_block_area_bytes(layout.blocks, i);
          completed_in_later_passes += block_bits(mbs[m][i]).size() > static_cast<size_t>(area);
          EXPECT_EQ(d.work[m].blocks[i].klass, mbs[m][i].klass);
          EXPECT_EQ(d.work[m].blocks[i].dct_mode, mbs[m][i].mode);
        }
      }
    }
    EXPECT_GT(completed_in_later_passes, 100);  // the passes were exercised
  }
}

// Builds a block whose codes take exactly `bits` bits (header and end of
// block included) from codes (0, 1), (0, 2) and (0, 3) of 3, 4 and 5 bits.
TestBlock block_of_length(int bits, int dc = 5) {
  TestBlock b;
  b.dc = dc;
  int left = bits - 12 - 4;
  int position = 0;
  while (left > 0) {
    const int amplitude = left % 3 == 0 ? 1 : left % 3 == 1 ? 2 : 3;
    ++position;
    b.coefficients.push_back({position, position % 2 ? amplitude : -amplitude});
    left -= static_cast<int>(code_for(0, amplitude).size());
  }
  EXPECT_EQ(static_cast<int>(block_bits(b).size()), bits);
  return b;
}

std::vector<std::vector<TestBlock>> quiet_segment(Layout layout) {
  return std::vector<std::vector<TestBlock>>(5, std::vector<TestBlock>(layout.blocks, TestBlock{}));
}

TEST(VlcDecode, ExactFitLeavesNoSpareAndLongBlockCompletesInSecondPass) {
  auto mbs = quiet_segment(kSD);
  // Macroblock 0: block 0 exactly fills its 112 bits; block 1 needs 120 bits
  // and completes from block 2's spare bits (a code straddles the border).
  mbs[0][0] = block_of_length(112, 1);
  mbs[0][1] = block_of_length(120, 2);
  const PackedSegment seg = pack(mbs, kSD);
  DecodedSegment d;
  decode(d, seg, kSD, dv_vlc_decode_sd);
  EXPECT_EQ(got(d, 0, 0), expected(mbs[0][0], false));
  EXPECT_EQ(got(d, 0, 1), expected(mbs[0][1], false));
  // Single pass: block 1 keeps only what its own area held.
  DecodedSegment single;
  decode(single, seg, kSD, dv_vlc_decode_sd_single_pass);
  EXPECT_NE(got(single, 0, 1), expected(mbs[0][1], false));
  EXPECT_LT(single.work[0].blocks[1].position, 64);
  EXPECT_EQ(got(single, 0, 0), expected(mbs[0][0], false));
}

// Every code with a sign (amplitude escapes too) ending at, just before and
// just after the end of a block's own area, with codes after it: near the
// end a look-up's pair may not fit while its first code does, or neither.
TEST(VlcDecode, EveryCodeDecodesAroundTheEndOfABlockArea) {
  std::vector<std::pair<int, int>> codes{{0, 23}, {0, 255}};  // (run, amplitude)
  for (const StandardCode& c : kStandardCodes)
    if (c.amplitude != 0) codes.push_back({c.run, c.amplitude});
  for (const auto& [run, amplitude] : codes) {
    const int length = static_cast<int>(code_for(run, amplitude).size());
    for (int shift = -3; shift <= 3; ++shift) {
      auto mbs = quiet_segment(kSD);
      TestBlock& b = mbs[0][0];
      b.dc = -7;
      // Codes of 3 and 4 bits up to the code, which ends `shift` bits after the area.
      int position = 0;
      for (int left = 8 * dv_block_area_bytes(6, 0) - 12 - length + shift; left > 0;) {
        const int a = left % 3 == 0 ? 1 : 2;
        ++position;
        b.coefficients.push_back({position, position % 2 ? a : -a});
        left -= a + 2;
      }
      position += run + 1;
      b.coefficients.push_back({position, shift % 2 ? amplitude : -amplitude});
      for (int k = 1; k <= 3; ++k) b.coefficients.push_back({position + k, k});
      const PackedSegment seg = pack(mbs, kSD);
      ASSERT_TRUE(seg.complete[0][0]);
      DecodedSegment d;
      decode(d, seg, kSD, dv_vlc_decode_sd);
      ASSERT_EQ(got(d, 0, 0), expected(b, false)) << "run " << run << " amplitude " << amplitude << " shift " << shift;
      ASSERT_EQ(got(d, 0, 1), expected(mbs[0][1], false));
    }
  }
}

TEST(VlcDecode, ThirdPassFinishesBlocksFromLaterMacroblocks) {
  auto mbs = quiet_segment(kSD);
  for (int i = 0; i < 6; ++i) mbs[0][i] = block_of_length(dv_block_area_bytes(6, i) * 8, i);
  mbs[0][2] = block_of_length(200, 7);  // macroblock 0 has no room for the extra 88 bits
  const PackedSegment seg = pack(mbs, kSD);
  ASSERT_TRUE(seg.complete[0][2]);
  DecodedSegment d;
  decode(d, seg, kSD, dv_vlc_decode_sd);
  EXPECT_EQ(got(d, 0, 2), expected(mbs[0][2], false));
  for (int m = 1; m < 5; ++m) EXPECT_EQ(got(d, m, 0), expected(mbs[m][0], false));
}

TEST(VlcDecode, StaBit3StopsCarryingLaterBlocksAndStaBit0SkipsTheMacroblock) {
  auto mbs = quiet_segment(kSD);
  for (int m = 0; m < 3; ++m) {
    for (int i = 0; i < 6; ++i) mbs[m][i] = block_of_length(dv_block_area_bytes(6, i) * 8, m);
    mbs[m][3] = block_of_length(140, 10 + m);  // each needs the segment's spare bits
  }
  const uint8_t sta[5] = {0, kDVStaNoCarry, 0, 0, 0};
  const PackedSegment seg = pack(mbs, kSD, sta);
  DecodedSegment d;
  decode(d, seg, kSD, dv_vlc_decode_sd);
  EXPECT_EQ(got(d, 0, 3), expected(mbs[0][3], false));  // earlier macroblock still carried
  EXPECT_LT(d.work[1].blocks[3].position, 64);
  EXPECT_LT(d.work[2].blocks[3].position, 64);

  // A damaged macroblock is not decoded at all, and gives no spare bits.
  const uint8_t damaged[5] = {0, 0, 0, kDVStaDamaged, kDVStaDamaged};
  const PackedSegment seg2 = pack(mbs, kSD, damaged);
  DecodedSegment d2;
  for (int m = 0; m < 5; ++m) {
    dv_init_macroblock_work(d2.work[m], 6);
    dv_parse_video_block(d2.work[m], seg2.payload[m], 0, 0);
    std::fill(&d2.work[m].coefficients[0][0], &d2.work[m].coefficients[0][0] + 8 * 64, int16_t{77});
  }
  dv_vlc_decode_sd(d2.work);
  EXPECT_EQ(d2.work[3].coefficients[0][0], 77);
  EXPECT_EQ(d2.work[4].coefficients[5][63], 77);
  EXPECT_LT(d2.work[0].blocks[3].position, 64);  // the only spare bits were in 3 and 4
}

TEST(VlcDecode, ReducedDecodersStopAfterPosition24) {
  std::mt19937 rng(24);
  for (const Layout layout : {kSD, kHD}) {
    for (int s = 0; s < 100; ++s) {
      const auto mbs = random_segment(rng, layout, 8);
      const PackedSegment seg = pack(mbs, layout);
      DecodedSegment d;
      decode(d, seg, layout, layout.hd ? dv_vlc_decode_hd_reduced : dv_vlc_decode_sd_reduced);
      for (int m = 0; m < 5; ++m) {
        for (int i = 0; i < layout.blocks; ++i) {
          // Blocks whose codes up to position 24 lie in their own area.
          TestBlock head = mbs[m][i];
          std::erase_if(head.coefficients, [](const auto& c) { return c.first > 24; });
          const size_t area = 8 * dv_block_area_bytes(layout.blocks, i);
          if (block_bits(head).size() - kEndOfBlock.size() > area) continue;
          ASSERT_EQ(got(d, m, i), expected(mbs[m][i], layout.hd, kDVReducedLastPosition));
        }
      }
    }
  }
}

// ---- Plain reference ---------------------------------------------------------

// The three passes written out plainly over strings of bits, one code per
// look-up, for comparison with the decoders on arbitrary bytes.
class ReferenceDecoder {
 public:
  ReferenceDecoder(Layout layout, int last, bool three_pass) : layout_(layout), last_(last), three_pass_(three_pass) {}

  void decode(DVMacroblockWork* segment) {
    std::vector<Block*> segment_pending;
    Bits segment_spare;
    bool carry = true;
    for (int m = 0; m < 5; ++m) {
      DVMacroblockWork& mb = segment[m];
      if (mb.sta & kDVStaDamaged) continue;
      std::vector<Block*> pending;
      Bits spare;
      int start = 0;
      for (int i = 0; i < layout_.blocks; ++i) {
        const int area = 8 * dv_block_area_bytes(layout_.blocks, i);
        Block& b = blocks_[m][i];
        b = Block{&mb.blocks[i], mb.coefficients[i], {}};
        const Bits bits = area_bits(mb.areas, start, area);
        start_block(b, bits);
        Bits rest = bits.substr(12);
        if (continue_block(b, rest)) {
          spare += rest;
        } else {
          pending.push_back(&b);
        }
        start += area;
      }
      size_t finished = 0;
      if (three_pass_) finished = continue_blocks(pending, spare);
      segment_spare += spare;
      if (mb.sta & kDVStaNoCarry) carry = false;
      for (size_t k = finished; carry && k < pending.size(); ++k) segment_pending.push_back(pending[k]);
    }
    if (three_pass_) continue_blocks(segment_pending, segment_spare);
  }

 private:
  struct Block {
    DVBlockWork* work;
    int16_t* coefficients;
    Bits leftover;
  };

  static Bits area_bits(const uint8_t* areas, int start, int count) {
    Bits bits;
    for (int k = start; k < start + count; ++k) bits += ((areas[k / 8] >> (7 - k % 8)) & 1) ? '1' : '0';
    return bits;
  }

  void start_block(Block& b, const Bits& bits) {
    std::fill(b.coefficients, b.coefficients + 64, int16_t{0});
    const int dc = std::stoi(bits.substr(0, 9), nullptr, 2);
    b.coefficients[0] = static_cast<int16_t>(8 * (dc >= 256 ? dc - 512 : dc));
    b.work->dct_mode = bits[9] == '1';
    b.work->klass = static_cast<uint8_t>(std::stoi(bits.substr(10, 2), nullptr, 2));
    b.work->position = 0;
  }

  // Decodes the block's leftover followed by `more`; `more` becomes the
  // unused rest when the block ends, else the block keeps every bit.
  bool continue_block(Block& b, Bits& more) {
    Bits bits = b.leftover + more;
    size_t used = 0;
    for (;;) {
      uint32_t window = 0;
      for (size_t k = 0; k < 16; ++k) window = (window << 1) | (used + k < bits.size() && bits[used + k] == '1');
      const DVVlcEntry e = kDVVlcLookup[window >> 8];
      if (used + e.length > bits.size()) {
        b.leftover = bits.substr(used);
        more.clear();
        return false;
      }
      const DVRunAmplitude code = kDVRunAmplitude[e.base + ((window >> (16 - e.length)) & e.mask)];
      used += e.length;
      const int position = b.work->position + code.increment;
      if (position > last_) {
        b.work->position = 64;
        b.leftover.clear();
        more = bits.substr(used);
        return true;
      }
      b.work->position = static_cast<uint8_t>(position);
      const bool mode248 = !layout_.hd && b.work->dct_mode;
      b.coefficients[(mode248 ? kDVScan248 : kDVScan88)[position]] = code.amplitude;
    }
  }

  size_t continue_blocks(const std::vector<Block*>& pending, Bits& spare) {
    size_t finished = 0;
    while (finished < pending.size() && !spare.empty() && continue_block(*pending[finished], spare)) ++finished;
    return finished;
  }

  Layout layout_;
  int last_;
  bool three_pass_;
  Block blocks_[5][8];
};

// Every decoder against the reference on arbitrary bytes (and STA values),
// and on packed segments of few to many codes, so that blocks end in every
// pass, at span and byte borders, or not at all.
TEST(VlcDecode, DecodersEqualThePlainReferenceOnRandomSegments) {
  struct Variant {
    Layout layout;
    int last;
    bool three_pass;
    void (*decoder)(DVMacroblockWork*);
  };
  const Variant variants[] = {
      {kSD, 63, true, dv_vlc_decode_sd},
      {kSD, 63, false, dv_vlc_decode_sd_single_pass},
      {kSD, kDVReducedLastPosition, false, dv_vlc_decode_sd_reduced},
      {kHD, 63, true, dv_vlc_decode_hd},
      {kHD, kDVReducedLastPosition, false, dv_vlc_decode_hd_reduced},
  };
  std::mt19937 rng(3210);
  std::uniform_int_distribution<int> byte(0, 255), sta(0, 15), kind(0, 3);
  for (const Variant& v : variants) {
    for (int s = 0; s < 600; ++s) {
      PackedSegment seg;
      if (s % 2 == 0) {
        for (auto& payload : seg.payload)
          for (uint8_t& b : payload) b = static_cast<uint8_t>(byte(rng));
      } else {
        const int k = kind(rng);
        seg = pack(random_segment(rng, v.layout, k == 0 ? 3 : k == 1 ? 12 : k == 2 ? 25 : 40), v.layout);
      }
      if (s % 5 == 0)
        for (auto& payload : seg.payload) payload[0] = static_cast<uint8_t>(sta(rng) << 4);
      DecodedSegment got_segment, want_segment;
      decode(got_segment, seg, v.layout, v.decoder);
      ReferenceDecoder reference(v.layout, v.last, v.three_pass);
      decode(want_segment, seg, v.layout, [](DVMacroblockWork*) {});
      reference.decode(want_segment.work);
      for (int m = 0; m < 5; ++m) {
        if (seg.payload[m][0] & (kDVStaDamaged << 4)) continue;
        for (int i = 0; i < v.layout.blocks; ++i) {
          const DVBlockWork& g = got_segment.work[m].blocks[i];
          const DVBlockWork& w = want_segment.work[m].blocks[i];
          ASSERT_EQ(got(got_segment, m, i), got(want_segment, m, i)) << "segment " << s << " mb " << m << " block " << i;
          ASSERT_EQ(g.klass, w.klass);
          ASSERT_EQ(g.dct_mode, w.dct_mode);
          ASSERT_EQ(g.position >= 64, w.position >= 64) << "segment " << s << " mb " << m << " block " << i;
        }
      }
    }
  }
}

TEST(VlcDecode, HDUsesTheZigZagScanWhateverTheModeBit) {
  auto mbs = quiet_segment(kHD);
  mbs[0][0].mode = 1;
  mbs[0][0].coefficients = {{1, 3}, {2, -4}, {9, 7}};
  const PackedSegment seg = pack(mbs, kHD);
  DecodedSegment d;
  decode(d, seg, kHD, dv_vlc_decode_hd);
  EXPECT_EQ(d.work[0].coefficients[0][1], 48);
  EXPECT_EQ(d.work[0].coefficients[0][8], -64);
  EXPECT_EQ(d.work[0].blocks[0].dct_mode, 1);
}

}  // namespace
