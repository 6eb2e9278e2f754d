// The fixed parts of an encoded DIF sequence: block IDs and the header,
// subcode, VAUX and audio blocks, whose contents depend only on the stream
// type and the flags.
#pragma once

#include <cstdint>

// Section types of DIF blocks.
enum DVSection : uint8_t {
  kDVSectionHeader = 0,
  kDVSectionSubcode = 1,
  kDVSectionVaux = 2,
  kDVSectionAudio = 3,
  kDVSectionVideo = 4,
};

// The fields of a DIF block ID.
struct DVIdRecord {
  uint8_t section;
  uint8_t dseq;      // DIF sequence number within its channel
  uint8_t fsc;       // channel (0 or 1)
  uint8_t low_bits;  // 7, or 3 in the second frame of a 720-line pair
  uint8_t block;     // DIF block number
};

// ID of block 0 of section 0 in global DIF sequence s of a stream type.
DVIdRecord dv_sequence_id(uint32_t stream_type, uint32_t sequence);
// Writes the 3 ID bytes.
void dv_write_dif_id(const DVIdRecord& id, uint8_t* destination);

// Start of block p of the 150-block layout (p = 0 is the header block) in a
// sequence that starts at `sequence`; without header blocks every block sits
// one place earlier.
inline uint8_t* dv_sequence_block(uint8_t* sequence, bool header_blocks, uint32_t p) {
  return sequence + (header_blocks ? p : p - 1) * 80;
}

// Writes the header block (when present), the two subcode blocks, the three
// VAUX blocks and the nine audio blocks of global sequence `sequence`.
// `flags` are the caller's DVCodecFlags (4:1:1 and 16:9 bits are read).
void dv_write_fixed_blocks(uint8_t* sequence, bool header_blocks, uint32_t stream_type,
                           uint32_t flags, uint32_t sequence_number);
