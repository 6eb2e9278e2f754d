/*
 * Prepares a macroblock's work record, fills it from a video block's payload, and checks a
 * sequence's header block against the stream type. dv_init_macroblock_work has to run before
 * dv_parse_video_block, because it clears the STA, QNO and area pointer that the parse stores.
 */
#include "dv/core/dif_block.h"

#include "dv/core/stream_type.h"
#include "dv/core/vlc_tables.h"

void dv_init_macroblock_work(DVMacroblockWork& work, int block_count) {
  // All eight descriptors are reset whatever block_count is, so a six-block macroblock keeps no
  // stale state in the last two.
  for (int i = 0; i < kDVBlocksHD; ++i) {
    DVBlockWork& b = work.blocks[i];
    b = DVBlockWork{};
    b.coefficients = work.coefficients[i];
    b.second = work.second[i];
    b.scan = kDVScan88;
  }
  work.block_count = block_count;
  work.areas = nullptr;
  work.sta = 0;
  work.qno = 0;
}

void dv_parse_video_block(DVMacroblockWork& work, const uint8_t* payload, uint32_t x, uint32_t y) {
  work.sta = payload[0] >> 4;
  work.qno = payload[0] & 0x0F;
  work.areas = payload + 1;
  work.x = x;
  work.y = y;
}

DVBlockPlaces::DVBlockPlaces(const uint8_t* frame, uint32_t stream_type, bool header_blocks)
    : frame_(frame),
      sequences_per_channel_((stream_type & kDVStreamBit525) ? 10 : 12),
      header_blocks_(header_blocks),
      is_625_((stream_type & kDVStreamBit525) == 0) {}

bool DVBlockPlaces::sequence_header_fits(uint32_t sequence) const {
  if (!header_blocks_) return true;
  // Section 0, block 0; the first payload byte carries DSF (set: 625/50).
  const uint8_t* block = frame_ + size_t{sequence} * kDVSequenceBytes;
  // With ten sequences per channel, global sequence 13 must carry number 3.
  return (block[0] & kSectionBits) == 0 && block[1] >> 4 == sequence % sequences_per_channel_ &&
         block[2] == 0 && ((block[3] & 0x80) != 0) == is_625_;
}
