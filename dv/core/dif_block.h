// Work records of one compressed macroblock (one video DIF block) and the
// parsing of the video block header.
//
// Video block payload (77 bytes after the 3-byte block ID): STA (bits 7-4)
// and QNO (bits 3-0), then the block areas one after the other: 25 and 50
// Mb/s four of 14 bytes and two of 10; DVCPRO HD six of 10 bytes and two of 8.
// An area starts with the 9-bit DC, the DCT mode bit and the 2-bit class.
#pragma once

#include <cstdint>

inline constexpr int kDVVideoPayloadBytes = 77;
inline constexpr int kDVBlocksSD = 6;
inline constexpr int kDVBlocksHD = 8;

// Area size in bytes of block `index` of a macroblock of `block_count` blocks.
constexpr int dv_block_area_bytes(int block_count, int index) {
  return block_count == kDVBlocksHD ? (index < 6 ? 10 : 8) : (index < 4 ? 14 : 10);
}

// STA bits the decoder looks at.
inline constexpr uint8_t kDVStaDamaged = 0x1;   // macroblock not decoded
inline constexpr uint8_t kDVStaNoCarry = 0x8;   // no later block of the segment is carried

struct DVBlockWork {
  uint8_t dct_mode;  // SD: 0 = 8-8, 1 = 2-4-8; HD: 1 = field macroblock (block 0)
  uint8_t klass;
  uint8_t position;  // next scan position; above the limit once finished
  uint8_t leftover_count;
  uint32_t leftover_bits;  // unread bits of an unfinished block, right-aligned
  int16_t* coefficients;   // 64 values, natural order
  int16_t* second;         // the block's second coefficient area
  const uint8_t* scan;
};

struct DVMacroblockWork {
  DVBlockWork blocks[kDVBlocksHD];
  alignas(16) int16_t coefficients[kDVBlocksHD][64];
  alignas(16) int16_t second[kDVBlocksHD][64];
  uint32_t x;
  uint32_t y;
  uint8_t qno;
  uint8_t sta;
  const uint8_t* areas;  // first block area: the payload byte after STA/QNO
  int block_count;
};

// Points the block descriptors at their coefficient areas.
void dv_init_macroblock_work(DVMacroblockWork& work, int block_count);

// Whether a frame's DIF blocks are where a stream type puts them: the ID of
// every video block (section, sequence within its channel, block number)
// and, with 150-block sequences, the header block of every sequence (its ID
// and its 525/625 flag). A block that is not where its type puts it belongs
// to another frame, another type or none, and its macroblock is damaged.
class DVBlockPlaces {
 public:
  DVBlockPlaces(const uint8_t* frame, uint32_t stream_type, bool header_blocks);
  // Header block of global sequence s (true without header blocks).
  bool sequence_header_fits(uint32_t sequence) const;
  // The ID before `payload` names video block `block` (0-134) of global
  // sequence `sequence`.
  bool video_block_fits(const uint8_t* payload, uint32_t sequence, uint32_t block) const {
    const uint8_t* id = payload - 3;
    return (id[0] & kSectionBits) == kVideoSection && id[1] >> 4 == sequence % sequences_per_channel_ &&
           id[2] == block;
  }

 private:
  static constexpr uint8_t kSectionBits = 0xE0;
  static constexpr uint8_t kVideoSection = 0x80;
  const uint8_t* frame_;
  uint32_t sequences_per_channel_;
  bool header_blocks_;
  bool is_625_;
};

// Reads STA and QNO of a 77-byte video block payload and keeps the area
// pointer and the picture position.
void dv_parse_video_block(DVMacroblockWork& work, const uint8_t* payload, uint32_t x, uint32_t y);
