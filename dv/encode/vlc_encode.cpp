#include "dv/encode/vlc_encode.h"

#include <algorithm>

#include "dv/core/vlc_tables.h"

namespace {

struct Code {
  uint32_t bits = 0;
  uint8_t length = 0;
};

constexpr int kCombinedDistances = 19;
constexpr int kCombinedAmplitudes = 18;

// The standard's single code of (run, amplitude), or an empty one.
constexpr Code short_code(int run, int amplitude) {
  for (const DVCode& c : kDVShortCodes) {
    if (c.run == run && c.amplitude == amplitude) return {c.bits, c.length};
  }
  return {};
}

constexpr Code concat(Code a, Code b) {
  return {(a.bits << b.length) | b.bits, static_cast<uint8_t>(a.length + b.length)};
}

struct CodeTables {
  Code combined[kCombinedDistances + 1][kCombinedAmplitudes + 1];  // [d][a]
  Code run[64];        // by distance d: skips d - 1 positions; empty for d = 1
  Code amplitude[256];  // (run 0, a)

  constexpr CodeTables() : combined{}, run{}, amplitude{} {
    for (int a = 1; a <= kDVMaxAmplitude; ++a) {
      const Code c = short_code(0, a);
      amplitude[a] = c.length ? c : Code{(uint32_t{kDVAmplitudeEscapePrefix} << 8) | uint32_t(a), 15};
    }
    // A run code (r, 0) moves r + 1 positions, so distance d takes run d - 2.
    for (int d = 2; d < 64; ++d) {
      const Code c = short_code(d - 2, 0);
      run[d] = c.length ? c : Code{(uint32_t{kDVRunEscapePrefix} << 6) | uint32_t(d - 2), 13};
    }
    for (int d = 1; d <= kCombinedDistances; ++d) {
      for (int a = 1; a <= kCombinedAmplitudes; ++a) {
        const Code c = short_code(d - 1, a);
        combined[d][a] = c.length ? c : concat(run[d], amplitude[a]);
      }
    }
  }
};
constexpr CodeTables kCodes;

// The code of amplitude a (1-255) at position distance d (1-63), sign excluded.
constexpr Code full_code(int d, int a) {
  const bool combined = d <= kCombinedDistances && a <= kCombinedAmplitudes;
  return combined ? kCodes.combined[d][a] : concat(kCodes.run[d], kCodes.amplitude[a]);
}

// Every code by distance and amplitude with a 0 sign bit appended.
struct FullCodes {
  uint32_t words[64][256];
  constexpr FullCodes() : words{} {
    for (int d = 1; d < 64; ++d) {
      for (int a = 1; a <= kDVMaxAmplitude; ++a) words[d][a] = full_code(d, a).bits << 1;
    }
  }
};
constexpr FullCodes kFullCodes;

constexpr DVCodeLengths make_code_lengths() {
  DVCodeLengths lengths{};
  for (int d = 1; d < 64; ++d) {
    for (int a = 1; a <= kDVMaxAmplitude; ++a) lengths.bits[d][a] = static_cast<uint8_t>(full_code(d, a).length + 1);
  }
  return lengths;
}

constexpr DVCodeLengths kLengths = make_code_lengths();

constexpr bool joined_code(int d, int a) {
  return d >= kDVJoinedFirstDistance && d <= kDVJoinedLastDistance && a <= kDVJoinedAmplitudes;
}

constexpr DVCodeLengthParts make_code_length_parts() {
  DVCodeLengthParts parts{};
  for (int i = 1; i < 64; ++i) {
    parts.amplitude[i] = kLengths.bits[1][i];
    parts.run[i] = static_cast<uint8_t>(i == 1 ? 0 : kLengths.bits[i][kDVMaxAmplitude] - kLengths.bits[1][kDVMaxAmplitude]);
  }
  for (int d = kDVJoinedFirstDistance; d <= kDVJoinedLastDistance; ++d) {
    parts.row_start[d] = static_cast<uint8_t>((d - kDVJoinedFirstDistance) * kDVJoinedAmplitudes);
    for (int a = 1; a <= kDVJoinedAmplitudes; ++a) parts.joined[parts.row_start[d] + a - 1] = kLengths.bits[d][a];
  }
  return parts;
}

// The parts give every length of the full table.
constexpr bool parts_match_lengths(const DVCodeLengthParts& parts) {
  for (int d = 1; d < 64; ++d) {
    for (int a = 1; a <= kDVMaxAmplitude; ++a) {
      const int length = joined_code(d, a) ? parts.joined[parts.row_start[d] + a - 1]
                                           : parts.run[d] + parts.amplitude[a < 63 ? a : 63];
      if (length != kLengths.bits[d][a]) return false;
    }
  }
  return true;
}
static_assert(parts_match_lengths(make_code_length_parts()));

inline int amplitude_of(int16_t c) {
  return std::min<int>(dv_coefficient_magnitude(c), kDVMaxAmplitude);
}

}  // namespace

constinit const DVCodeLengths kDVCodeLengths = kLengths;
constinit const DVCodeLengthParts kDVCodeLengthParts = make_code_length_parts();

int dv_vlc_code_length(int distance, int amplitude) { return kDVCodeLengths.bits[distance][amplitude]; }

int dv_count_block_bits(const int16_t* coefficients, uint8_t* positions) {
  int bits = kDVEndOfBlockLength;
  int previous = 0;
  int kept = 0;
  for (int i = 0; positions[i] != 0; ++i) {
    const int p = positions[i];
    if (dv_coefficient_magnitude(coefficients[p]) == 0) continue;
    positions[kept++] = static_cast<uint8_t>(p);
    bits += kDVCodeLengths.bits[p - previous][amplitude_of(coefficients[p])];
    previous = p;
  }
  positions[kept] = 0;
  return bits;
}

int dv_count_macroblock_bits(DVEncodeMacroblock& mb) {
  int total = 0;
  for (int b = 0; b < mb.block_count; ++b) {
    DVEncodeBlock& block = mb.blocks[b];
    block.bits = static_cast<uint16_t>(dv_count_block_bits(block.coefficients, block.positions));
    total += block.bits;
  }
  mb.bits = total;
  return total;
}

namespace {

// A code with its sign bit, and its length.
struct SignedCode {
  uint64_t bits;
  unsigned length;
};

inline SignedCode signed_code(int16_t c, unsigned distance) {
  const unsigned a = static_cast<unsigned>(amplitude_of(c));
  return {kFullCodes.words[distance][a] | (dv_coefficient_negative(c) ? 1u : 0u),
          kDVCodeLengths.bits[distance][a]};
}

// A block of its end of block alone (most blocks of flat pictures): header
// and code in one store, the bytes after them cleared as far as the
// writer's two stores and its padding would clear them.
int write_empty_block(uint32_t header, uint8_t* out) {
  constexpr int kBits = kDVBlockHeaderBits + kDVEndOfBlockLength;
  const uint64_t word = __builtin_bswap64(uint64_t{(header << kDVEndOfBlockLength) | kDVEndOfBlockBits} << (64 - kBits));
  std::memcpy(out, &word, sizeof word);
  out[sizeof word] = 0;
  return kBits;
}

}  // namespace

int dv_vlc_encode_block(const DVEncodeBlock& block, uint8_t* out) {
  const uint32_t dc = static_cast<uint32_t>(block.dc) & 0x1FF;
  const uint32_t header = (dc << 3) | (uint32_t{block.mode} << 2) | block.klass;
  if (block.positions[0] == 0) return write_empty_block(header, out);
  DVBitWriter writer(out);
  writer.put(header, kDVBlockHeaderBits);
  unsigned previous = 0;
  const uint8_t* p = block.positions;
  // Two codes a store: the writer's steps, not the look-ups, bound this loop.
  for (; p[0] != 0 && p[1] != 0; p += 2) {
    const unsigned at = p[0], next = p[1];
    const SignedCode first = signed_code(block.coefficients[at], at - previous);
    const SignedCode second = signed_code(block.coefficients[next], next - at);
    const unsigned length = first.length + second.length;
    if (length <= DVBitWriter::kMaxPut) [[likely]] {
      writer.put((first.bits << second.length) | second.bits, static_cast<int>(length));
    } else {  // two escape codes
      writer.put(first.bits, static_cast<int>(first.length));
      writer.put(second.bits, static_cast<int>(second.length));
    }
    previous = next;
  }
  if (p[0] != 0) {
    const SignedCode last = signed_code(block.coefficients[p[0]], p[0] - previous);
    writer.put((last.bits << kDVEndOfBlockLength) | kDVEndOfBlockBits,
               static_cast<int>(last.length) + kDVEndOfBlockLength);
  } else {
    writer.put(kDVEndOfBlockBits, kDVEndOfBlockLength);
  }
  const int bits = writer.bits_from(out);
  writer.flush();
  return bits;
}
