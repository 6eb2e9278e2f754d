// Header metadata of the two profiles built as the file writer fills it:
// OP1a XDCAM HD and OP-Atom P2 files.
#pragma once

#include <cstdint>
#include <vector>

namespace hmtest {

// 1080i 29.97 MPEG-2 422P@HL at 50 Mb/s with four 24-bit AES3 tracks and a
// timecode track starting at 107892, all in one file.
std::vector<uint8_t> BuildXdcamHeader(uint64_t duration);
enum class P2File { kVideo, kSound };
// One file of a P2 clip named "ABC123" whose material package holds a
// timecode, a DV50 625/50 16:9 video and two 24-bit sound tracks: the video
// file, or the file of the first sound track.
std::vector<uint8_t> BuildP2Header(uint64_t duration, P2File which);

}  // namespace hmtest
