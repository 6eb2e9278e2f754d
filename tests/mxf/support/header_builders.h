// Header metadata of the two profiles built as the file writer fills it:
// OP1a XDCAM HD and the OP-Atom P2 video file.
#pragma once

#include <cstdint>
#include <vector>

namespace hmtest {

// 1080i 29.97 MPEG-2 422P@HL at 50 Mb/s with four 24-bit AES3 tracks and a
// timecode track starting at 107892, all in one file.
std::vector<uint8_t> BuildXdcamHeader(uint64_t duration);
// The video file of a DV50 625/50 16:9 clip named "ABC123" whose material
// package also holds a timecode and two sound tracks.
std::vector<uint8_t> BuildP2VideoHeader(uint64_t duration);

}  // namespace hmtest
