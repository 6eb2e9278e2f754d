/*
 * Computes the forward and inverse 8x8 and 2-4-8 DCTs directly from their defining sums in double
 * precision, together with the weighting factor for each coefficient. Both transform pairs build
 * on one basis function whose vectors are orthonormal, so an inverse reuses the forward's factors
 * and sums over frequencies instead of samples. Weighting is kept apart: the transforms return
 * unweighted coefficients, and a caller applies the weight itself.
 */
#include "tests/dv/support/dct_reference.h"

#include <cmath>

namespace dvref {
namespace {

const double kPi = std::acos(-1.0);

// Orthonormal N-point DCT basis value of frequency k at point x.
double basis(int n, int k, int x) {
  // The smaller factor at k = 0 gives the constant vector unit length like the others: for n = 8
  // it is about 0.354 against 0.5.
  const double c = k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
  return c * std::cos((2 * x + 1) * k * kPi / (2 * n));
}

// Valid only for i from 0 to 7, since the table is indexed without a check.
double w(int i) {
  const auto cs = [](int k) { return std::cos(k * kPi / 16); };
  const double values[8] = {1.0,
                            cs(4) / (4 * cs(7) * cs(2)),
                            cs(4) / (2 * cs(6)),
                            1 / (2 * cs(5)),
                            7.0 / 8,
                            cs(4) / cs(3),
                            cs(4) / cs(2),
                            cs(4) / cs(1)};
  return values[i];
}

}  // namespace

Block forward88(const Block& p) {
  Block f{};
  for (int v = 0; v < 8; ++v)
    for (int h = 0; h < 8; ++h) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += p[y * 8 + x] * basis(8, v, y) * basis(8, h, x);
      f[v * 8 + h] = s;
    }
  return f;
}

Block inverse88(const Block& f) {
  Block p{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int h = 0; h < 8; ++h) s += f[v * 8 + h] * basis(8, v, y) * basis(8, h, x);
      p[y * 8 + x] = s;
    }
  return p;
}

// Sum and difference of the two lines of each field pair, each scaled by
// 1/sqrt(2), then a 4-point DCT down each field and an 8-point one across.
Block forward248(const Block& p) {
  Block f{};
  const double r = std::sqrt(0.5);
  for (int k = 0; k < 4; ++k)
    for (int h = 0; h < 8; ++h) {
      double sum = 0, diff = 0;
      for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 8; ++x) {
          const double b = basis(4, k, z) * basis(8, h, x);
          sum += r * (p[(2 * z) * 8 + x] + p[(2 * z + 1) * 8 + x]) * b;
          diff += r * (p[(2 * z) * 8 + x] - p[(2 * z + 1) * 8 + x]) * b;
        }
      f[(2 * k) * 8 + h] = sum;
      f[(2 * k + 1) * 8 + h] = diff;
    }
  return f;
}

Block inverse248(const Block& f) {
  Block p{};
  const double r = std::sqrt(0.5);
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 8; ++x) {
      double sum = 0, diff = 0;
      for (int k = 0; k < 4; ++k)
        for (int h = 0; h < 8; ++h) {
          const double b = basis(4, k, z) * basis(8, h, x);
          sum += f[(2 * k) * 8 + h] * b;
          diff += f[(2 * k + 1) * 8 + h] * b;
        }
      // Undoes the pairing: with sum = r(a + b) and diff = r(a - b), r(sum + diff) = 2r²a = a,
      // because r² is 1/2.
      p[(2 * z) * 8 + x] = r * (sum + diff);
      p[(2 * z + 1) * 8 + x] = r * (sum - diff);
    }
  return p;
}

double weight88(int index) {
  // DC needs its own case, as the product below would give 1 * 1 / 2 = 0.5.
  if (index == 0) return 0.25;
  return w(index >> 3) * w(index & 7) / 2;
}

double weight248(int index) {
  if (index == 0) return 0.25;
  // Dropping the row's low bit gives rows 2k and 2k + 1 the same vertical weight. Index 43 is row
  // 5, column 3, so it yields w(4) * w(3) / 2.
  return w(2 * ((index >> 3) >> 1)) * w(index & 7) / 2;
}

}  // namespace dvref
