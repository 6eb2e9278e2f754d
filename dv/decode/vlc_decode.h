// Variable-length decoding of the five macroblocks of a video segment into
// quantised coefficients (natural order; coefficient 0 = 8 x DC, the others
// 16 x amplitude).
//
// Three passes share the segment's bits: a block decodes in its own area
// first; bits left over in finished blocks then continue the unfinished
// blocks of the same macroblock, and what remains continues the unfinished
// blocks of the whole segment. Macroblocks whose STA has bit 0 set are not
// decoded. Reads stay within the 77-byte payloads given to
// dv_parse_video_block. Reentrant; nothing is allocated.
#pragma once

#include "dv/core/dif_block.h"

inline constexpr int kDVSegmentMacroblocks = 5;
inline constexpr int kDVReducedLastPosition = 24;

void dv_vlc_decode_sd(DVMacroblockWork* segment);              // 25/50 Mb/s, three passes
void dv_vlc_decode_sd_single_pass(DVMacroblockWork* segment);  // first pass only
void dv_vlc_decode_sd_reduced(DVMacroblockWork* segment);      // first pass, positions 0-24
void dv_vlc_decode_hd(DVMacroblockWork* segment);              // DVCPRO HD, three passes
void dv_vlc_decode_hd_reduced(DVMacroblockWork* segment);      // first pass, positions 0-24
