// Frames whose video blocks hold pseudo-random coded data (undamaged, any
// QNO), so that every macroblock decodes to some deterministic picture.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/dv/support/dv_frame_builder.h"

namespace dvtest {

std::vector<uint8_t> make_decodable_frame(const FrameLayout& layout, uint32_t seed);

// Offsets of the STA/QNO byte of every video block, in frame order.
std::vector<size_t> video_payload_offsets(const std::vector<uint8_t>& frame);

}  // namespace dvtest
