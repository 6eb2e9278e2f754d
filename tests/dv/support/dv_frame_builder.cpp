/*
 * Lays out a whole frame in memory, channel by channel and sequence by sequence, giving each
 * 80-byte block its ID and then adding the packs that describe the format. Audio packs go into the
 * sequences of each channel, while the two VAUX packs are written once, near the start of the
 * frame. The remaining functions edit a finished frame in place, so they must run after
 * make_frame.
 */
#include "tests/dv/support/dv_frame_builder.h"

#include <algorithm>

namespace dvtest {

namespace {

constexpr size_t kBlock = 80;
constexpr size_t kSequence = 12000;

size_t channel_bytes(const FrameLayout& layout) {
  return layout.is_50hz ? 144000 : 120000;
}
uint32_t sequences(const FrameLayout& layout) {
  return layout.is_50hz ? 12 : 10;
}

void put_id(uint8_t* block, uint8_t sct_byte, uint32_t channel, uint32_t sequence, uint8_t number) {
  block[0] = sct_byte;
  // FSC is the low bit of the channel number, FSP clear for channels 2 and 3.
  const uint8_t fsc = (channel & 1) ? 0x08 : 0;
  const uint8_t fsp = channel >= 2 ? 0 : 0x04;
  // Channel 1, sequence 3 gives 0x30 | 0x08 | 0x04 | 0x03 = 0x3F.
  block[1] = static_cast<uint8_t>((sequence << 4) | fsc | fsp | 0x03);
  block[2] = number;
}

}  // namespace

size_t audio_block_offset(const FrameLayout& layout, uint32_t c, uint32_t q, uint32_t a) {
  // Six leading blocks come first, then groups of one audio block and 15 video blocks. Audio block
  // 3 is therefore block 54 of its sequence, 4320 bytes in.
  return c * channel_bytes(layout) + q * kSequence + (6 + 16 * a) * kBlock;
}

std::vector<uint8_t> make_frame(const FrameLayout& layout) {
  // Bytes that no later step writes keep the value 0xFF, including the whole payload of the video
  // blocks.
  std::vector<uint8_t> frame(layout.channels * channel_bytes(layout), 0xFF);
  for (uint32_t c = 0; c < layout.channels; ++c) {
    for (uint32_t q = 0; q < sequences(layout); ++q) {
      uint8_t* seq = frame.data() + c * channel_bytes(layout) + q * kSequence;
      for (uint32_t b = 0; b < 150; ++b) {
        uint8_t* block = seq + b * kBlock;
        if (b == 0) {
          put_id(block, 0x1F, c, q, 0);
          block[3] = layout.is_50hz ? 0xBF : 0x3F;
          const uint8_t apt = layout.apt_411 ? 0xF9 : 0xF8;
          for (int i = 4; i < 8; ++i) block[i] = i == 4 ? apt : (layout.apt_411 ? 0x79 : 0x78);
        } else if (b < 3) {
          put_id(block, 0x3F, c, q, static_cast<uint8_t>(b - 1));
        } else if (b < 6) {
          put_id(block, 0x5F, c, q, static_cast<uint8_t>(b - 3));
        } else if ((b - 6) % 16 == 0) {
          put_id(block, 0x76, c, q, static_cast<uint8_t>((b - 6) / 16));
        } else {
          // Video blocks count 0-134 over the sequence, past the audio blocks.
          put_id(block, 0x96, c, q, static_cast<uint8_t>(b - 7 - (b - 6) / 16));
        }
      }
      // Without packs the audio payloads stay 0xFF, so patch_audio_source finds nothing to change.
      if (!layout.audio_packs) continue;
      // Source pack in audio block 3 (even sequences) or 0 (odd), the
      // source-control pack in the block after it.
      const uint32_t a = q % 2 == 0 ? 3 : 0;
      uint8_t* source = frame.data() + audio_block_offset(layout, c, q, a) + 3;
      const uint8_t af_size = layout.is_50hz ? 24 : 20;
      // Marks which half of the channel's sequences this is: with 12 sequences, 0-5 get 0 and 6-11
      // get 1.
      const uint8_t half = q < sequences(layout) / 2 ? 0 : 1;
      const uint8_t system = layout.is_50hz ? 0xE0 : 0xC0;  // ML 1, 50/60, STYPE 0
      const bool pro = layout.professional_audio;
      const uint8_t pack[5] = {0x50, static_cast<uint8_t>((pro ? 0 : 0x80) | af_size),
                               static_cast<uint8_t>((pro ? 0x10 : 0) | half), system,
                               static_cast<uint8_t>(pro ? 0xC0 : 0x80)};
      std::copy(pack, pack + 5, source);
      uint8_t* control = frame.data() + audio_block_offset(layout, c, q, a + 1) + 3;
      const uint8_t consumer_control[5] = {0x51, 0x1C, 0xCF,
                                           static_cast<uint8_t>(layout.is_50hz ? 0xE4 : 0xF8), 0xFF};
      const uint8_t pro_control[5] = {0x51, 0x3C, 0xC7, 0x00, 0xFF};
      std::copy(pro ? pro_control : consumer_control, (pro ? pro_control : consumer_control) + 5,
                control);
    }
  }
  uint8_t* f = frame.data();
  // Only the low five bits of stype are kept, so a larger value can't disturb the 50 Hz bit. 50 Hz
  // with stype 4 gives 0xE4.
  const uint8_t s = static_cast<uint8_t>((layout.is_50hz ? 0x20 : 0) | (layout.stype & 0x1F) | 0xC0);
  const uint8_t source_pack[5] = {0x60, 0xFF, 0xFF, s, 0xFF};
  // Both VAUX packs fall in block 5 of the first sequence of channel 0; other sequences and
  // channels keep 0xFF there.
  std::copy(source_pack, source_pack + 5, f + kVauxSourcePack);
  const uint8_t control_pack[5] = {0x61, 0x3F, static_cast<uint8_t>(0xC8 | (layout.disp & 7)),
                                   static_cast<uint8_t>(0xFC | (layout.bcsys & 3)), 0xFF};
  std::copy(control_pack, control_pack + 5, f + kVauxControlPack);
  return frame;
}

void put_rate_pack(std::vector<uint8_t>& frame, uint8_t r1, uint8_t r2, uint8_t r3,
                   bool good_checksum) {
  uint8_t* p = frame.data() + kRatePack;
  p[0] = 0x64;
  p[1] = r1;
  p[2] = r2;
  p[3] = r3;
  // The sum wraps at 8 bits before the XOR: 1, 2, 3 gives 0x06 ^ 0x55 = 0x53. The wrong checksum
  // differs in the lowest bit only, here 0x52.
  const uint8_t sum = static_cast<uint8_t>(((r1 + r2 + r3) & 0xFF) ^ 0x55);
  p[4] = good_checksum ? sum : static_cast<uint8_t>(sum ^ 1);
}

void patch_audio_source(std::vector<uint8_t>& frame, int data_byte, uint8_t mask, uint8_t value) {
  for (size_t block = 0; block + kBlock <= frame.size(); block += kBlock) {
    // Section type 3 is audio. The pack header must be tested too, because most audio blocks hold
    // a control pack or plain 0xFF instead.
    if ((frame[block] >> 5) == 3 && frame[block + 3] == 0x50) {
      uint8_t& b = frame[block + 3 + data_byte];
      // Bits outside mask survive, and value must already sit at the field's position: 0xE0 with
      // mask 0x1F and value 2 becomes 0xE2.
      b = static_cast<uint8_t>((b & ~mask) | (value & mask));
    }
  }
}

}  // namespace dvtest
