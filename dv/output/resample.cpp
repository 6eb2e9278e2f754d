// Polyphase line resamplers. Every output of a period reads the same
// 24-sample window, so each window is loaded and widened to 16 bits once and
// every phase takes three 8-lane multiply-adds over it. Four periods form a
// group whose outputs are reduced, shifted and packed to bytes together.
// The SSE2 code takes one period at a time; the AVX2 code two, one per lane;
// the AVX-512 code four.
#include "dv/output/resample.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "dv/core/simd_target.h"
#include "dv/output/resample_variants.h"

namespace {

constexpr int kTaps = 21;
using Kernel = std::array<int16_t, kTaps>;  // weight for offset d at index d + 10
using Window = std::array<int16_t, DVResampleCoeffs::kWindow>;

// Window weights of a kernel centred on input `centre` of the period, read
// forwards (weight K[d] on x[centre + d]) or backwards (K[d] on x[centre - d]).
constexpr Window place(const Kernel& kernel, int centre, int direction) {
  Window window{};
  for (int d = -10; d <= 10; ++d) {
    window[centre + direction * d - DVResampleCoeffs::kWindowStart] = kernel[d + 10];
  }
  return window;
}

template <size_t P>
constexpr DVResampleCoeffs make_coeffs(uint32_t inputs, const std::array<Window, P>& phases) {
  DVResampleCoeffs coeffs{};
  coeffs.inputs_per_period = inputs;
  coeffs.outputs_per_period = P;
  for (size_t p = 0; p < P; ++p) {
    for (int i = 0; i < DVResampleCoeffs::kWindow; ++i) coeffs.weight[p][i] = phases[p][i];
  }
  return coeffs;
}

constexpr int kForwards = 1;
constexpr int kBackwards = -1;

// 3:2, output j at input position 1.5 j + 0.25.
constexpr Kernel kA = {63,    118,   -392,  303,  448,  -1295, 932, 1368, -4291, 4066, 20779,
                       13753, -2841, -1691, 2247, -776, -540,  740, -245, -154,  176};
// 4:3, output j at input position (4 j + 1) / 3; the zero weights belong to the kernels.
constexpr Kernel kD = {-34,   0,     173, -428, 493,   0,   -1162, 2507, -2840, 0,  22086,
                       15520, -4193, 0,   1536, -1431, 663, 0,     -254, 198,   -66};
constexpr Kernel kE = {-69,  111,   0,    -359, 810,  -881, 0,    2056, -4823, 7237, 24604,
                       7237, -4823, 2056, 0,    -881, 810,  -359, 0,    111,   -69};
// Widening: output j sits at input position (j + 1/2) x n / count - 1/2, so
// the widened line covers exactly the span of the coded one (pixel centres
// aligned; no shift against the narrowing 3:2 filter or other decoders).
// The kernels are windowed sincs of one family, phases 1/8, 3/8 (3:4) and
// 1/6, 1/2 (2:3) of a sample, read forwards or backwards as the phase needs.
//
// 2:3, output j at input position (4 j - 1) / 6.
constexpr Kernel kSixth = {47,   -95,   166,  -269,  414, -619, 916, -1379, 2217, -4366, 31282,
                           6184, -2682, 1597, -1046, 705, -474, 312, -196,  115,  -61};
// Symmetric about offset 1/2; the weight for offset -10 is zero.
constexpr Kernel kHalf = {0,     -153,  279,  -462,  722,  -1088, 1612, -2403, 3749, -6706, 20834,
                          20834, -6706, 3749, -2403, 1612, -1088, 722,  -462,  279,  -153};
// 3:4, output j at input position (6 j - 1) / 8.
constexpr Kernel kF = {67,    -148,  272,  -452,  704,  -1058, 1565, -2338, 3680, -6786, 25655,
                       15321, -5668, 3257, -2109, 1419, -958,  633,  -401,  237,  -124};
constexpr Kernel kG = {35,   -73,   129,  -210, 324, -484, 715, -1077, 1738, -3473, 31928,
                       4504, -2004, 1202, -790, 533, -359, 235, -147,  85,   -43};

// Sums the four 32-bit lanes of each of a, b, c, d into lanes 0..3.
inline __m128i sum_lanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

void mirror_edges(uint8_t* line, uint32_t n) {
  for (uint32_t k = 0; k < kDVResampleGuardBytes; ++k) {
    line[-1 - static_cast<ptrdiff_t>(k)] = line[k];
    line[n + k] = line[n - 1 - k];
  }
}

// S inputs and P outputs per period; four periods per group.
template <uint32_t S, uint32_t P>
void resample_line_sse2(uint8_t* source, const DVResampleCoeffs* coeffs_in, uint32_t n,
                        uint8_t* destination) {
  const DVResampleCoeffs& coeffs = *coeffs_in;
  constexpr uint32_t kPeriods = 4;
  constexpr uint32_t kOutputs = kPeriods * P;
  static_assert(kOutputs % 4 == 0 && kOutputs <= 16);

  mirror_edges(source, n);
  __m128i weight[P][3];
  for (uint32_t p = 0; p < P; ++p) {
    for (int part = 0; part < 3; ++part) {
      weight[p][part] = _mm_load_si128(reinterpret_cast<const __m128i*>(&coeffs.weight[p][8 * part]));
    }
  }
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* window = source + DVResampleCoeffs::kWindowStart;
  const uint32_t groups = n / (kPeriods * S);
  for (uint32_t g = 0; g < groups; ++g, window += kPeriods * S, destination += kOutputs) {
    __m128i partial[kOutputs];
    for (uint32_t k = 0; k < kPeriods; ++k) {
      const uint8_t* at = window + k * S;
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 16));
      const __m128i x0 = _mm_unpacklo_epi8(head, zero);
      const __m128i x1 = _mm_unpackhi_epi8(head, zero);
      const __m128i x2 = _mm_unpacklo_epi8(tail, zero);
      for (uint32_t p = 0; p < P; ++p) {
        partial[k * P + p] =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x0, weight[p][0]), _mm_madd_epi16(x1, weight[p][1])),
                          _mm_madd_epi16(x2, weight[p][2]));
      }
    }
    __m128i sums[kOutputs / 4];
    for (uint32_t i = 0; i < kOutputs / 4; ++i) {
      sums[i] = _mm_srai_epi32(
          sum_lanes(partial[4 * i], partial[4 * i + 1], partial[4 * i + 2], partial[4 * i + 3]), 15);
    }
    // The saturating packs clamp each sum to 0..255.
    if constexpr (kOutputs == 8) {
      const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_packus_epi16(words, words));
    } else if constexpr (kOutputs == 12) {
      const __m128i bytes =
          _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[2]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), bytes);
      const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
      std::memcpy(destination + 8, &last, sizeof last);
    } else {
      const __m128i bytes =
          _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), bytes);
    }
  }
}

// Adds the four 32-bit lanes of each 128-bit half of a, b, c, d: each half
// of the result holds the four sums of that half.
__attribute__((target("avx2"))) inline __m256i sum_halves(__m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
}

// Where each output of a group lies after the reduction and packing below.
template <uint32_t P>
constexpr std::array<int8_t, 16> kGroupOrder =
    P == 2   ? std::array<int8_t, 16>{0, 1, 8, 9, 2, 3, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1}
    : P == 3 ? std::array<int8_t, 16>{0, 1, 2, 8, 9, 10, 3, 4, 5, 11, 12, 13, -1, -1, -1, -1}
             : std::array<int8_t, 16>{0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

template <uint32_t S, uint32_t P>
__attribute__((target("avx2"))) void resample_line_avx2(uint8_t* source, const DVResampleCoeffs* coeffs,
                                                        uint32_t n, uint8_t* destination) {
  constexpr uint32_t kPeriods = 4;
  constexpr uint32_t kOutputs = kPeriods * P;

  mirror_edges(source, n);
  __m256i weight[P][3];
  for (uint32_t p = 0; p < P; ++p) {
    for (int part = 0; part < 3; ++part) {
      weight[p][part] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(&coeffs->weight[p][8 * part])));
    }
  }
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGroupOrder<P>.data()));
  const __m256i zero = _mm256_setzero_si256();
  const uint8_t* window = source + DVResampleCoeffs::kWindowStart;
  const uint32_t groups = n / (kPeriods * S);
  for (uint32_t g = 0; g < groups; ++g, window += kPeriods * S, destination += kOutputs) {
    // sums[h][p]: phase p of periods 2h (low half) and 2h + 1 (high half).
    __m256i sums[2][P];
    for (uint32_t h = 0; h < 2; ++h) {
      const uint8_t* at = window + 2 * h * S;
      __m256i x[3];
      for (int part = 0; part < 3; ++part) {
        x[part] = _mm256_cvtepu8_epi16(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8 * part)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + S + 8 * part))));
      }
      for (uint32_t p = 0; p < P; ++p) {
        sums[h][p] = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(x[0], weight[p][0]), _mm256_madd_epi16(x[1], weight[p][1])),
            _mm256_madd_epi16(x[2], weight[p][2]));
      }
    }
    __m256i first, second;
    if constexpr (P == 2) {
      first = sum_halves(sums[0][0], sums[0][1], sums[1][0], sums[1][1]);
      second = zero;
    } else if constexpr (P == 3) {
      first = sum_halves(sums[0][0], sums[0][1], sums[0][2], sums[1][0]);
      second = sum_halves(sums[1][1], sums[1][2], zero, zero);
    } else {
      first = sum_halves(sums[0][0], sums[0][1], sums[0][2], sums[0][3]);
      second = sum_halves(sums[1][0], sums[1][1], sums[1][2], sums[1][3]);
    }
    // The saturating packs clamp each sum to 0..255.
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(first, 15), _mm256_srai_epi32(second, 15));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i group = _mm_shuffle_epi8(
        _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)), order);
    if constexpr (kOutputs == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), group);
    } else if constexpr (kOutputs == 12) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), group);
      const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(group, 8));
      std::memcpy(destination + 8, &last, sizeof last);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), group);
    }
  }
}

// Byte indices that spread part `part` of the windows of four periods (the
// eight samples from 8 x part on) over the 32 words of a register, period k
// in 128-bit lane k; the odd bytes are zeroed by the permute's mask.
template <uint32_t S>
constexpr std::array<std::array<uint8_t, 64>, 3> kQuadParts = [] {
  std::array<std::array<uint8_t, 64>, 3> parts{};
  for (uint32_t part = 0; part < 3; ++part) {
    for (uint32_t i = 0; i < 32; ++i) parts[part][2 * i] = static_cast<uint8_t>((i / 8) * S + 8 * part + i % 8);
  }
  return parts;
}();

// Where the P outputs of each period lie among the 16 bytes of four periods
// (period k at bytes 4k .. 4k + 3); -1 past the group.
template <uint32_t P>
constexpr std::array<int8_t, 16> kQuadOrder = [] {
  std::array<int8_t, 16> order{};
  for (uint32_t i = 0; i < 16; ++i) order[i] = i < 4 * P ? static_cast<int8_t>(4 * (i / P) + i % P) : -1;
  return order;
}();

#define DV_AVX512_RESAMPLE "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"

DV_UNDEFINED_VECTOR_WARNINGS_OFF

// Four periods at once, one per 128-bit lane: each phase is three
// multiply-add-accumulates over the windows, and the lanes' partial sums of
// all phases are reduced together.
template <uint32_t S, uint32_t P>
__attribute__((target(DV_AVX512_RESAMPLE))) void resample_line_avx512(uint8_t* source,
                                                                      const DVResampleCoeffs* coeffs,
                                                                      uint32_t n, uint8_t* destination) {
  constexpr uint32_t kPeriods = 4;
  constexpr uint32_t kOutputs = kPeriods * P;
  // The windows of four periods span 3 S + 24 bytes; the load takes no more,
  // so it stays inside the guard bytes after the line.
  constexpr __mmask64 kWindowBytes = (__mmask64{1} << (3 * S + DVResampleCoeffs::kWindow)) - 1;
  constexpr __mmask64 kLowBytes = 0x5555555555555555ull;
  constexpr __mmask16 kStored = static_cast<__mmask16>((1u << kOutputs) - 1);

  mirror_edges(source, n);
  __m512i weight[P][3];
  for (uint32_t p = 0; p < P; ++p) {
    for (int part = 0; part < 3; ++part) {
      weight[p][part] =
          _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(&coeffs->weight[p][8 * part])));
    }
  }
  __m512i spread[3];
  for (int part = 0; part < 3; ++part) spread[part] = _mm512_loadu_si512(kQuadParts<S>[part].data());
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQuadOrder<P>.data()));
  const __m512i zero = _mm512_setzero_si512();
  const uint8_t* window = source + DVResampleCoeffs::kWindowStart;
  const uint32_t groups = n / (kPeriods * S);
  for (uint32_t g = 0; g < groups; ++g, window += kPeriods * S, destination += kOutputs) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(kWindowBytes, window);
    __m512i x[3];
    for (int part = 0; part < 3; ++part) x[part] = _mm512_maskz_permutexvar_epi8(kLowBytes, spread[part], bytes);
    __m512i sums[4] = {zero, zero, zero, zero};
    for (uint32_t p = 0; p < P; ++p) {
      __m512i sum = _mm512_madd_epi16(x[0], weight[p][0]);
      sum = _mm512_dpwssd_epi32(sum, x[1], weight[p][1]);
      sums[p] = _mm512_dpwssd_epi32(sum, x[2], weight[p][2]);
    }
    // Lane k ends with the sums of phases 0..3 of period k.
    const __m512i ab = _mm512_add_epi32(_mm512_unpacklo_epi32(sums[0], sums[1]), _mm512_unpackhi_epi32(sums[0], sums[1]));
    const __m512i cd = _mm512_add_epi32(_mm512_unpacklo_epi32(sums[2], sums[3]), _mm512_unpackhi_epi32(sums[2], sums[3]));
    const __m512i total = _mm512_add_epi32(_mm512_unpacklo_epi64(ab, cd), _mm512_unpackhi_epi64(ab, cd));
    // Negative sums go to 0 first; the unsigned narrowing clamps at 255.
    const __m128i outputs = _mm512_cvtusepi32_epi8(_mm512_max_epi32(_mm512_srai_epi32(total, 15), zero));
    _mm_mask_storeu_epi8(destination, kStored, P == 4 ? outputs : _mm_shuffle_epi8(outputs, order));
  }
}
DV_UNDEFINED_VECTOR_WARNINGS_ON

template <uint32_t S, uint32_t P>
constexpr DVResampleVariants kVariants = {resample_line_sse2<S, P>, resample_line_avx2<S, P>,
                                          resample_line_avx512<S, P>};

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

bool has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                                __builtin_cpu_supports("avx512vnni");
  return available;
}

void resample_line(const DVResampleVariants& variants, uint8_t* source, const DVResampleCoeffs* coeffs,
                   uint32_t n, uint8_t* destination) {
  (has_avx512() ? variants.avx512 : has_avx2() ? variants.avx2 : variants.sse2)(source, coeffs, n, destination);
}

}  // namespace

constinit const DVResampleCoeffs kDVResampleCoeffs3to2 =
    make_coeffs<2>(3, {place(kA, 0, kForwards), place(kA, 2, kBackwards)});
constinit const DVResampleCoeffs kDVResampleCoeffs4to3 =
    make_coeffs<3>(4, {place(kD, 0, kForwards), place(kD, 2, kBackwards), place(kE, 3, kForwards)});
constinit const DVResampleCoeffs kDVResampleCoeffs2to3 = make_coeffs<3>(
    2, {place(kSixth, 0, kBackwards), place(kHalf, 0, kForwards), place(kSixth, 1, kForwards)});
constinit const DVResampleCoeffs kDVResampleCoeffs3to4 = make_coeffs<4>(
    3,
    {place(kG, 0, kBackwards), place(kF, 1, kBackwards), place(kF, 1, kForwards), place(kG, 2, kForwards)});

const DVResampleVariants kDVResample3to2Variants = kVariants<3, 2>;
const DVResampleVariants kDVResample4to3Variants = kVariants<4, 3>;
const DVResampleVariants kDVResample2to3Variants = kVariants<2, 3>;
const DVResampleVariants kDVResample3to4Variants = kVariants<3, 4>;

bool dv_resample_has_avx2() {
  return has_avx2();
}

bool dv_resample_has_avx512() {
  return has_avx512();
}

void dv_resample_line_3to2(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n,
                           uint8_t* destination) {
  resample_line(kDVResample3to2Variants, source, coeffs, n, destination);
}

void dv_resample_line_4to3(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n,
                           uint8_t* destination) {
  resample_line(kDVResample4to3Variants, source, coeffs, n, destination);
}

void dv_resample_line_2to3(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n,
                           uint8_t* destination) {
  resample_line(kDVResample2to3Variants, source, coeffs, n, destination);
}

void dv_resample_line_3to4(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n,
                           uint8_t* destination) {
  resample_line(kDVResample3to4Variants, source, coeffs, n, destination);
}
