// Packing of a coded video segment into its five video DIF blocks.
//
// Every block's header and codes go into its own area first. What does not
// fit moves, in order, into the free space of the same macroblock's blocks,
// then into the free space anywhere in the segment; bits that find no room
// are dropped, free bits that receive nothing are 0.
#pragma once

#include <cstdint>

#include "dv/encode/encoder_work.h"

// Writes bytes 3 to 79 (STA/QNO and the block areas) of the five DIF blocks
// that start at `blocks`, 80 bytes apart. The block IDs are left alone.
void dv_pack_segment(const DVEncodeSegment& segment, uint8_t* blocks);

// Moves `count` bits from `source` at bit `source_bit` into the zero bits of
// `destination` at `destination_bit` (big-endian bit order). The source must
// be readable, and the destination readable and writable, for eight bytes
// from the byte of its last bit; the destination's bytes there keep their
// value.
void dv_copy_bits(uint8_t* destination, int destination_bit, const uint8_t* source, int source_bit,
                  int count);
