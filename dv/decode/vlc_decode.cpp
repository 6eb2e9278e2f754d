#include "dv/decode/vlc_decode.h"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <new>

#include "dv/core/vlc_tables.h"

namespace {

// Scan tables that go on past position 63. A look-up decodes up to two codes
// and the loop stores both before it looks for the block's end, so positions
// reach 63 + 2 x 64; those stores land on coefficient 0 (no code before the
// end reaches it), which gets its DC back when the block ends. Positions past
// `Last` stop a reduced decode the same way.
constexpr int kScanPositions = 64 + 2 * 64;
using ExtendedScan = std::array<uint8_t, kScanPositions>;

template <int Last>
constexpr ExtendedScan extend_scan(const uint8_t (&scan)[64]) {
  ExtendedScan extended{};
  for (int p = 0; p <= Last; ++p) extended[p] = scan[p];
  return extended;
}
template <int Last>
constexpr ExtendedScan kScan88 = extend_scan<Last>(kDVScan88);
template <int Last>
constexpr ExtendedScan kScan248 = extend_scan<Last>(kDVScan248);

// A macroblock's block areas copied with eight zero bytes after them, so
// that the bit window refills with one unconditional eight-byte load.
constexpr int kAreaBytes = kDVVideoPayloadBytes - 1;
struct AreaCopy {
  alignas(16) uint8_t bytes[kAreaBytes + 8];

  explicit AreaCopy(const uint8_t* areas) {
    std::memcpy(bytes, areas, kAreaBytes);
    std::memset(bytes + kAreaBytes, 0, 8);
  }
};

// Bits [first, first + count) of a block area copy; spans end on a byte
// boundary.
struct BitSpan {
  const uint8_t* data;
  int first;
  int count;
};

// The unread bits of a span, most significant first, after an unfinished
// block's leftover bits. A decoding loop keeps it in registers.
struct Window {
  uint64_t cache;  // unread bits; below them the bytes from `next` on, or zeros
  int cached;      // unread bits in cache
  const uint8_t* next;  // first byte of the span not in cache
  int bytes_left;       // bytes of the span from `next` on

  // The span must not be empty. Without branches: where a block continues,
  // the leftover count and the span's first bit are as good as random.
  static Window open(uint32_t leftover, int leftover_count, BitSpan span) {
    const int offset = span.first & 7;
    const uint8_t* const first = span.data + (span.first >> 3);
    Window w;
    // The leftover (fewer than 16 bits) on top, then the rest of the first byte.
    w.cache = ((uint64_t{leftover} << 48) << (16 - leftover_count)) |
              (uint64_t{static_cast<uint8_t>(*first & (0xFFu >> offset))} << (56 - leftover_count + offset));
    w.cached = leftover_count + 8 - offset;
    w.next = first + 1;
    w.bytes_left = (span.first + span.count) / 8 - (span.first >> 3) - 1;
    return w;
  }

  // At least 56 bits in the window after it, unless fewer remain. Bits
  // beyond `cached` are the span's next bytes (or those after it, which no
  // code may use), so loading them again is harmless.
  void refill() {
    uint64_t v;
    std::memcpy(&v, next, 8);
    cache |= __builtin_bswap64(v) >> cached;
    int taken = (63 - cached) >> 3;
    taken = taken < bytes_left ? taken : bytes_left;
    next += taken;
    bytes_left -= taken;
    cached += 8 * taken;
  }
  void skip(int n) {
    cache <<= n;
    cached -= n;
  }
  // After a block ended: the unread rest of the span.
  BitSpan rest(const uint8_t* data) const {
    const int first = 8 * static_cast<int>(next - data) - cached;
    return {data, first, 8 * static_cast<int>(next + bytes_left - data) - first};
  }
};

// How a block's decoding stands after a look-up.
enum class Progress { kGoing, kEnded, kOutOfBits };

// One block decoding from a window: the state a decoding loop keeps in
// registers. Each step decodes mostly two codes per look-up (kDVVlcPairs);
// where the pair does not fit in the bits left, its first code goes alone
// (the entry has it, so no further look-up waits), and a code too long for
// that table goes through the full tables. A block stops when
// it ends (position beyond `Last`) or when the next code does not fit in the
// window; it then keeps the window's bits (fewer than 16) as its leftover.
//
// The next look-up's index comes from the window shifted past the codes,
// before the refill: after a refill the window holds at least 56 bits
// unless the span has no more bytes, so the refill never reaches the top
// kDVVlcFastBits bits, and a look-up waits only on the one before it.
template <int Last>
class BlockDecoder {
 public:
  [[gnu::always_inline]] BlockDecoder(DVBlockWork& block, const Window& w)
      : block_(block),
        coefficients_(block.coefficients),
        scan_(block.scan),
        w_(w),
        position_(block.position),
        dc_(block.coefficients[0]) {
    w_.refill();
    index_ = static_cast<uint32_t>(w_.cache >> kIndexShift);
  }

  [[gnu::always_inline]] Progress step() {
    const DVVlcPairEntry& pair = kDVVlcPairs[index_];
    if (pair.both_length <= w_.cached) [[likely]] {
      const int first = position_ + pair.first_increment;
      const int second = first + pair.second_increment;
      coefficients_[scan_[first]] = pair.first_amplitude;
      coefficients_[scan_[second]] = pair.second_amplitude;  // the first again when there is no second
      if (second > Last) [[unlikely]] {
        w_.skip(first > Last ? pair.first_length : pair.both_length);
        return Progress::kEnded;
      }
      position_ = second;
      w_.skip(pair.both_length);
      index_ = static_cast<uint32_t>(w_.cache >> kIndexShift);
      w_.refill();
      return Progress::kGoing;
    }
    if (pair.first_length != 0) {
      // Near the span's end: only the first of a pair fits, or nothing.
      if (pair.first_length > w_.cached) return Progress::kOutOfBits;
      return take_one(pair.first_length, pair.first_increment, pair.first_amplitude);
    }
    const uint32_t next = static_cast<uint32_t>(w_.cache >> 48);
    const DVVlcEntry entry = kDVVlcLookup[next >> 8];
    const int length = entry.length;
    if (length > w_.cached) return Progress::kOutOfBits;  // all remaining bits are in the window
    const DVRunAmplitude code = kDVRunAmplitude[entry.base + ((next >> (16 - length)) & entry.mask)];
    return take_one(length, code.increment, code.amplitude);
  }

  // Keeps the block's state once a step stopped it; true when it ended.
  [[gnu::always_inline]] bool finish(Progress progress) {
    if (progress == Progress::kEnded) {
      coefficients_[0] = dc_;  // stores past the end landed there
      block_.position = 64;
      block_.leftover_count = 0;
      return true;
    }
    block_.position = static_cast<uint8_t>(position_);
    block_.leftover_count = static_cast<uint8_t>(w_.cached);
    block_.leftover_bits = w_.cached == 0 ? 0 : static_cast<uint32_t>(w_.cache >> (64 - w_.cached));
    return false;
  }

  const Window& window() const { return w_; }

 private:
  [[gnu::always_inline]] Progress take_one(int length, int increment, int16_t amplitude) {
    position_ += increment;
    coefficients_[scan_[position_]] = amplitude;
    w_.skip(length);
    if (position_ > Last) return Progress::kEnded;
    w_.refill();
    index_ = static_cast<uint32_t>(w_.cache >> kIndexShift);
    return Progress::kGoing;
  }

  static constexpr int kIndexShift = 64 - kDVVlcFastBits;

  DVBlockWork& block_;
  int16_t* const coefficients_;
  const uint8_t* const scan_;
  Window w_;
  int position_;
  uint32_t index_;
  const int16_t dc_;
};

// Decodes `block` from `w` until it stops; true when it ended.
template <int Last>
bool decode_codes(DVBlockWork& block, Window& w) {
  BlockDecoder<Last> d(block, w);
  Progress progress;
  do progress = d.step();
  while (progress == Progress::kGoing);
  w = d.window();
  return d.finish(progress);
}

// Two blocks decoding in their own spans, a look-up of each in turn, so that
// their chains of dependent look-ups overlap; the one still going when the
// other stops goes on alone.
template <int Last>
[[gnu::always_inline]] inline void decode_codes_together(BlockDecoder<Last>& a, BlockDecoder<Last>& b,
                                                         bool (&ended)[2]) {
  Progress pa, pb;
  do {
    pa = a.step();
    pb = b.step();
  } while (pa == Progress::kGoing && pb == Progress::kGoing);
  while (pa == Progress::kGoing) pa = a.step();
  while (pb == Progress::kGoing) pb = b.step();
  ended[0] = a.finish(pa);
  ended[1] = b.finish(pb);
}

// Continues `block` with its leftover bits followed by `spare`; `spare`
// becomes what the block did not use. Returns true when the block ended.
template <int Last>
bool continue_block(DVBlockWork& block, BitSpan& spare) {
  Window w = Window::open(block.leftover_bits, block.leftover_count, spare);
  if (decode_codes<Last>(block, w)) {
    spare = w.rest(spare.data);
    return true;
  }
  spare.count = 0;  // taken into the block's leftover
  return false;
}

// Continues the pending blocks, in order, through `spare` until it runs
// out; returns how many ended. `spare` becomes what they did not use.
template <int Last>
int continue_blocks(DVBlockWork* const* pending, int count, BitSpan& spare) {
  int ended = 0;
  while (ended < count && spare.count > 0 && continue_block<Last>(*pending[ended], spare)) ++ended;
  return ended;
}

// Unfinished blocks waiting for bits and the finished blocks' unread bits.
template <int N>
struct PassLists {
  DVBlockWork* pending[N];
  BitSpan spare[N];
  int pending_count = 0;
  int spare_count = 0;
};

// Spare spans joined into one run of bits, so that a block continues across
// them in one go (spare spans are often a few bits each). The run ends on a
// byte boundary, as a window's spans must, and eight readable bytes follow.
template <int Bytes>
class SpareRun {
 public:
  // Spans must have eight readable bytes after their end.
  template <int N>
  BitSpan join(const BitSpan (&spans)[N], int count) {
    int total = 0;
    for (int s = 0; s < count; ++s) total += spans[s].count;
    const int first = -total & 7;
    // The bits not yet in a whole byte stay in a register rather than being
    // read back from the last store.
    Output out{bytes_, 0, first};
    for (int s = 0; s < count; ++s) append(spans[s], out);  // ends on a byte boundary: nothing left over
    std::memset(bytes_ + (first + total) / 8, 0, 8);
    return {bytes_, first, total};
  }

 private:
  struct Output {
    uint8_t* next;  // byte of the first bit not yet stored
    uint64_t bits;  // those bits, most significant first, zeros below
    int count;      // fewer than 8

    // Stores n <= 56 bits, at the top of v with zeros below, after them.
    void put(uint64_t v, int n) {
      const uint64_t all = bits | (v >> count);
      const int total = count + n;
      const uint64_t out = __builtin_bswap64(all);
      std::memcpy(next, &out, 8);
      const int whole = total >> 3;
      next += whole;
      bits = all << (8 * whole);
      count = total & 7;
    }
  };

  static void append(BitSpan span, Output& out) {
    while (span.count > 0) {
      const int n = span.count < 56 ? span.count : 56;
      uint64_t v;
      std::memcpy(&v, span.data + (span.first >> 3), 8);
      out.put((__builtin_bswap64(v) << (span.first & 7)) & (~uint64_t{0} << (64 - n)), n);
      span.first += n;
      span.count -= n;
    }
  }

  alignas(16) uint8_t bytes_[Bytes + 1 + 8];
};

// Eight 16-byte stores. A memset of the block compiles to a string store,
// whose start-up costs several times the clearing.
inline void clear_coefficients(int16_t* coefficients) {
  const __m128i zero = _mm_setzero_si128();
  auto* out = reinterpret_cast<__m128i*>(coefficients);
  _mm_storeu_si128(out + 0, zero);
  _mm_storeu_si128(out + 1, zero);
  _mm_storeu_si128(out + 2, zero);
  _mm_storeu_si128(out + 3, zero);
  _mm_storeu_si128(out + 4, zero);
  _mm_storeu_si128(out + 5, zero);
  _mm_storeu_si128(out + 6, zero);
  _mm_storeu_si128(out + 7, zero);
}

// Reads a block area's header into its work record and clears its
// coefficients; returns the span of its codes.
template <int Last, bool HD>
BitSpan start_block(DVBlockWork& block, const uint8_t* area, int bytes) {
  clear_coefficients(block.coefficients);
  const int header = (area[0] << 8) | area[1];
  const int dc = (header >> 7) - ((header & 0x8000) ? 512 : 0);
  block.coefficients[0] = static_cast<int16_t>(dc * 8);
  block.dct_mode = (header >> 6) & 1;
  block.klass = (header >> 4) & 3;
  block.scan = (!HD && block.dct_mode) ? kScan248<Last>.data() : kScan88<Last>.data();
  block.position = 0;
  return BitSpan{area, 12, bytes * 8 - 12};
}

// The first pass over a macroblock's areas (copied): each block decodes in
// its own area, two blocks side by side.
template <int Last, bool HD>
void first_pass(DVMacroblockWork& mb, const uint8_t* area, PassLists<kDVBlocksHD>& lists) {
  constexpr int kBlocks = HD ? kDVBlocksHD : kDVBlocksSD;
  for (int i = 0; i < kBlocks; i += 2) {
    const int bytes[2] = {dv_block_area_bytes(kBlocks, i), dv_block_area_bytes(kBlocks, i + 1)};
    const uint8_t* const areas[2] = {area, area + bytes[0]};
    BlockDecoder<Last> a(mb.blocks[i],
                         Window::open(0, 0, start_block<Last, HD>(mb.blocks[i], areas[0], bytes[0])));
    BlockDecoder<Last> b(mb.blocks[i + 1],
                         Window::open(0, 0, start_block<Last, HD>(mb.blocks[i + 1], areas[1], bytes[1])));
    bool ended[2];
    decode_codes_together(a, b, ended);
    const Window* const windows[2] = {&a.window(), &b.window()};
    for (int k = 0; k < 2; ++k) {
      if (!ended[k]) {
        lists.pending[lists.pending_count++] = &mb.blocks[i + k];
      } else if (const BitSpan rest = windows[k]->rest(areas[k]); rest.count > 0) {
        lists.spare[lists.spare_count++] = rest;
      }
    }
    area += bytes[0] + bytes[1];
  }
}

template <int Last, bool HD, bool ThreePass>
void decode_segment(DVMacroblockWork* segment) {
  // Spans point into the copies and runs until the last pass.
  alignas(AreaCopy) uint8_t copies[kDVSegmentMacroblocks][sizeof(AreaCopy)];
  SpareRun<kAreaBytes> macroblock_runs[kDVSegmentMacroblocks];
  PassLists<kDVSegmentMacroblocks * kDVBlocksHD> segment_lists;
  bool carry = true;
  for (int m = 0; m < kDVSegmentMacroblocks; ++m) {
    DVMacroblockWork& mb = segment[m];
    if (mb.sta & kDVStaDamaged) continue;
    const AreaCopy* copy = new (copies[m]) AreaCopy(mb.areas);
    PassLists<kDVBlocksHD> lists;
    first_pass<Last, HD>(mb, copy->bytes, lists);
    if constexpr (ThreePass) {
      // Second pass: the macroblock's spare bits continue its unfinished
      // blocks; what they leave, or all of them, waits for the third.
      int finished = 0;
      if (lists.pending_count > 0 && lists.spare_count > 0) {
        BitSpan spare = macroblock_runs[m].join(lists.spare, lists.spare_count);
        finished = continue_blocks<Last>(lists.pending, lists.pending_count, spare);
        if (spare.count > 0) segment_lists.spare[segment_lists.spare_count++] = spare;
      } else {
        for (int s = 0; s < lists.spare_count; ++s) segment_lists.spare[segment_lists.spare_count++] = lists.spare[s];
      }
      if (mb.sta & kDVStaNoCarry) carry = false;
      for (int i = finished; carry && i < lists.pending_count; ++i) {
        segment_lists.pending[segment_lists.pending_count++] = lists.pending[i];
      }
    }
  }
  if constexpr (ThreePass) {
    if (segment_lists.pending_count == 0 || segment_lists.spare_count == 0) return;
    SpareRun<kDVSegmentMacroblocks * kAreaBytes> segment_run;
    BitSpan spare = segment_run.join(segment_lists.spare, segment_lists.spare_count);
    continue_blocks<Last>(segment_lists.pending, segment_lists.pending_count, spare);
  }
}

}  // namespace

void dv_vlc_decode_sd(DVMacroblockWork* segment) { decode_segment<63, false, true>(segment); }
void dv_vlc_decode_sd_single_pass(DVMacroblockWork* segment) {
  decode_segment<63, false, false>(segment);
}
void dv_vlc_decode_sd_reduced(DVMacroblockWork* segment) {
  decode_segment<kDVReducedLastPosition, false, false>(segment);
}
void dv_vlc_decode_hd(DVMacroblockWork* segment) { decode_segment<63, true, true>(segment); }
void dv_vlc_decode_hd_reduced(DVMacroblockWork* segment) {
  decode_segment<kDVReducedLastPosition, true, false>(segment);
}
