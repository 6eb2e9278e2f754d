// The nine kinds of frame the codec handles, their geometry, and the
// frame-type word that classifies a frame from its own packs or its length.
#pragma once

#include <cstddef>
#include <cstdint>

// Read as bits: 1 = 525/60, 2 = 4:1:1, 4 = 50 Mb/s class, 16 = 720-line,
// 32 = 1080-line. Type 1 and every number not listed are invalid.
enum DVStreamType : uint32_t {
  kDVStream420_625 = 0,   // 625/50, 25 Mb/s, 4:2:0
  kDVStream411_625 = 2,   // 625/50, 25 Mb/s, 4:1:1
  kDVStream411_525 = 3,   // 525/60, 25 Mb/s, 4:1:1
  kDVStream50_625 = 4,    // 625/50, 50 Mb/s, 4:2:2
  kDVStream50_525 = 5,    // 525/60, 50 Mb/s, 4:2:2
  kDVStream720_50 = 20,   // 720-line DVCPRO HD, 50 Hz
  kDVStream720_60 = 21,   // 720-line DVCPRO HD, 59.94 Hz
  kDVStream1080_50 = 36,  // 1080-line DVCPRO HD, 50 Hz
  kDVStream1080_60 = 37,  // 1080-line DVCPRO HD, 59.94 Hz
};

inline constexpr uint32_t kDVStreamBit525 = 0x1;
inline constexpr uint32_t kDVStreamBit411 = 0x2;
inline constexpr uint32_t kDVStreamBit50Mbps = 0x4;
inline constexpr uint32_t kDVStreamBit720 = 0x10;
inline constexpr uint32_t kDVStreamBit1080 = 0x20;

// DIF layout.
inline constexpr uint32_t kDVBlockBytes = 80;
inline constexpr uint32_t kDVSequenceBlocks = 150;        // with the header block
inline constexpr uint32_t kDVSequenceBlocksNoHeader = 149;
inline constexpr uint32_t kDVSequenceBytes = kDVSequenceBlocks * kDVBlockBytes;  // 12000
inline constexpr uint32_t kDVSequenceBytesNoHeader = kDVSequenceBlocksNoHeader * kDVBlockBytes;
inline constexpr uint32_t kDVSegmentsPerSequence = 27;
inline constexpr uint32_t kDVMacroblocksPerSegment = 5;
inline constexpr uint32_t kDVMacroblocksPerSequence = 135;
inline constexpr uint32_t kDVMaxSequences = 48;  // 4 channels x 12 sequences

struct DVStreamGeometry {
  uint32_t system;        // 0 (625/50), 1 (525/60), or the type number for DVCPRO HD
  uint32_t sequences;     // DIF sequences per frame
  uint32_t macroblocks;   // sequences x 135
  uint32_t coded_width;
  uint32_t coded_height;
  uint32_t placement_sets;  // 2 for the 720-line types (first and second frame of a pair)
};

// Geometry of a valid stream type (only the low 8 bits are looked at);
// null for an invalid one.
const DVStreamGeometry* dv_stream_geometry(uint32_t stream_type);

// DVFrameType: the low byte is the DVStreamType (possibly invalid).
inline constexpr uint32_t kDVFrameTypeMask = 0xFF;
inline constexpr uint32_t kDVFrameWide = 0x1000;       // 16:9 picture (letterbox for the converters)
inline constexpr uint32_t kDVFrameHeaderBlocks = 0x4000;  // 150-block sequences; clear: 149
using DVFrameType = uint32_t;

// Classifies a frame from its header and VAUX packs, falling back to its
// length. Reads only bytes below frame_length.
DVFrameType dv_detect_frame_type(const uint8_t* frame, size_t frame_length, uint32_t height);
