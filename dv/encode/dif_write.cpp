/*
 * Lays down the non-video blocks of one DIF sequence from constant tables. dv_write_fixed_blocks
 * derives one ID from the sequence number; write_block stamps a copy of it with section and block
 * number and fills the 77 bytes behind it. The header, VAUX and audio packs are then copied over
 * that fill, so the fill has to come first. Where the VAUX and audio packs land depends on whether
 * the sequence number within the channel is odd. The video blocks are left untouched.
 */
#include "dv/encode/dif_write.h"

#include <cstring>

#include "dv/core/stream_type.h"
#include "korvan/korvan.h"

namespace {

constexpr uint32_t kAudioBlocks = 9;
constexpr uint8_t kFill = 0xFF;

// Bytes 3-7 of the header block.
const uint8_t* header_bytes(uint32_t stream_type, uint32_t flags) {
  static const uint8_t k625[5] = {0xBF, 0x68, 0x78, 0x78, 0x78};
  static const uint8_t k625_411[5] = {0xBF, 0xF9, 0xF9, 0x79, 0xF9};
  static const uint8_t k525_411[5] = {0x3F, 0xF9, 0xF9, 0x79, 0xF9};
  static const uint8_t k525[5] = {0x3F, 0x68, 0x78, 0x78, 0x78};
  static const uint8_t kHD50[5] = {0xBF, 0xFF, 0xFF, 0x7F, 0xFF};
  static const uint8_t kHD60[5] = {0x3F, 0xFF, 0xFF, 0x7F, 0xFF};
  switch (stream_type) {
    case kDVStream411_625:
    case kDVStream50_625:
      return k625_411;
    case kDVStream411_525:
      return (flags & kDVFlagEncode411) ? k525_411 : k525;
    case kDVStream50_525:
      return k525_411;
    case kDVStream720_50:
    case kDVStream1080_50:
      return kHD50;
    case kDVStream720_60:
    case kDVStream1080_60:
      return kHD60;
    default:
      // kDVStream420_625 has no case of its own and takes this row.
      return k625;
  }
}

// Source pack 0x60 and source-control pack 0x61 of the VAUX.
void vaux_packs(uint32_t stream_type, bool wide, uint8_t* p) {
  uint8_t source3 = 0x20, source4 = 0xFF, control1 = 0x33, control2 = wide ? 0xCA : 0xC8,
          control3 = 0xFC;
  switch (stream_type) {
    case kDVStream420_625:
      control2 = wide ? 0xCF : 0xC8;
      control3 = 0xFD;
      break;
    case kDVStream411_525: source3 = 0x00; break;
    case kDVStream50_625: source3 = 0x24; break;
    case kDVStream50_525: source3 = 0x04; break;
    case kDVStream720_50: source3 = 0xF8; break;
    case kDVStream720_60: source3 = 0xD8; break;
    case kDVStream1080_50: source3 = 0xF4; break;
    case kDVStream1080_60: source3 = 0xD4; break;
    default: break;
  }
  // Has to follow the switch: these types keep the source3 chosen there, but control2 becomes 0xCA
  // whether or not `wide` is set.
  if (stream_type & (kDVStreamBit720 | kDVStreamBit1080)) {
    source4 = 0x7F;
    control1 = 0x3F;
    control2 = 0xCA;
  }
  const uint8_t packs[10] = {0x60, 0xFF, 0xFF, source3, source4, 0x61, control1, control2, control3, 0xFF};
  std::memcpy(p, packs, sizeof packs);
}

// `id` is a copy, so the caller can reuse its own for the next block. Writes 3 + 77 = 80 bytes,
// one whole block.
void write_block(uint8_t* block, DVIdRecord id, DVSection section, uint8_t number, uint8_t fill) {
  id.section = section;
  id.block = number;
  dv_write_dif_id(id, block);
  std::memset(block + 3, fill, 77);
}

}  // namespace

// Splits the global number into channel and number within the channel, with 12 sequences per
// channel in 50 Hz types and 10 in 60 Hz ones. For kDVStream50_625, s = 14 gives fsc 1 and dseq 2.
DVIdRecord dv_sequence_id(uint32_t stream_type, uint32_t s) {
  DVIdRecord id{kDVSectionHeader, 0, 0, 7, 0};
  uint32_t dseq = s;
  uint32_t fsc = 0;
  switch (stream_type) {
    case kDVStream50_625:
      fsc = s > 11;
      dseq = fsc ? s - 12 : s;
      break;
    case kDVStream50_525:
      fsc = s > 9;
      dseq = fsc ? s - 10 : s;
      break;
    case kDVStream720_50:
    case kDVStream1080_50:
      // s = 40 is sequence 16 of the second 24, so fsc is 1, dseq is 40 % 12 = 4 and low_bits
      // becomes 3.
      fsc = (s < 24 ? s : s - 24) > 11;
      dseq = s % 12;
      if (s >= 24) id.low_bits = 3;
      break;
    case kDVStream720_60:
    case kDVStream1080_60:
      fsc = (s < 20 ? s : s - 20) > 9;
      dseq = s % 10;
      if (s >= 20) id.low_bits = 3;
      break;
    default:
      break;
  }
  id.dseq = static_cast<uint8_t>(dseq);
  id.fsc = static_cast<uint8_t>(fsc);
  return id;
}

void dv_write_dif_id(const DVIdRecord& id, uint8_t* destination) {
  destination[0] = static_cast<uint8_t>(id.section * 32 + 16 + 15);
  // The fields are added, not masked, so dseq must stay below 16, fsc below 2 and low_bits below
  // 8. dseq 2, fsc 1 and low_bits 7 give 0x2F.
  destination[1] = static_cast<uint8_t>(id.dseq * 16 + id.fsc * 8 + id.low_bits);
  destination[2] = id.block;
}

void dv_write_fixed_blocks(uint8_t* sequence, bool header_blocks, uint32_t stream_type,
                           uint32_t flags, uint32_t sequence_number) {
  const DVIdRecord id = dv_sequence_id(stream_type, sequence_number);
  const bool odd = (id.dseq & 1) != 0;
  // Block 0 has a place only in this layout; without header blocks its address would fall before
  // the sequence.
  if (header_blocks) {
    uint8_t* header = dv_sequence_block(sequence, true, 0);
    write_block(header, id, kDVSectionHeader, 0, kFill);
    std::memcpy(header + 3, header_bytes(stream_type, flags), 5);
  }
  for (uint8_t b = 0; b < 2; ++b) {
    write_block(dv_sequence_block(sequence, header_blocks, 1 + b), id, kDVSectionSubcode, b, kFill);
  }
  for (uint8_t b = 0; b < 3; ++b) {
    write_block(dv_sequence_block(sequence, header_blocks, 3 + b), id, kDVSectionVaux, b, kFill);
  }
  // Odd sequences carry the two packs at the start of VAUX block 0, even ones in VAUX block 2
  // after nine 5-byte packs: 3 + 9 * 5 = 48.
  uint8_t* packs = odd ? dv_sequence_block(sequence, header_blocks, 3) + 3
                       : dv_sequence_block(sequence, header_blocks, 5) + 48;
  vaux_packs(stream_type, (flags & kDVFlagWide) != 0, packs);

  static const uint8_t kAudioSource[5] = {0x50, 0xD8, 0x00, 0xE0, 0xC0};
  static const uint8_t kAudioControl[5] = {0x51, 0x3F, 0xCF, 0xA0, 0xFF};
  const uint32_t source_block = odd ? 0 : 3;
  for (uint32_t k = 0; k < kAudioBlocks; ++k) {
    // Audio blocks sit 16 places apart, from 6 to 134. The first five payload bytes hold a pack or
    // fill, and the rest stays zero.
    uint8_t* block = dv_sequence_block(sequence, header_blocks, 6 + 16 * k);
    write_block(block, id, kDVSectionAudio, static_cast<uint8_t>(k), 0x00);
    const uint8_t* pack = k == source_block       ? kAudioSource
                          : k == source_block + 1 ? kAudioControl
                                                  : nullptr;
    if (pack) {
      std::memcpy(block + 3, pack, 5);
    } else {
      std::memset(block + 3, kFill, 5);
    }
  }
}
