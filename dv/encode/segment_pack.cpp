#include "dv/encode/segment_pack.h"

#include <algorithm>
#include <cstring>

#include "dv/core/dif_block.h"
#include "dv/core/stream_type.h"
#include "dv/encode/vlc_encode.h"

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
  // By bit kDVEncodeMaxBlocks * m + b: the blocks with codes left over and
  // the areas with free bits, so that the passes visit only those.
  uint64_t overflowing = 0;
  uint64_t room = 0;
};

constexpr uint64_t kMacroblockBits = (uint64_t{1} << kDVEncodeMaxBlocks) - 1;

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
      const uint64_t bit = uint64_t{1} << (kDVEncodeMaxBlocks * m + b);
      if (bits > placed) s.overflowing |= bit;
      if (bits < bytes * 8) s.room |= bit;
      area += bytes;
    }
  }
}

// Moves a block's leftover codes into the areas of `candidates` (a subset of
// s.room) in segment order; an area it fills leaves s.room.
void spread(Segment& s, int index, uint64_t candidates) {
  Overflow& from = s.overflow[index / kDVEncodeMaxBlocks][index % kDVEncodeMaxBlocks];
  for (; candidates != 0; candidates &= candidates - 1) {
    const int i = __builtin_ctzll(candidates);
    Area& to = s.areas[i / kDVEncodeMaxBlocks][i % kDVEncodeMaxBlocks];
    move_bits(from, to);
    if (to.used < to.capacity) break;  // the block's codes are all placed
    s.room &= ~(uint64_t{1} << i);
  }
  if (from.remaining() == 0) s.overflowing &= ~(uint64_t{1} << index);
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
  for (uint64_t left = s.overflowing; left != 0; left &= left - 1) {
    const int index = __builtin_ctzll(left);
    const int shift = index / kDVEncodeMaxBlocks * kDVEncodeMaxBlocks;
    spread(s, index, s.room & (kMacroblockBits << shift));
  }
  // Pass 3: what remains into free space anywhere in the segment.
  for (uint64_t left = s.overflowing; left != 0 && s.room != 0; left &= left - 1) {
    spread(s, __builtin_ctzll(left), s.room);
  }
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    uint8_t* block = blocks + m * kDVBlockBytes;
    block[kIdBytes] = static_cast<uint8_t>((segment[m].sta << 4) | (segment[m].qno & 0x0F));
    std::memcpy(block + kAreasOffset, s.areas_bytes + m * kAreaBytes, kAreaBytes);
  }
}
