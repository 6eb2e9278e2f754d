// Scan orders and the AC coefficient variable-length code of DV.
//
// A code stands for (run, amplitude): `run` skipped positions, then one
// coefficient of `amplitude` (which may be 0) at the next position, so the
// scan position advances by run + 1. Codes of a non-zero amplitude carry a
// sign bit after them (1 = negative). End of block is 0110.
#pragma once

#include <array>
#include <cstdint>


// Scan position -> natural index (row x 8 + column).
inline constexpr uint8_t kDVScan88[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
inline constexpr uint8_t kDVScan248[64] = {
    0,  8,  1,  9,  16, 24, 2,  10, 17, 25, 32, 40, 48, 56, 33, 41,
    18, 26, 3,  11, 4,  12, 19, 27, 34, 42, 49, 57, 50, 58, 35, 43,
    20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 51, 59, 52, 60, 37, 45,
    22, 30, 7,  15, 23, 31, 38, 46, 53, 61, 54, 62, 39, 47, 55, 63};

// One code of the standard's table, without its sign bit.
struct DVCode {
  uint16_t bits;
  uint8_t length;
  uint8_t run;
  uint8_t amplitude;
};

// The codes of up to 12 bits, by run and amplitude. Longer codes follow a
// rule: 1111110 + 6-bit run r for (r, 0), and 1111111 + 8-bit amplitude a for
// (0, a).
inline constexpr DVCode kDVShortCodes[] = {
    // run 0
    {0x000, 2, 0, 1},  {0x002, 3, 0, 2},  {0x008, 4, 0, 3},  {0x009, 4, 0, 4},
    {0x016, 5, 0, 5},  {0x017, 5, 0, 6},  {0x032, 6, 0, 7},  {0x033, 6, 0, 8},
    {0x06d, 7, 0, 9},  {0x06e, 7, 0, 10}, {0x06f, 7, 0, 11}, {0x0ea, 8, 0, 12},
    {0x0eb, 8, 0, 13}, {0x0ec, 8, 0, 14}, {0x0ed, 8, 0, 15}, {0x0ee, 8, 0, 16},
    {0x0ef, 8, 0, 17}, {0x1eb, 9, 0, 18}, {0x1ec, 9, 0, 19}, {0x1ed, 9, 0, 20},
    {0x1ee, 9, 0, 21}, {0x1ef, 9, 0, 22}, {0x7ce, 11, 0, 0},
    // run 1
    {0x007, 4, 1, 1},   {0x015, 5, 1, 2},   {0x06b, 7, 1, 3},   {0x06c, 7, 1, 4},
    {0x0e7, 8, 1, 5},   {0x0e8, 8, 1, 6},   {0x0e9, 8, 1, 7},   {0x1ea, 9, 1, 8},
    {0x3e4, 10, 1, 9},  {0x3e5, 10, 1, 10}, {0x3e6, 10, 1, 11}, {0x7d3, 11, 1, 12},
    {0x7d4, 11, 1, 13}, {0x7d5, 11, 1, 14}, {0xfbd, 12, 1, 15}, {0xfbe, 12, 1, 16},
    {0xfbf, 12, 1, 17}, {0x7cf, 11, 1, 0},
    // run 2
    {0x014, 5, 2, 1},   {0x06a, 7, 2, 2},   {0x0e6, 8, 2, 3},   {0x1e8, 9, 2, 4},
    {0x1e9, 9, 2, 5},   {0x3e3, 10, 2, 6},  {0xfb8, 12, 2, 7},  {0xfb9, 12, 2, 8},
    {0xfba, 12, 2, 9},  {0xfbb, 12, 2, 10}, {0xfbc, 12, 2, 11}, {0xfac, 12, 2, 0},
    // run 3
    {0x030, 6, 3, 1},  {0x0e4, 8, 3, 2},   {0x1e6, 9, 3, 3}, {0x3e1, 10, 3, 4},
    {0x3e2, 10, 3, 5}, {0x7d2, 11, 3, 6},  {0xfb7, 12, 3, 7}, {0xfad, 12, 3, 0},
    // run 4
    {0x031, 6, 4, 1}, {0x0e5, 8, 4, 2}, {0x1e7, 9, 4, 3}, {0x7d1, 11, 4, 4},
    {0xfb6, 12, 4, 5}, {0xfae, 12, 4, 0},
    // runs 5 to 14
    {0x068, 7, 5, 1},  {0x1e4, 9, 5, 2},  {0x3e0, 10, 5, 3}, {0xfaf, 12, 5, 0},
    {0x069, 7, 6, 1},  {0x1e5, 9, 6, 2},  {0x7d0, 11, 6, 3},
    {0x0e0, 8, 7, 1},  {0xfb0, 12, 7, 2}, {0xfb4, 12, 7, 3},
    {0x0e1, 8, 8, 1},  {0xfb1, 12, 8, 2}, {0xfb5, 12, 8, 3},
    {0x0e2, 8, 9, 1},  {0xfb2, 12, 9, 2},
    {0x0e3, 8, 10, 1}, {0xfb3, 12, 10, 2},
    {0x1e0, 9, 11, 1}, {0x1e1, 9, 12, 1}, {0x1e2, 9, 13, 1}, {0x1e3, 9, 14, 1},
};

inline constexpr uint16_t kDVEndOfBlockBits = 0x6;
inline constexpr int kDVEndOfBlockLength = 4;
inline constexpr uint16_t kDVRunEscapePrefix = 0x7e;        // 7 bits, then 6-bit run
inline constexpr uint16_t kDVAmplitudeEscapePrefix = 0x7f;  // 7 bits, then 8-bit amplitude

// Decoding tables: one look-up of the next 8 bits gives the code length (sign
// included) and, for codes longer than 8 bits, a mask of the following bits
// that select the code among those sharing the 8-bit prefix.
struct DVVlcEntry {
  uint8_t length;
  uint8_t mask;
  uint16_t base;
};
struct DVRunAmplitude {
  int16_t increment;  // run + 1; 64 for end of block
  int16_t amplitude;  // signed amplitude x 16
};

inline constexpr int kDVRunAmplitudeCount = 747;

struct DVVlcTables {
  std::array<DVVlcEntry, 256> lookup{};
  std::array<DVRunAmplitude, kDVRunAmplitudeCount> pairs{};
  int pair_count = 0;
  bool consistent = true;  // every prefix holds codes of one length only
};

namespace vlc_detail {

struct FullCode {
  uint32_t bits;  // sign included
  int length;
  DVRunAmplitude pair;
};

// Calls f(FullCode) for every code of the table, each sign separately.
template <class F>
constexpr void for_each_code(F f) {
  auto emit = [&](uint32_t bits, int length, int run, int amplitude) {
    if (amplitude == 0) {
      f(FullCode{bits, length, {int16_t(run + 1), 0}});
      return;
    }
    f(FullCode{bits << 1, length + 1, {int16_t(run + 1), int16_t(amplitude * 16)}});
    f(FullCode{(bits << 1) | 1, length + 1, {int16_t(run + 1), int16_t(-amplitude * 16)}});
  };
  for (const DVCode& c : kDVShortCodes) emit(c.bits, c.length, c.run, c.amplitude);
  // Runs 0-5 also have shorter codes; both forms decode.
  for (int run = 0; run < 64; ++run) emit((kDVRunEscapePrefix << 6) | run, 13, run, 0);
  // The amplitude escape always carries a sign bit, so that every code under
  // one 8-bit prefix has the same length; amplitude 0 there reads as 0.
  for (int amplitude = 0; amplitude < 256; ++amplitude) {
    const uint32_t bits = (kDVAmplitudeEscapePrefix << 8) | amplitude;
    f(FullCode{bits << 1, 16, {1, int16_t(amplitude * 16)}});
    f(FullCode{(bits << 1) | 1, 16, {1, int16_t(-amplitude * 16)}});
  }
  f(FullCode{kDVEndOfBlockBits, kDVEndOfBlockLength, {64, 0}});
}

constexpr DVVlcTables build_vlc_tables() {
  DVVlcTables t;
  // Per 8-bit prefix: the short code (up to 8 bits) it starts with, stored as
  // its pair, or the one length of the longer codes it starts.
  DVRunAmplitude short_pair[256]{};
  int short_length[256]{};
  int long_length[256]{};
  for_each_code([&](const FullCode& c) {
    if (c.length <= 8) {
      const int first = int(c.bits) << (8 - c.length);
      for (int p = first; p < first + (1 << (8 - c.length)); ++p) {
        short_pair[p] = c.pair;
        short_length[p] = c.length;
      }
      return;
    }
    const int prefix = int(c.bits >> (c.length - 8));
    if (long_length[prefix] != 0 && long_length[prefix] != c.length) t.consistent = false;
    long_length[prefix] = c.length;
  });
  // The code is complete, so no entry keeps this filler; it would end the block.
  constexpr DVRunAmplitude kFiller{64, 0};
  for (int p = 0; p < 256; ++p) {
    if (short_length[p] != 0) {
      const int first = p & ~((1 << (8 - short_length[p])) - 1);  // prefixes of one code share a pair
      if (first != p) {
        t.lookup[p] = t.lookup[first];
        continue;
      }
      t.lookup[p] = {uint8_t(short_length[p]), 0, uint16_t(t.pair_count)};
      t.pairs[t.pair_count++] = short_pair[p];
      continue;
    }
    const int extra = long_length[p] == 0 ? 0 : long_length[p] - 8;
    t.lookup[p] = {uint8_t(8 + extra), uint8_t((1 << extra) - 1), uint16_t(t.pair_count)};
    for (int s = 0; s < (1 << extra); ++s) t.pairs[t.pair_count++] = kFiller;
  }
  for_each_code([&](const FullCode& c) {
    if (c.length <= 8) return;
    const int extra = c.length - 8;
    const DVVlcEntry e = t.lookup[c.bits >> extra];
    t.pairs[e.base + int(c.bits & ((1u << extra) - 1))] = c.pair;
  });
  return t;
}

}  // namespace vlc_detail

inline constexpr DVVlcTables kDVVlcTables = vlc_detail::build_vlc_tables();
static_assert(kDVVlcTables.consistent, "codes sharing an 8-bit prefix must have one length");
static_assert(kDVVlcTables.pair_count == kDVRunAmplitudeCount);

inline constexpr const std::array<DVVlcEntry, 256>& kDVVlcLookup = kDVVlcTables.lookup;
inline constexpr const std::array<DVRunAmplitude, kDVRunAmplitudeCount>& kDVRunAmplitude =
    kDVVlcTables.pairs;


// One look-up of the next kDVVlcFastBits bits decodes every code that short
// (sign included), the common ones: its length and pair as the two tables
// above give them. Length 0 leaves the longer codes to those tables.
inline constexpr int kDVVlcFastBits = 11;

struct DVVlcFastEntry {
  uint8_t length;
  uint8_t increment;
  int16_t amplitude;
};

namespace vlc_detail {

constexpr std::array<DVVlcFastEntry, 1 << kDVVlcFastBits> build_fast_table() {
  std::array<DVVlcFastEntry, 1 << kDVVlcFastBits> t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    const uint32_t window = i << (16 - kDVVlcFastBits);
    const DVVlcEntry e = kDVVlcLookup[window >> 8];
    if (e.length > kDVVlcFastBits) continue;
    const DVRunAmplitude pair = kDVRunAmplitude[e.base + ((window >> (16 - e.length)) & e.mask)];
    t[i] = {e.length, uint8_t(pair.increment), pair.amplitude};
  }
  return t;
}

}  // namespace vlc_detail

inline constexpr std::array<DVVlcFastEntry, 1 << kDVVlcFastBits> kDVVlcFast = vlc_detail::build_fast_table();

// Two codes per look-up: the first code of the next kDVVlcFastBits bits as
// kDVVlcFast gives it, and the code after it when that one ends within the
// same bits too (increment 0 when it does not). Length 0 leaves the longer
// codes to the tables above. High-detail blocks are mostly short codes, so
// this halves the chain of look-ups that decoding waits on.
struct DVVlcPairEntry {
  uint8_t first_length;  // 0: no code of up to kDVVlcFastBits bits
  uint8_t first_increment;
  int16_t first_amplitude;
  uint8_t both_length;      // both codes, or the first alone when there is no second; 255 when no code
  uint8_t second_increment;  // 0: no second code
  int16_t second_amplitude;  // the first's when there is no second, so that storing it again is harmless
};

namespace vlc_detail {

constexpr std::array<DVVlcPairEntry, 1 << kDVVlcFastBits> build_pair_table() {
  constexpr uint32_t kMask = (1u << kDVVlcFastBits) - 1;
  std::array<DVVlcPairEntry, 1 << kDVVlcFastBits> t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    const DVVlcFastEntry first = kDVVlcFast[i];
    if (first.length == 0) {
      t[i].both_length = 255;  // more bits than any window holds
      continue;
    }
    t[i] = {first.length, first.increment, first.amplitude, first.length, 0, first.amplitude};
    const DVVlcFastEntry second = kDVVlcFast[(i << first.length) & kMask];
    if (second.length == 0 || first.length + second.length > kDVVlcFastBits) continue;
    t[i].both_length = static_cast<uint8_t>(first.length + second.length);
    t[i].second_increment = second.increment;
    t[i].second_amplitude = second.amplitude;
  }
  return t;
}

}  // namespace vlc_detail

inline constexpr std::array<DVVlcPairEntry, 1 << kDVVlcFastBits> kDVVlcPairs = vlc_detail::build_pair_table();
