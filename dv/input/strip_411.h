// 4:1:1 frame preparation and strip fetch (25 Mb/s, 625/50 and 525/60).
//
// prepare_frame converts the whole source once, on the calling thread, into
// a work buffer in macroblock order: strips of 8 lines, each cut into 23
// slots of 32 pixels, every slot row holding 32 luma bytes, 8 Cb and 8 Cr.
// Chroma is filtered and decimated horizontally to one sample per four
// pixels on every line. The workers' fetch then copies one slot, or builds
// the 16 x 16 right-edge macroblock from slot 22 of two strips.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dv/core/converters.h"
#include "dv/core/strip_layout.h"
#include "dv/input/sd_fetch.h"
#include "dv/input/source_rows_sse2.h"

// --- strip buffer layout -----------------------------------------------------

// Allocated beyond the strips: the margin in front of the aligned start, the
// alignment slack and room past the last strip.
inline constexpr size_t kDVStripBufferExtra = 784;
inline constexpr size_t kDVStripBufferMargin = 384;
inline constexpr uint32_t kDV411LineWidth = 720;
// How many lines ahead the preparation prefetches its source.
inline constexpr uint32_t kDVPrefetchLines = 2;

inline size_t dv_strip_buffer_bytes(uint32_t height) {
  return static_cast<size_t>(height / kDVStripLines) * kDVStripBytes + kDVStripBufferExtra;
}

// Row r of slot k of strip s.
inline uint8_t* dv_strip_row(uint8_t* aligned, uint32_t strip, uint32_t slot, uint32_t row) {
  return aligned + static_cast<size_t>(strip) * kDVStripBytes + slot * kDVSlotBytes + row * kDVSlotRowBytes;
}

// --- chroma decimation -------------------------------------------------------

// One decimated chroma sample per four pixels, 23 slots x 8 samples a line
// (184; the last four lie past the picture and are never fetched).
inline constexpr int kDVDecimatedPerLine = kDVStripSlots * 8;
inline constexpr int kDVDecimatedInPicture = kDV411LineWidth / 4;  // 180

// The decimators give one sample with at() (the reference) and the eight
// samples of a slot, m0 .. m0 + 7, with decimate8() in 16-bit lanes. kLastRead
// is the last staging index decimate8 reads for the last slot of a line.

// 4:4:4 staging (a sample per pixel): weights 7, 16, 18, 16, 7 around pixel 4m.
struct DVDecimate5Tap {
  static constexpr int kStep = 4;
  static constexpr int kReach = 2;
  static constexpr int kLastRead = kStep * (kDVDecimatedPerLine - 8) - kReach + 35;
  static uint8_t at(const uint8_t* x, int m) {
    const uint8_t* c = x + kStep * m;
    return static_cast<uint8_t>((7 * c[-2] + 16 * c[-1] + 18 * c[0] + 16 * c[1] + 7 * c[2] + 30) >> 6);
  }
  static void decimate8(const uint8_t* x, int m0, uint8_t* out) {
    // Byte i of each 32-bit lane of a and b is tap i of an output; c and d,
    // four samples on, hold the fifth tap in byte 0.
    const uint8_t* base = x + kStep * m0 - kReach;
    const __m128i a = dv_sse2::load(base), b = dv_sse2::load(base + 16);
    const __m128i c = dv_sse2::load(base + 4), d = dv_sse2::load(base + 20);
    const auto tap = [](__m128i lo, __m128i hi, int byte) { return dv_sse2::channel(lo, hi, byte); };
    using dv_sse2::words;
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(tap(a, b, 0), tap(c, d, 0)), words(7)),
                                _mm_mullo_epi16(_mm_add_epi16(tap(a, b, 1), tap(a, b, 3)), words(16)));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(tap(a, b, 2), words(18)), words(30)));
    dv_sse2::store_bytes8(_mm_srli_epi16(sum, 6), out);
  }
};

// 4:2:2 staging (a sample per pixel pair): weights 1, 6, 1 around pair 2m.
struct DVDecimate3Tap {
  static constexpr int kStep = 2;
  static constexpr int kReach = 1;
  static constexpr int kLastRead = kStep * (kDVDecimatedPerLine - 8) - kReach + 17;
  static uint8_t at(const uint8_t* c, int m) {
    const uint8_t* p = c + kStep * m;
    return static_cast<uint8_t>((p[-1] + 6 * p[0] + p[1] + 2) >> 3);
  }
  static void decimate8(const uint8_t* c, int m0, uint8_t* out) {
    // The low byte of each 16-bit lane of a is the left tap, the high byte
    // the centre; the low byte of b (two samples on) the right tap.
    const uint8_t* base = c + kStep * m0 - kReach;
    const __m128i a = dv_sse2::load(base), b = dv_sse2::load(base + 2);
    const __m128i low = _mm_set1_epi16(0xFF);
    using dv_sse2::words;
    __m128i sum = _mm_add_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a, 8), words(6)), words(2)));
    dv_sse2::store_bytes8(_mm_srli_epi16(sum, 3), out);
  }
};

// One line's Cb or Cr before decimation, with guard samples on both sides:
// three copies of sample 0 in front, and behind the last sample copies of it
// for every read the vector filter makes for the samples past the picture.
template <class Decimator>
class DVChromaStaging {
 public:
  static constexpr int kSamples = kDVDecimatedInPicture * Decimator::kStep;
  static constexpr int kFront = 3;
  static constexpr int kBack = Decimator::kLastRead - (kSamples - 1);
  static_assert(kFront >= Decimator::kReach);

  uint8_t* samples() { return line_ + kFront; }
  const uint8_t* samples() const { return line_ + kFront; }

  void fill_guards() {
    for (int i = 0; i < kFront; ++i) line_[i] = line_[kFront];
    for (int i = 0; i < kBack; ++i) line_[kFront + kSamples + i] = line_[kFront + kSamples - 1];
  }

  // The 184 decimated samples into byte `offset` of row `row_start`'s slots.
  void decimate_into(uint8_t* row_start, uint32_t offset) const {
    for (uint32_t k = 0; k < kDVStripSlots; ++k) {
      Decimator::decimate8(samples(), static_cast<int>(8 * k), row_start + k * kDVSlotBytes + offset);
    }
  }

 private:
  uint8_t line_[kFront + kSamples + kBack];
};

// --- line conversion ---------------------------------------------------------

// Converters of 16 source pixels for the preparation: 16 luma bytes, and the
// chroma of the chunk into the staging lines (8 pair samples from a packed
// 4:2:2 source, 16 pixel samples from a 4:4:4 one). Scalar reference and
// vector versions, bit-identical.

// Packed 4:2:2: the pair chroma as stored (clamped first where the variant
// clamps), straight from the format's row reader.
template <class Reader>
struct DV411ChunkPacked {
  static constexpr int kBytesPerPixel = Reader::kBytesPerPixel;
  using Decimator = DVDecimate3Tap;
  static constexpr int kChromaPerChunk = 8;
  static void convert(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    typename Reader::Row row;
    Reader::read(pixels, row);
    Reader::luma(row, luma, luma + 8);
    Reader::pair_chroma(row, cb, cr);
  }
};

// Y', Cb and Cr of one 4:4:4 pixel (VUYA or RGB) by the per-pixel rules.
template <class Format>
DVYCbCr dv_read_pixel_ycbcr(const uint8_t* p) {
  if constexpr (requires { Format::kStudioRange; }) {
    const auto px = Format::read_pixel(p);
    return dv_rgb_to_ycbcr<Format::kStudioRange>(px.b, px.g, px.r);
  } else {
    return Format::read_pixel(p);
  }
}

template <class Format>
struct DV411Chunk444Scalar {
  static constexpr int kBytesPerPixel = Format::kBytesPerPixel;
  using Decimator = DVDecimate5Tap;
  static constexpr int kChromaPerChunk = 16;
  static void convert(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < 16; ++i) {
      const DVYCbCr c = dv_read_pixel_ycbcr<Format>(pixels + i * kBytesPerPixel);
      luma[i] = c.y;
      cb[i] = c.cb;
      cr[i] = c.cr;
    }
  }
};

template <class Format>
struct DV411Chunk444SSE2;

template <bool kOverBlack>
struct DV411Chunk444SSE2<DVVuyaFormat<kOverBlack>> {
  static constexpr int kBytesPerPixel = 4;
  using Decimator = DVDecimate5Tap;
  static constexpr int kChromaPerChunk = 16;
  static void convert(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const dv_sse2::SplitPixels s = DVRowsSSE2<DVVuyaFormat<kOverBlack>>::split(pixels);
    dv_sse2::store_luma_even_odd(s.even[2], s.odd[2], luma, luma + 8);
    dv_sse2::store_luma_even_odd(s.even[1], s.odd[1], cb, cb + 8);
    dv_sse2::store_luma_even_odd(s.even[0], s.odd[0], cr, cr + 8);
  }
};

template <int kBytes, bool kStudio, DVAlpha kAlpha>
struct DV411Chunk444SSE2<DVRGBFormat<kBytes, kStudio, kAlpha>> {
  using Rows = DVRowsSSE2<DVRGBFormat<kBytes, kStudio, kAlpha>>;
  static constexpr int kBytesPerPixel = kBytes;
  using Decimator = DVDecimate5Tap;
  static constexpr int kChromaPerChunk = 16;

  struct Converted {
    __m128i y, cb, cr;
  };
  // Eight pixels given as B, G, R lanes, by the single-pixel rules.
  static Converted convert8(const __m128i* px) {
    using dv_sse2::words;
    const DVRGBCoefficients& k = kDVRGBCoefficientsOf<kStudio>;
    const __m128i s = Rows::luma_sum(px);
    const __m128i round = words(k[kDVCoeffChromaRound]);
    const __m128i db = _mm_sub_epi16(_mm_slli_epi16(px[0], 6), s);
    const __m128i dr = _mm_sub_epi16(_mm_slli_epi16(px[2], 6), s);
    return {Rows::luma_of_sum(s),
            _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(db, words(k[kDVCoeffCbScale])), round), 5),
            _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dr, words(k[kDVCoeffCrScale])), round), 5)};
  }
  static void convert(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const dv_sse2::SplitPixels s = Rows::split(pixels);
    const Converted even = convert8(s.even), odd = convert8(s.odd);
    dv_sse2::store_luma_even_odd(even.y, odd.y, luma, luma + 8);
    dv_sse2::store_luma_even_odd(even.cb, odd.cb, cb, cb + 8);
    dv_sse2::store_luma_even_odd(even.cr, odd.cr, cr, cr + 8);
  }
};

// The chunk converter of a format: the vector one, or the scalar reference
// that the tests compare it with.
enum class DVKernel { kVector, kScalarReference };

template <class Format, DVKernel kKernel = DVKernel::kVector>
struct DV411ChunkOf {
  using type = std::conditional_t<kKernel == DVKernel::kVector, DV411Chunk444SSE2<Format>,
                                  DV411Chunk444Scalar<Format>>;
};
template <int kY0, int kCb, int kY1, int kCr, bool kClamp, DVKernel kKernel>
struct DV411ChunkOf<DVPacked422Format<kY0, kCb, kY1, kCr, kClamp>, kKernel> {
  using Format = DVPacked422Format<kY0, kCb, kY1, kCr, kClamp>;
  using type = DV411ChunkPacked<
      std::conditional_t<kKernel == DVKernel::kVector, DVRowsSSE2<Format>, DVRowsScalar<Format>>>;
};

// --- the passes ----------------------------------------------------------------

// Converts the lines first .. end - 1 that lie in whole strips of a picture
// `height` lines high (lines below 8 (height / 8) are not coded), each read
// as 720 pixels, into the strips at `aligned`. Every line is converted on
// its own, so bands of lines may be prepared on different threads.
template <class Chunk>
void dv_prepare_strip_lines(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                            uint8_t* aligned) {
  using Staging = DVChromaStaging<typename Chunk::Decimator>;
  constexpr uint32_t kChunks = kDV411LineWidth / 16;
  Staging cb, cr;
  end = std::min(end, height / kDVStripLines * kDVStripLines);
  constexpr uint32_t kChunksPerCacheLine = std::max(1, 64 / (16 * Chunk::kBytesPerPixel));
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* line = source.pixel(0, y, Chunk::kBytesPerPixel);
    // The line after next comes in while this one converts.
    const uint8_t* ahead =
        y + kDVPrefetchLines < end ? source.pixel(0, y + kDVPrefetchLines, Chunk::kBytesPerPixel) : nullptr;
    uint8_t* row = dv_strip_row(aligned, y / kDVStripLines, 0, y % kDVStripLines);
    for (uint32_t c = 0; c < kChunks; ++c) {
      if (ahead && c % kChunksPerCacheLine == 0) __builtin_prefetch(ahead + 16 * c * Chunk::kBytesPerPixel);
      Chunk::convert(line + 16 * c * Chunk::kBytesPerPixel, row + (c / 2) * kDVSlotBytes + (c % 2) * 16,
                     cb.samples() + c * Chunk::kChromaPerChunk, cr.samples() + c * Chunk::kChromaPerChunk);
    }
    cb.fill_guards();
    cr.fill_guards();
    cb.decimate_into(row, kDVSlotCbOffset);
    cr.decimate_into(row, kDVSlotCrOffset);
  }
}

// The same pass for the packed 4:2:2 formats (UYVY, YUY2 and their
// unclamped variants) with AVX2, fused: no staging line between the luma
// and chroma conversion and the decimation (strip_411_avx2.cpp). Only where
// dv_strip_411_has_avx2(); bit-identical to the pass above.
template <class Format>
void dv_prepare_strip_lines_avx2(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                                 uint8_t* aligned);
bool dv_strip_411_has_avx2();
// The same with AVX-512 F and BW (strip_411_avx512.cpp), a slot row a step.
template <class Format>
void dv_prepare_strip_lines_avx512(const DVSourcePicture& source, uint32_t height, uint32_t first,
                                   uint32_t end, uint8_t* aligned);
bool dv_strip_411_has_avx512();

// Every coded line of the picture.
template <class Chunk>
void dv_prepare_strips(const DVSourcePicture& source, uint32_t height, uint8_t* aligned) {
  dv_prepare_strip_lines<Chunk>(source, height, 0, height, aligned);
}

// fetch_macroblock of the 4:1:1 types at full size, the same for every
// source variant: reads only the strip buffer.
void dv_fetch_macroblock_411(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);
