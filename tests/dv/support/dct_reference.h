// Double-precision DCTs of the DV standard, for checking the fixed-point
// kernels. Blocks are in natural order (row x 8 + column); the 2-4-8 layout
// puts the sum field's frequency k in row 2k and the difference field's in
// row 2k + 1.
#pragma once

#include <array>

namespace dvref {

using Block = std::array<double, 64>;

Block forward88(const Block& samples);
Block inverse88(const Block& coefficients);
Block forward248(const Block& samples);
Block inverse248(const Block& coefficients);

// The standard's AC weighting W for a natural index (DC: 1/4).
double weight88(int index);
double weight248(int index);

}  // namespace dvref
