// A coded DVCPRO HD picture (planar Y, Cb, Cr at the coded width) cut into
// the macroblocks the decoder hands to an output converter, for driving the
// widening output without a bitstream, and the widened rows it must give.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "dv/core/converters.h"
#include "dv/output/hd_widen.h"

namespace dvtest {

struct CodedPicture {
  uint32_t width = 0;  // luma samples per line
  uint32_t rows = 0;
  std::vector<uint8_t> y, cb, cr;  // chroma: width / 2 per line
};

// Random samples at the geometry's coded size, or half of it.
CodedPicture random_coded_picture(const DVHdWidening& geometry, bool half_size, uint32_t seed);

using MacroblockPosition = std::pair<uint32_t, uint32_t>;  // (x, y) in the full coded picture

// Stores every macroblock of the picture except those listed; each skipped
// one is painted black (Y 16, chroma 128) in the picture, which is what the
// output shows for it.
void store_coded_picture(DVOutputConverter* converter, const DVHdWidening& geometry, bool half_size,
                         CodedPicture& picture, const std::set<MacroblockPosition>& skipped = {});

// The packed UYVY row (clamped to video levels) that coded row `row` widens to.
std::vector<uint8_t> expected_uyvy_row(const DVHdWidening& geometry, const CodedPicture& picture,
                                       uint32_t row);

}  // namespace dvtest
