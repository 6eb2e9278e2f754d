// SSE2 row readers: one 16-pixel macroblock row of a source format converted
// eight 16-bit lanes at a time. Bit-identical to DVRowsScalar (the tests
// compare them on random pictures): the same high-half products, rounding
// terms and saturating packs, with 16-bit wrap-around where the scalar rules
// say so.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "dv/input/source_formats.h"

namespace dv_sse2 {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i words(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Eight 16-bit lanes to eight bytes, saturating, stored at out.
inline void store_bytes8(__m128i v, uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

// Sixteen luma lanes (pixels 0-7, 8-15) to two rows of eight bytes.
inline void store_luma16(__m128i lo, __m128i hi, uint8_t* left, uint8_t* right) {
  const __m128i bytes = _mm_packus_epi16(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left), bytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(right), _mm_srli_si128(bytes, 8));
}

// Luma of the even and of the odd pixels, interleaved back into picture order.
inline void store_luma_even_odd(__m128i even, __m128i odd, uint8_t* left, uint8_t* right) {
  const __m128i bytes = _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left), bytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(right), _mm_srli_si128(bytes, 8));
}

// Sixteen four-byte pixels, split into the even and the odd pixels of the
// row, each as four channels (byte 0..3 of the pixel) of eight 16-bit lanes.
struct SplitPixels {
  __m128i even[4];
  __m128i odd[4];
};

inline __m128i channel(__m128i lo, __m128i hi, int byte) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8 * byte), mask),
                         _mm_and_si128(_mm_srli_epi32(hi, 8 * byte), mask));
}

// Sixteen pixels given as four registers of four 32-bit pixels.
inline SplitPixels split_pixels(const __m128i quads[4]) {
  // [p0 p2 p1 p3] and so on, then the even and odd halves side by side.
  const __m128i a = _mm_shuffle_epi32(quads[0], _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b = _mm_shuffle_epi32(quads[1], _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i c = _mm_shuffle_epi32(quads[2], _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i d = _mm_shuffle_epi32(quads[3], _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i even_lo = _mm_unpacklo_epi64(a, b), odd_lo = _mm_unpackhi_epi64(a, b);
  const __m128i even_hi = _mm_unpacklo_epi64(c, d), odd_hi = _mm_unpackhi_epi64(c, d);
  SplitPixels s;
  for (int k = 0; k < 4; ++k) {
    s.even[k] = channel(even_lo, even_hi, k);
    s.odd[k] = channel(odd_lo, odd_hi, k);
  }
  return s;
}

inline SplitPixels split_pixels32(const uint8_t* p) {
  const __m128i quads[4] = {load(p), load(p + 16), load(p + 32), load(p + 48)};
  return split_pixels(quads);
}

// Four 3-byte pixels at the start of v widened to 32 bits; byte 3 of each is
// the next pixel's first byte, which no 24-bit format reads.
inline __m128i widen_rgb24(__m128i v) {
  const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  return _mm_unpacklo_epi64(p01, p23);
}

// Sixteen 3-byte pixels (48 bytes, read no further).
inline SplitPixels split_pixels24(const uint8_t* p) {
  const __m128i quads[4] = {widen_rgb24(load(p)), widen_rgb24(load(p + 12)),
                            widen_rgb24(load(p + 24)), widen_rgb24(_mm_srli_si128(load(p + 32), 4))};
  return split_pixels(quads);
}

// floor((a * (v - black) + k) / 256) in 16-bit lanes, as dv_composite.
inline __m128i composite(__m128i a, __m128i v, int black, int k) {
  const __m128i product = _mm_mullo_epi16(a, _mm_sub_epi16(v, words(black)));
  return _mm_srli_epi16(_mm_add_epi16(product, words(k)), 8);
}

}  // namespace dv_sse2

template <class Format>
struct DVRowsSSE2;

// --- packed 4:2:2 ------------------------------------------------------------

template <int kY0, int kCb, int kY1, int kCr, bool kClamp>
struct DVRowsSSE2<DVPacked422Format<kY0, kCb, kY1, kCr, kClamp>> {
  static constexpr int kBytesPerPixel = 2;
  static constexpr bool kLumaEven = kY0 == 0;
  struct Row {
    __m128i luma_lo, luma_hi;  // pixels 0-7, 8-15
    __m128i cb, cr;            // eight pairs
  };

  static __m128i clamp(__m128i v) {
    using dv_sse2::words;
    // Luma bytes: +20, -36, +16 gives 16..235; chroma: +15, -31, +16 gives 16..240.
    const __m128i add = kLumaEven ? words(15 << 8 | 20) : words(20 << 8 | 15);
    const __m128i sub = kLumaEven ? words(31 << 8 | 36) : words(36 << 8 | 31);
    v = _mm_subs_epu8(_mm_adds_epu8(v, add), sub);
    return _mm_add_epi8(v, _mm_set1_epi8(16));
  }

  static void read(const uint8_t* p, Row& row) {
    __m128i lo = dv_sse2::load(p), hi = dv_sse2::load(p + 16);
    if constexpr (kClamp) {
      lo = clamp(lo);
      hi = clamp(hi);
    }
    const __m128i low_bytes = _mm_set1_epi16(0xFF);
    const __m128i luma_lo = kLumaEven ? _mm_and_si128(lo, low_bytes) : _mm_srli_epi16(lo, 8);
    const __m128i luma_hi = kLumaEven ? _mm_and_si128(hi, low_bytes) : _mm_srli_epi16(hi, 8);
    const __m128i chroma_lo = kLumaEven ? _mm_srli_epi16(lo, 8) : _mm_and_si128(lo, low_bytes);
    const __m128i chroma_hi = kLumaEven ? _mm_srli_epi16(hi, 8) : _mm_and_si128(hi, low_bytes);
    // Chroma lanes alternate Cb, Cr.
    const __m128i low_words = _mm_set1_epi32(0xFFFF);
    row.luma_lo = luma_lo;
    row.luma_hi = luma_hi;
    row.cb = _mm_packs_epi32(_mm_and_si128(chroma_lo, low_words), _mm_and_si128(chroma_hi, low_words));
    row.cr = _mm_packs_epi32(_mm_srli_epi32(chroma_lo, 16), _mm_srli_epi32(chroma_hi, 16));
  }
  static void luma(const Row& row, uint8_t* left, uint8_t* right) {
    dv_sse2::store_luma16(row.luma_lo, row.luma_hi, left, right);
  }
  static void pair_chroma(const Row& row, uint8_t* cb, uint8_t* cr) {
    dv_sse2::store_bytes8(row.cb, cb);
    dv_sse2::store_bytes8(row.cr, cr);
  }
  static void field_pair_chroma(const Row& a, const Row& b, uint8_t* cb, uint8_t* cr) {
    dv_sse2::store_bytes8(_mm_srli_epi16(_mm_add_epi16(a.cb, b.cb), 1), cb);
    dv_sse2::store_bytes8(_mm_srli_epi16(_mm_add_epi16(a.cr, b.cr), 1), cr);
  }
};

// --- VUYA --------------------------------------------------------------------

template <bool kOverBlack>
struct DVRowsSSE2<DVVuyaFormat<kOverBlack>> {
  static constexpr int kBytesPerPixel = 4;
  struct Row {
    __m128i luma_even, luma_odd;
    __m128i cb_sum, cr_sum;  // of each pair
  };

  // Sixteen pixels as Cr, Cb, Y' channels of the even and odd pixels,
  // composited where the variant asks for it.
  static dv_sse2::SplitPixels split(const uint8_t* p) {
    dv_sse2::SplitPixels s = dv_sse2::split_pixels32(p);
    if constexpr (kOverBlack) {
      for (__m128i* px : {s.even, s.odd}) {
        px[0] = dv_sse2::composite(px[3], px[0], 128, 32896);
        px[1] = dv_sse2::composite(px[3], px[1], 128, 32896);
        px[2] = dv_sse2::composite(px[3], px[2], 16, 4336);
      }
    }
    return s;
  }

  static void read(const uint8_t* p, Row& row) {
    const dv_sse2::SplitPixels s = split(p);
    row.luma_even = s.even[2];
    row.luma_odd = s.odd[2];
    row.cb_sum = _mm_add_epi16(s.even[1], s.odd[1]);
    row.cr_sum = _mm_add_epi16(s.even[0], s.odd[0]);
  }
  static void luma(const Row& row, uint8_t* left, uint8_t* right) {
    dv_sse2::store_luma_even_odd(row.luma_even, row.luma_odd, left, right);
  }
  static void pair_chroma(const Row& row, uint8_t* cb, uint8_t* cr) {
    dv_sse2::store_bytes8(_mm_srli_epi16(row.cb_sum, 1), cb);
    dv_sse2::store_bytes8(_mm_srli_epi16(row.cr_sum, 1), cr);
  }
  static void field_pair_chroma(const Row& a, const Row& b, uint8_t* cb, uint8_t* cr) {
    const __m128i two = dv_sse2::words(2);
    dv_sse2::store_bytes8(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a.cb_sum, b.cb_sum), two), 2), cb);
    dv_sse2::store_bytes8(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a.cr_sum, b.cr_sum), two), 2), cr);
  }
};

// --- RGB ---------------------------------------------------------------------

template <int kBytes, bool kStudio, DVAlpha kAlpha>
struct DVRowsSSE2<DVRGBFormat<kBytes, kStudio, kAlpha>> {
  static constexpr int kBytesPerPixel = kBytes;
  struct Row {
    __m128i luma_even, luma_odd;
    __m128i b_sum, r_sum, s_sum;  // bytes and luma sums of each pair
  };

  // B, G, R lanes of eight pixels to the luma sum S.
  static __m128i luma_sum(const __m128i* px) {
    using dv_sse2::words;
    const __m128i g = _mm_mulhi_epi16(_mm_slli_epi16(px[1], 7), words(kDVRGBCoefficientsFull[kDVCoeffGreen]));
    const __m128i r = _mm_mulhi_epi16(_mm_slli_epi16(px[2], 6), words(kDVRGBCoefficientsFull[kDVCoeffRed]));
    const __m128i b = _mm_mulhi_epi16(_mm_slli_epi16(px[0], 6), words(kDVRGBCoefficientsFull[kDVCoeffBlue]));
    return _mm_add_epi16(_mm_add_epi16(g, r), b);
  }
  static __m128i luma_of_sum(__m128i s) {
    using dv_sse2::words;
    if constexpr (kStudio) {
      return _mm_srli_epi16(_mm_add_epi16(s, words(kDVRGBCoefficientsStudio[kDVCoeffLumaRound])), 6);
    } else {
      const __m128i scaled = _mm_mulhi_epi16(s, words(kDVRGBCoefficientsFull[kDVCoeffLumaScale]));
      return _mm_srli_epi16(_mm_add_epi16(scaled, words(kDVRGBCoefficientsFull[kDVCoeffLumaRound])), 5);
    }
  }

  // Sixteen pixels as B, G, R channels of the even and odd pixels,
  // composited where the variant asks for it.
  static dv_sse2::SplitPixels split(const uint8_t* p) {
    dv_sse2::SplitPixels s = kBytes == 4 ? dv_sse2::split_pixels32(p) : dv_sse2::split_pixels24(p);
    if constexpr (kAlpha == DVAlpha::kOverBlack) {
      const int black = kStudio ? 16 : 0;
      const int k = kStudio ? 4336 : 256;
      for (__m128i* px : {s.even, s.odd}) {
        for (int c = 0; c < 3; ++c) px[c] = dv_sse2::composite(px[3], px[c], black, k);
      }
    }
    return s;
  }

  static void read(const uint8_t* p, Row& row) {
    const dv_sse2::SplitPixels s = split(p);
    const __m128i s_even = luma_sum(s.even), s_odd = luma_sum(s.odd);
    row.luma_even = luma_of_sum(s_even);
    row.luma_odd = luma_of_sum(s_odd);
    row.b_sum = _mm_add_epi16(s.even[0], s.odd[0]);
    row.r_sum = _mm_add_epi16(s.even[2], s.odd[2]);
    row.s_sum = _mm_add_epi16(s_even, s_odd);
  }
  static void luma(const Row& row, uint8_t* left, uint8_t* right) {
    dv_sse2::store_luma_even_odd(row.luma_even, row.luma_odd, left, right);
  }
  static void pair_chroma(const Row& row, uint8_t* cb, uint8_t* cr) {
    scale(sum_difference(row.b_sum, row.s_sum), sum_difference(row.r_sum, row.s_sum), cb, cr);
  }
  static void field_pair_chroma(const Row& a, const Row& b, uint8_t* cb, uint8_t* cr) {
    const __m128i half_s = _mm_srli_epi16(b.s_sum, 1);
    const __m128i tb = _mm_add_epi16(_mm_srai_epi16(sum_difference(a.b_sum, a.s_sum), 1),
                                     _mm_sub_epi16(_mm_slli_epi16(b.b_sum, 5), half_s));
    const __m128i tr = _mm_add_epi16(_mm_srai_epi16(sum_difference(a.r_sum, a.s_sum), 1),
                                     _mm_sub_epi16(_mm_slli_epi16(b.r_sum, 5), half_s));
    scale(tb, tr, cb, cr);
  }

 private:
  static __m128i sum_difference(__m128i byte_sum, __m128i s_sum) {
    return _mm_sub_epi16(_mm_slli_epi16(byte_sum, 6), s_sum);
  }
  static void scale(__m128i db, __m128i dr, uint8_t* cb, uint8_t* cr) {
    using dv_sse2::words;
    const DVRGBCoefficients& k = kDVRGBCoefficientsOf<kStudio>;
    const __m128i round = words(2 * k[kDVCoeffChromaRound]);
    dv_sse2::store_bytes8(
        _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(db, words(k[kDVCoeffCbScale])), round), 6), cb);
    dv_sse2::store_bytes8(
        _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dr, words(k[kDVCoeffCrScale])), round), 6), cr);
  }
};
