#include "dv/core/vlc_decode.h"

#include <emmintrin.h>

#include <cstring>

#include "dv/core/vlc_tables.h"

namespace {

// Bits [first, first + count) of a block area; areas end on a byte boundary.
struct BitSpan {
  const uint8_t* data;
  int first;
  int count;
};

// Most-significant-first reader over an unfinished block's leftover bits
// followed by a span. It loads only bytes of the span's payload: whole
// eight-byte words inside the span, and for the span's last bytes the word
// that ends with the span (an area ends at least eight bytes into its
// payload).
class BitReader {
 public:
  BitReader(uint32_t leftover, int leftover_count, BitSpan span) : span_(span) {
    append(leftover, leftover_count);
    const int offset = span.first & 7;
    next_ = span.data + (span.first >> 3);
    bytes_left_ = (span.first + span.count + 7) / 8 - (span.first >> 3);
    if (offset != 0 && bytes_left_ > 0) {
      append(*next_++ & (0xFFu >> offset), 8 - offset);
      --bytes_left_;
    }
    leftover_count_ = leftover_count;
  }

  // The window's state as loose values, so that a decoding loop keeps it in
  // registers: the compiler cannot tell the coefficient stores apart from a
  // reader in memory.
  struct Window {
    uint64_t cache;  // unread bits, most significant first
    int cached;
    const uint8_t* next;
    int bytes_left;

    // At least 16 bits in the window after it, unless fewer remain.
    void refill() {
      if (cached >= 16 || bytes_left == 0) return;
      uint64_t v;
      int taken = (64 - cached) >> 3;
      if (bytes_left >= 8) {
        // The bits past the whole bytes taken are the span's next bits,
        // which the following load ORs in again.
        std::memcpy(&v, next, 8);
        v = __builtin_bswap64(v);
      } else {
        std::memcpy(&v, next + bytes_left - 8, 8);
        v = __builtin_bswap64(v) << (8 * (8 - bytes_left));
        taken = taken < bytes_left ? taken : bytes_left;
      }
      cache |= v >> cached;
      next += taken;
      bytes_left -= taken;
      cached += 8 * taken;
    }
    uint32_t peek16() const { return static_cast<uint32_t>(cache >> 48); }
    void skip(int n) {
      cache <<= n;
      cached -= n;
    }
  };

  Window window() const { return {cache_, cached_, next_, bytes_left_}; }
  // Takes back a window after `consumed` bits were read from it.
  void resume(const Window& w, int consumed) {
    cache_ = w.cache;
    cached_ = w.cached;
    next_ = w.next;
    bytes_left_ = w.bytes_left;
    consumed_ += consumed;
  }

  int cached() const { return cached_; }

  // After a block finished: the unread rest, which lies within the span.
  BitSpan rest() const {
    const int used = consumed_ - leftover_count_;
    return {span_.data, span_.first + used, span_.count - used};
  }

  // After a block ran out: its unread bits (fewer than 16, all in the
  // window), right-aligned.
  uint32_t tail_bits() const { return cached_ == 0 ? 0 : static_cast<uint32_t>(cache_ >> (64 - cached_)); }

 private:
  void append(uint32_t bits, int n) {
    if (n == 0) return;
    cache_ |= static_cast<uint64_t>(bits) << (64 - cached_ - n);
    cached_ += n;
  }

  BitSpan span_;
  uint64_t cache_ = 0;  // unread bits, most significant first
  int cached_ = 0;
  const uint8_t* next_ = nullptr;
  int bytes_left_ = 0;
  int consumed_ = 0;
  int leftover_count_ = 0;
};

// Decodes codes into `block` until it ends (position beyond `last`) or the
// next code does not fit in the reader's bits. Returns true when it ended.
// Mostly two codes per look-up (kDVVlcPairs); a code too long for that
// table, or a pair that does not fit in the bits left, goes one code at a
// time through the full tables.
template <int Last>
bool decode_codes(DVBlockWork& block, BitReader& reader) {
  int position = block.position;
  int16_t* const coefficients = block.coefficients;
  const uint8_t* const scan = block.scan;
  BitReader::Window window = reader.window();
  int consumed = 0;
  const auto finish = [&](int length) {
    window.skip(length);
    consumed += length;
    reader.resume(window, consumed);
    block.position = 64;
    block.leftover_count = 0;
    return true;
  };
  for (;;) {
    window.refill();
    const uint32_t next = window.peek16();
    const DVVlcPairEntry pair = kDVVlcPairs[next >> (16 - kDVVlcFastBits)];
    if (pair.first_length != 0 && pair.both_length <= window.cached) [[likely]] {
      position += pair.first_increment;
      if (position > Last) return finish(pair.first_length);
      coefficients[scan[position]] = pair.first_amplitude;
      position += pair.second_increment;
      if (position > Last) return finish(pair.both_length);
      coefficients[scan[position]] = pair.second_amplitude;  // the first again when there is no second
      window.skip(pair.both_length);
      consumed += pair.both_length;
      continue;
    }
    const DVVlcEntry entry = kDVVlcLookup[next >> 8];
    const int length = entry.length;
    const DVRunAmplitude code = kDVRunAmplitude[entry.base + ((next >> (16 - length)) & entry.mask)];
    if (length > window.cached) {  // all remaining bits are in the window
      reader.resume(window, consumed);
      block.position = static_cast<uint8_t>(position);
      block.leftover_count = static_cast<uint8_t>(reader.cached());
      block.leftover_bits = reader.tail_bits();
      return false;
    }
    position += code.increment;
    if (position > Last) return finish(length);
    coefficients[scan[position]] = code.amplitude;
    window.skip(length);
    consumed += length;
  }
}

// Continues `block` with its leftover bits followed by `spare`; `spare`
// becomes what the block did not use. Returns true when the block ended.
template <int Last>
bool continue_block(DVBlockWork& block, BitSpan& spare) {
  BitReader reader(block.leftover_bits, block.leftover_count, spare);
  if (decode_codes<Last>(block, reader)) {
    spare = reader.rest();
    return true;
  }
  spare.count = 0;  // taken into the block's leftover
  return false;
}

// Unfinished blocks waiting for bits and the finished blocks' unread bits.
template <int N>
struct PassLists {
  DVBlockWork* pending[N];
  BitSpan spare[N];
  int pending_count = 0;
  int spare_count = 0;
};

// Gives every spare span, in order, to the pending blocks, in order. Spare
// bits that find no pending block go to `unused` when given.
template <int Last, int N, int M>
int distribute(PassLists<N>& lists, PassLists<M>* unused) {
  int first = 0;
  for (int s = 0; s < lists.spare_count; ++s) {
    BitSpan spare = lists.spare[s];
    while (first < lists.pending_count && spare.count > 0) {
      if (continue_block<Last>(*lists.pending[first], spare)) ++first;
    }
    if (spare.count > 0 && unused) unused->spare[unused->spare_count++] = spare;
  }
  return first;
}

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

template <int Last, bool HD>
void first_pass_block(DVBlockWork& block, const uint8_t* area, int bytes, PassLists<8>& lists) {
  clear_coefficients(block.coefficients);
  const int header = (area[0] << 8) | area[1];
  const int dc = (header >> 7) - ((header & 0x8000) ? 512 : 0);
  block.coefficients[0] = static_cast<int16_t>(dc * 8);
  block.dct_mode = (header >> 6) & 1;
  block.klass = (header >> 4) & 3;
  block.scan = (!HD && block.dct_mode) ? kDVScan248 : kDVScan88;
  block.position = 0;
  BitReader reader(0, 0, BitSpan{area, 12, bytes * 8 - 12});
  if (!decode_codes<Last>(block, reader)) {
    lists.pending[lists.pending_count++] = &block;
  } else if (const BitSpan rest = reader.rest(); rest.count > 0) {
    lists.spare[lists.spare_count++] = rest;
  }
}

template <int Last, bool HD, bool ThreePass>
void decode_segment(DVMacroblockWork* segment) {
  constexpr int kBlocks = HD ? kDVBlocksHD : kDVBlocksSD;
  PassLists<kDVSegmentMacroblocks * kDVBlocksHD> segment_lists;
  bool carry = true;
  for (int m = 0; m < kDVSegmentMacroblocks; ++m) {
    DVMacroblockWork& mb = segment[m];
    if (mb.sta & kDVStaDamaged) continue;
    PassLists<kDVBlocksHD> lists;
    const uint8_t* area = mb.areas;
    for (int i = 0; i < kBlocks; ++i) {
      const int bytes = dv_block_area_bytes(kBlocks, i);
      first_pass_block<Last, HD>(mb.blocks[i], area, bytes, lists);
      area += bytes;
    }
    if constexpr (ThreePass) {
      const int finished = distribute<Last>(lists, &segment_lists);
      if (mb.sta & kDVStaNoCarry) carry = false;
      for (int i = finished; carry && i < lists.pending_count; ++i) {
        segment_lists.pending[segment_lists.pending_count++] = lists.pending[i];
      }
    }
  }
  if constexpr (ThreePass) distribute<Last, 40, 40>(segment_lists, nullptr);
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
