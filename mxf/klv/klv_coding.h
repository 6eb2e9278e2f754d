// Small KLV coding helpers shared by every item class.
#pragma once

#include <cstdint>

class CBaseStream;

// Key and BER length of a fill item: a gap between 1 and this many bytes
// cannot hold one.
constexpr uint32_t kMXFFillItemMinimum = 20;

// BER long-form length of size bytes (1 to 9): 0x80 + size - 1, then the
// value most significant first. A value that does not fit is refused (-28),
// a bad size too (-30); nothing is written then.
int32_t mxf_ber_encode(uint8_t* out, uint64_t value, uint32_t size);
int32_t mxf_write_ber(CBaseStream* stream, uint64_t value, uint32_t size);

// Rounds value up to a multiple of alignment (0 counts as 1).
uint64_t mxf_round_up(uint64_t value, uint32_t alignment);

// Rounds used up to a multiple of alignment such that the room left over is
// either 0 or large enough for a fill item (at least fill_minimum bytes), so
// the size always equals the bytes written.
uint64_t mxf_round_up_fillable(uint64_t used, uint32_t alignment, uint32_t fill_minimum);

// Rounds triplet up to a multiple of alignment followed by a fill item that
// is never empty: when the room left is at most fill_header bytes (a fill
// item's key and length), further units are added. Alignment 0 or 1 adds
// nothing: such items carry no fill.
uint64_t mxf_round_up_nonempty_fill(uint64_t triplet, uint32_t alignment, uint64_t fill_header);

// 1 when the first n bytes are equal (also for n = 0), else 0.
int32_t mxf_bytes_equal(const void* a, const void* b, uint32_t n);

// Header of one local-set item: 2-byte tag, 2-byte big-endian length.
int32_t mxf_write_local_tag(CBaseStream* stream, uint16_t tag, uint16_t length);
