/*
 * Takes a frame from make_frame and overwrites the payload of each video block with bytes from a
 * generator seeded by the caller, leaving block IDs and the other sections as built.
 */
#include "tests/dv/support/decodable_frame.h"

#include <random>

namespace dvtest {

std::vector<size_t> video_payload_offsets(const std::vector<uint8_t>& frame) {
  std::vector<size_t> offsets;
  for (size_t at = 0; at + 80 <= frame.size(); at += 80) {
    if ((frame[at] & 0xE0) == 0x80) offsets.push_back(at + 3);  // section type 4: video
  }
  return offsets;
}

std::vector<uint8_t> make_decodable_frame(const FrameLayout& layout, uint32_t seed) {
  std::vector<uint8_t> frame = make_frame(layout);
  std::mt19937 random(seed);
  for (size_t payload : video_payload_offsets(frame)) {
    // The payload is the 80-byte block less its 3 ID bytes. Draw order matters: changing it
    // changes the picture a seed gives.
    for (size_t i = 1; i < 77; ++i) frame[payload + i] = static_cast<uint8_t>(random());
    frame[payload] = static_cast<uint8_t>(random() & 0x0F);  // STA 0, any QNO
  }
  return frame;
}

}  // namespace dvtest
