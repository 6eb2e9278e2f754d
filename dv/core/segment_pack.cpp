#include "dv/core/segment_pack.h"

#include <algorithm>
#include <cstring>

#include "dv/core/dif_block.h"
#include "dv/core/stream_type.h"
#include "dv/core/vlc_encode.h"

namespace {

constexpr int kIdBytes = 3;
constexpr int kAreasOffset = 4;  // past the ID and STA/QNO
constexpr int kAreaBytes = kDVBlockBytes - kAreasOffset;
constexpr int kSegmentAreaBytes = kDVSegmentMacroblockCount * kAreaBytes;
// Bytes past a kept code's padding that dv_copy_bits may read.
constexpr int kCopyReadBeyond = 8 - kDVBitWriterPadding;
static_assert((12 + 63 * 30 + 4 + 7) / 8 + kDVBitWriterPadding + kCopyReadBeyond <= kDVBlockBitsCapacity);

struct Area {
  uint8_t* bytes;
  int capacity;  // bits
  int used;
};

struct Overflow {
  const uint8_t* bits;
  int position;
  int end;
  int remaining() const { return end - position; }
};

// The block areas of the five DIF blocks side by side, built here and copied
// out at the end: blocks code straight into their areas, and the writer's
// stores past an area's end land in the next area before its own codes
// overwrite them, or in the spare room after the last one.
struct Segment {
  alignas(64) uint8_t areas_bytes[kSegmentAreaBytes + kDVBlockBitsCapacity];
  // Codes that did not fit their area, whole.
  alignas(16) uint8_t codes[kDVSegmentMacroblockCount][kDVEncodeMaxBlocks][kDVBlockBitsCapacity];
  Area areas[kDVSegmentMacroblockCount][kDVEncodeMaxBlocks];
  Overflow overflow[kDVSegmentMacroblockCount][kDVEncodeMaxBlocks];
};

void move_bits(Overflow& from, Area& to) {
  const int count = std::min(from.remaining(), to.capacity - to.used);
  if (count <= 0) return;
  dv_copy_bits(to.bytes, to.used, from.bits, from.position, count);
  from.position += count;
  to.used += count;
}

// Pass 1: every block into its own area. A code longer than its area is kept
// whole for the later passes, and what it wrote past the area is cleared.
void place_blocks(const DVEncodeSegment& segment, Segment& s) {
  std::memset(s.areas_bytes, 0, kSegmentAreaBytes);
  uint8_t* area = s.areas_bytes;
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    const DVEncodeMacroblock& mb = segment[m];
    for (int b = 0; b < mb.block_count; ++b) {
      const int bits = dv_vlc_encode_block(mb.blocks[b], area);
      const int bytes = dv_block_area_bytes(mb.block_count, b);
      const int placed = std::min(bits, bytes * 8);
      if (bits > placed) {
        const int written = (bits + 7) / 8 + kDVBitWriterPadding;
        std::memcpy(s.codes[m][b], area, static_cast<size_t>(written));
        // dv_copy_bits reads eight bytes from the byte of the last bit.
        std::memset(s.codes[m][b] + written, 0, kCopyReadBeyond);
        std::memset(area + bytes, 0, static_cast<size_t>(written - bytes));
      }
      s.areas[m][b] = {area, bytes * 8, placed};
      s.overflow[m][b] = {s.codes[m][b], placed, bits};
      area += bytes;
    }
  }
}

}  // namespace

void dv_copy_bits(uint8_t* destination, int destination_bit, const uint8_t* source, int source_bit,
                  int count) {
  // Up to 56 bits a step: with the destination's bit offset (0-7) they fit
  // one big-endian word, read and written whole.
  constexpr int kChunk = 56;
  while (count > 0) {
    const int chunk = std::min(count, kChunk);
    uint64_t word;
    std::memcpy(&word, source + (source_bit >> 3), sizeof word);
    const uint64_t value = (__builtin_bswap64(word) << (source_bit & 7)) >> (64 - chunk);
    uint8_t* d = destination + (destination_bit >> 3);
    uint64_t window;
    std::memcpy(&window, d, sizeof window);
    window = __builtin_bswap64(__builtin_bswap64(window) | value << (64 - (destination_bit & 7) - chunk));
    std::memcpy(d, &window, sizeof window);
    source_bit += chunk;
    destination_bit += chunk;
    count -= chunk;
  }
}

void dv_pack_segment(const DVEncodeSegment& segment, uint8_t* blocks) {
  Segment s;
  place_blocks(segment, s);
  // Pass 2: overflow into free space of the same macroblock.
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    const int count = segment[m].block_count;
    for (int b = 0; b < count; ++b) {
      for (int f = 0; f < count && s.overflow[m][b].remaining() > 0; ++f) {
        move_bits(s.overflow[m][b], s.areas[m][f]);
      }
    }
  }
  // Pass 3: what remains into free space anywhere in the segment, the
  // areas in segment order. A full area stays full, so each block's rest
  // starts at the first area that still has room (n, f).
  int n = 0, f = 0;
  for (int m = 0; m < kDVSegmentMacroblockCount && n < kDVSegmentMacroblockCount; ++m) {
    for (int b = 0; b < segment[m].block_count; ++b) {
      Overflow& from = s.overflow[m][b];
      while (from.remaining() > 0 && n < kDVSegmentMacroblockCount) {
        Area& to = s.areas[n][f];
        move_bits(from, to);
        if (to.used < to.capacity) break;
        if (++f == segment[n].block_count) {
          f = 0;
          ++n;
        }
      }
    }
  }
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    uint8_t* block = blocks + m * kDVBlockBytes;
    block[kIdBytes] = static_cast<uint8_t>((segment[m].sta << 4) | (segment[m].qno & 0x0F));
    std::memcpy(block + kAreasOffset, s.areas_bytes + m * kAreaBytes, kAreaBytes);
  }
}
