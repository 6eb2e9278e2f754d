#include "dv/core/dif_block.h"

#include "dv/core/vlc_tables.h"

void dv_init_macroblock_work(DVMacroblockWork& work, int block_count) {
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
