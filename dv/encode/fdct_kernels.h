// The factorised forward transforms of fdct.h over a vector type V that
// holds one row (or, after the transpose, one column) of eight floats. The
// SSE2 and AVX2 builds instantiate them with their own V; both apply the
// same single-precision operations in the same order, so their outputs are
// bit-identical.
//
// V provides: V + V, V - V, V * float, and the free functions
// load_row(const uint8_t*) -> V, transpose(V (&)[8]), store_row(V, float*).
#pragma once

#include <cstdint>

namespace dv_fdct {

constexpr float kCos4 = 0.707106781f;  // cos(pi/4)
constexpr float kCos6 = 0.382683433f;  // cos(3 pi/8)
constexpr float kCos2MinusCos6 = 0.541196100f;
constexpr float kCos2PlusCos6 = 1.306562965f;

// Even half: the 4-point transform of a0..a3, outputs at frequencies 0-3
// scaled as the 8-point outputs 0, 2, 4, 6.
template <class V>
inline void fdct4(V& a0, V& a1, V& a2, V& a3) {
  const V t10 = a0 + a3, t13 = a0 - a3, t11 = a1 + a2, t12 = a1 - a2;
  const V z1 = (t12 + t13) * kCos4;
  a0 = t10 + t11;
  a2 = t10 - t11;
  a1 = t13 + z1;
  a3 = t13 - z1;
}

// 8-point transform across the eight vectors (each lane one column).
template <class V>
inline void fdct8(V (&v)[8]) {
  V e0 = v[0] + v[7], e1 = v[1] + v[6], e2 = v[2] + v[5], e3 = v[3] + v[4];
  const V t7 = v[0] - v[7], t6 = v[1] - v[6], t5 = v[2] - v[5], t4 = v[3] - v[4];
  fdct4(e0, e1, e2, e3);
  const V t10 = t4 + t5, t11 = t5 + t6, t12 = t6 + t7;
  const V z5 = (t10 - t12) * kCos6;
  const V z2 = t10 * kCos2MinusCos6 + z5;
  const V z4 = t12 * kCos2PlusCos6 + z5;
  const V z3 = t11 * kCos4;
  const V z11 = t7 + z3, z13 = t7 - z3;
  v[0] = e0;
  v[2] = e1;
  v[4] = e2;
  v[6] = e3;
  v[5] = z13 + z2;
  v[3] = z13 - z2;
  v[1] = z11 + z4;
  v[7] = z11 - z4;
}

// One row of samples, level-shifted by 128; specialised by each build.
template <class V>
V load_row(const uint8_t* p);

template <class V>
inline void load_block(V (&v)[8], const uint8_t* samples) {
  for (int r = 0; r < 8; ++r) v[r] = load_row<V>(samples + 8 * r);
}

// The transforms of loaded rows (v[r]: row r), the output left in v: v[h]
// holds transform indices 8 h to 8 h + 7.
template <class V>
inline void transform_88(V (&v)[8]) {
  fdct8(v);
  transpose(v);
  fdct8(v);
}

template <class V>
inline void transform_248(V (&v)[8]) {
  fdct4(v[0], v[2], v[4], v[6]);
  fdct4(v[1], v[3], v[5], v[7]);
  // Sum and difference of the two fields. Each 4-point output is
  // 2 aan(2k) T(k) per column, so the sum already carries the 1/sqrt 2.
  for (int k = 0; k < 4; ++k) {
    const V sum = v[2 * k] + v[2 * k + 1], difference = v[2 * k] - v[2 * k + 1];
    v[2 * k] = sum;
    v[2 * k + 1] = difference;
  }
  transpose(v);
  fdct8(v);
}

template <class V>
inline void forward_88_rows(V (&v)[8], const uint8_t* samples) {
  load_block(v, samples);
  transform_88(v);
}

template <class V>
inline void forward_248_rows(V (&v)[8], const uint8_t* samples) {
  load_block(v, samples);
  transform_248(v);
}

template <class V>
inline void store_block(const V (&v)[8], float* out) {
  for (int h = 0; h < 8; ++h) store_row(v[h], out + 8 * h);
}

template <class V>
inline void forward_88(float* out, const uint8_t* samples) {
  V v[8];
  forward_88_rows(v, samples);
  store_block(v, out);
}

template <class V>
inline void forward_248(float* out, const uint8_t* samples) {
  V v[8];
  forward_248_rows(v, samples);
  store_block(v, out);
}

}  // namespace dv_fdct
