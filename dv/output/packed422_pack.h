// Packing of luma and chroma runs into packed 4:2:2 pixel pairs (Cb Y Cr Y
// or Y Cb Y Cr), clamped to video levels or not. Each packer exists as a
// portable reference and as SSE2 code; both write identical bytes.
//
// A run is 16 pixels (8 pairs) or 8 pixels (4 pairs). Luma comes as two
// halves (usually rows of two side-by-side blocks); chroma as one sample per
// pair, or with `repeat` one sample per two pairs (4:1:1).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// The four packed 4:2:2 outputs. Clamping limits Y to 16..235 and Cb, Cr to
// 16..240 (a saturating add, subtract and add per byte).
template <bool kLumaFirst, bool kClamp>
struct DVPacked422Output {
  static constexpr int kBytesPerPixel = 2;
  static constexpr bool kLumaFirstOrder = kLumaFirst;
  static constexpr bool kClamped = kClamp;
  // Byte offsets of a pair.
  static constexpr int kY0 = kLumaFirst ? 0 : 1;
  static constexpr int kCb = kLumaFirst ? 1 : 0;
  static constexpr int kY1 = kLumaFirst ? 2 : 3;
  static constexpr int kCr = kLumaFirst ? 3 : 2;
  // Black: Y 0, chroma 128 (border lines are not clamped).
  static constexpr uint8_t kBlackPair[4] = {
      kLumaFirst ? uint8_t{0} : uint8_t{128}, kLumaFirst ? uint8_t{128} : uint8_t{0},
      kLumaFirst ? uint8_t{0} : uint8_t{128}, kLumaFirst ? uint8_t{128} : uint8_t{0}};
};

using DVOutputUyvy = DVPacked422Output<false, true>;
using DVOutputUyvyUnclamped = DVPacked422Output<false, false>;
using DVOutputYuy2 = DVPacked422Output<true, true>;
using DVOutputYuy2Unclamped = DVPacked422Output<true, false>;

// Which columns of a run take the dither offset of the 16-bit RGB formats
// (every other format ignores it): odd or even columns, or those with
// column mod 4 = 1 or 2 (the 4:1:1 half-size runs).
enum class DVDither { kOddColumns, kEvenColumns, kMiddleOfFour };

constexpr bool dv_dithered(DVDither dither, int column) {
  switch (dither) {
    case DVDither::kOddColumns:
      return (column & 1) != 0;
    case DVDither::kEvenColumns:
      return (column & 1) == 0;
    default:
      return ((column + 1) & 2) != 0;
  }
}

// 4:1:1 -> 4:2:2 widening of 8 chroma samples: each sample, then the
// rounded-up mean of it and the next (`next` after the last) -> 16 samples.
inline void dv_widen_411_pairs(uint8_t* out, const uint8_t* c, uint8_t next) {
  for (int i = 0; i < 8; ++i) {
    const int right = i < 7 ? c[i + 1] : next;
    out[2 * i] = c[i];
    out[2 * i + 1] = static_cast<uint8_t>((c[i] + right + 1) >> 1);
  }
}

// ---- portable reference --------------------------------------------------------

template <class Format>
struct DVPack422Scalar {
  using FormatType = Format;
  using LinePass = DVPack422Scalar;
  static constexpr int kBytesPerPixel = Format::kBytesPerPixel;
  static constexpr bool kChromaPerPixel411 = false;

  static uint8_t luma(uint8_t v) {
    return Format::kClamped ? static_cast<uint8_t>(std::clamp<int>(v, 16, 235)) : v;
  }
  static uint8_t chroma(uint8_t v) {
    return Format::kClamped ? static_cast<uint8_t>(std::clamp<int>(v, 16, 240)) : v;
  }
  // `pairs` pairs; the first pairs / 2 take their luma from y_left.
  static void run(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                  const uint8_t* cr, int pairs, bool repeat) {
    for (int p = 0; p < pairs; ++p, out += 4) {
      const uint8_t* y = p < pairs / 2 ? y_left + 2 * p : y_right + 2 * (p - pairs / 2);
      const int c = repeat ? p >> 1 : p;
      out[Format::kY0] = luma(y[0]);
      out[Format::kY1] = luma(y[1]);
      out[Format::kCb] = chroma(cb[c]);
      out[Format::kCr] = chroma(cr[c]);
    }
  }
  // 8 + 8 luma, 8 chroma samples -> 32 bytes.
  static void pack16(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                     const uint8_t* cr, DVDither = DVDither::kOddColumns) {
    run(out, y_left, y_right, cb, cr, 8, false);
  }
  // 4 + 4 luma, 4 chroma samples -> 16 bytes.
  static void pack8(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                    const uint8_t* cr, DVDither = DVDither::kOddColumns) {
    run(out, y_left, y_right, cb, cr, 4, false);
  }
  // 16 luma from four runs of 4, 4 chroma samples each over two pairs -> 32 bytes.
  static void pack16_repeat(uint8_t* out, const uint8_t* const y[4], const uint8_t* cb, const uint8_t* cr) {
    uint8_t luma_row[16];
    for (int i = 0; i < 4; ++i) std::memcpy(luma_row + 4 * i, y[i], 4);
    run(out, luma_row, luma_row + 8, cb, cr, 8, true);
  }
  // 4 + 4 luma, 2 chroma samples each over two pairs -> 16 bytes.
  static void pack8_repeat(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                           const uint8_t* cr) {
    run(out, y_left, y_right, cb, cr, 4, true);
  }
  static void widen_411(uint8_t* out, const uint8_t* c, uint8_t next) { dv_widen_411_pairs(out, c, next); }
};

// ---- SSE2 ------------------------------------------------------------------------

// kStreamed: aligned runs go past the cache. The line passes write whole
// rows, each of one worker, in runs that fill whole cache lines: theirs
// always stream, as nobody reads them back. The store kernels' runs are
// half lines: they stream only where the processor does that well.
template <class Format, bool kStreamed = false>
struct DVPack422SSE2 {
  using FormatType = Format;
  using LinePass = DVPack422SSE2<Format, true>;
  static constexpr int kBytesPerPixel = Format::kBytesPerPixel;
  static constexpr bool kChromaPerPixel411 = false;

  static __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  static __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static __m128i clamp(__m128i v) {
    if constexpr (!Format::kClamped) {
      return v;
    } else {
      // Constant rows in the pair's byte order: luma +20 -36 +16, chroma +15 -31 +16.
      const __m128i up = Format::kLumaFirstOrder ? _mm_set1_epi16(0x0F14) : _mm_set1_epi16(0x140F);
      const __m128i down = Format::kLumaFirstOrder ? _mm_set1_epi16(0x1F24) : _mm_set1_epi16(0x241F);
      return _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(v, up), down), _mm_set1_epi8(16));
    }
  }
  // 16 luma bytes, 8 chroma pairs in the low halves of cb and cr -> 32 bytes.
  static void store16(uint8_t* out, __m128i y, __m128i cb, __m128i cr) {
    const __m128i c = _mm_unpacklo_epi8(cb, cr);
    __m128i lo, hi;
    if constexpr (Format::kLumaFirstOrder) {
      lo = _mm_unpacklo_epi8(y, c);
      hi = _mm_unpackhi_epi8(y, c);
    } else {
      lo = _mm_unpacklo_epi8(c, y);
      hi = _mm_unpackhi_epi8(c, y);
    }
    if constexpr (kStreamed) {
      if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), clamp(lo));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), clamp(hi));
        return;
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), clamp(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), clamp(hi));
  }
  // 8 luma bytes and 4 chroma pairs in the low bytes -> 16 bytes.
  static void store8(uint8_t* out, __m128i y, __m128i cb, __m128i cr) {
    const __m128i c = _mm_unpacklo_epi8(cb, cr);
    const __m128i v = Format::kLumaFirstOrder ? _mm_unpacklo_epi8(y, c) : _mm_unpacklo_epi8(c, y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), clamp(v));
  }

  static void pack16(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                     const uint8_t* cr, DVDither = DVDither::kOddColumns) {
    store16(out, _mm_unpacklo_epi64(load8(y_left), load8(y_right)), load8(cb), load8(cr));
  }
  static void pack8(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                    const uint8_t* cr, DVDither = DVDither::kOddColumns) {
    store8(out, _mm_unpacklo_epi32(load4(y_left), load4(y_right)), load4(cb), load4(cr));
  }
  static void pack16_repeat(uint8_t* out, const uint8_t* const y[4], const uint8_t* cb, const uint8_t* cr) {
    const __m128i y01 = _mm_unpacklo_epi32(load4(y[0]), load4(y[1]));
    const __m128i y23 = _mm_unpacklo_epi32(load4(y[2]), load4(y[3]));
    const __m128i b = load4(cb);
    const __m128i r = load4(cr);
    store16(out, _mm_unpacklo_epi64(y01, y23), _mm_unpacklo_epi8(b, b), _mm_unpacklo_epi8(r, r));
  }
  static void pack8_repeat(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                           const uint8_t* cr) {
    const __m128i b = _mm_cvtsi32_si128(cb[0] | cb[1] << 8);
    const __m128i r = _mm_cvtsi32_si128(cr[0] | cr[1] << 8);
    store8(out, _mm_unpacklo_epi32(load4(y_left), load4(y_right)), _mm_unpacklo_epi8(b, b),
           _mm_unpacklo_epi8(r, r));
  }
  static void widen_411(uint8_t* out, const uint8_t* c, uint8_t next) {
    const __m128i v = load8(c);
    // c[1..7], next
    const __m128i shifted = _mm_or_si128(_mm_srli_epi64(v, 8), _mm_slli_epi64(_mm_cvtsi32_si128(next), 56));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_avg_epu8(v, shifted)));
  }
};
