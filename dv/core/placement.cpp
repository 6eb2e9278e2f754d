// The macroblock shuffle of the DV standards, generated at compile time.
//
// The five macroblocks of a video segment come from five superblock columns
// (2, 1, 3, 0, 4) and five superblock rows (r + 2, r + 6, r + 8, r, r + 4,
// modulo the number of superblock rows, r the sequence number), so that a
// damaged sequence spreads its loss over the picture. Inside a superblock the
// segments walk the macroblocks column by column, down one column and up the
// next.
#include "dv/core/placement.h"

#include <cstddef>

namespace {

constexpr uint32_t kSuperblockColumn[5] = {2, 1, 3, 0, 4};
constexpr uint32_t kSuperblockRowOffset[5] = {2, 6, 8, 0, 4};
constexpr uint32_t kSegments = kDVSegmentsPerSequence;
constexpr uint32_t kPerSegment = kDVMacroblocksPerSegment;

// Row of the index-th macroblock of a serpentine walk over columns `height` tall.
constexpr uint32_t serpentine_row(uint32_t index, uint32_t height) {
  const uint32_t row = index % height;
  return (index / height) % 2 == 0 ? row : height - 1 - row;
}

// Where one macroblock lands: DIF channel, sequence within the channel,
// segment within the sequence and macroblock within the segment.
struct MacroblockAddress {
  uint32_t channel;
  uint32_t sequence;
  uint32_t segment;
  uint32_t index;
};

// 25 Mb/s 4:2:0: 16 x 16 macroblocks, superblocks of 9 x 3.
constexpr DVMacroblockPosition place_420(const MacroblockAddress& a, uint32_t rows) {
  const uint32_t row = (a.sequence + kSuperblockRowOffset[a.index]) % rows;
  return {(kSuperblockColumn[a.index] * 9 + a.segment / 3) * 16,
          (row * 3 + serpentine_row(a.segment, 3)) * 16};
}

// 50 Mb/s: 16 x 8 macroblocks; the two channels' superblocks alternate
// down the picture in bands of three macroblock rows.
constexpr DVMacroblockPosition place_50(const MacroblockAddress& a, uint32_t rows) {
  const uint32_t row = (a.sequence + kSuperblockRowOffset[a.index]) % rows;
  return {(kSuperblockColumn[a.index] * 9 + a.segment / 3) * 16,
          ((row * 2 + a.channel) * 3 + serpentine_row(a.segment, 3)) * 8};
}

// 25 Mb/s 4:1:1: 32 x 8 macroblocks in bands of six rows; superblock c
// starts half-way through 32-pixel column 9c/2 when c is odd. The last
// column is 16 pixels wide and holds 16 x 16 macroblocks.
constexpr DVMacroblockPosition place_411(const MacroblockAddress& a, uint32_t rows) {
  const uint32_t row = (a.sequence + kSuperblockRowOffset[a.index]) % rows;
  const uint32_t superblock = kSuperblockColumn[a.index];
  const uint32_t k = a.segment + (superblock % 2) * 3;
  const uint32_t column = superblock * 9 / 2 + k / 6;
  const uint32_t band_row = serpentine_row(k, 6);
  if (column < 22) return {column * 32, (row * 6 + band_row) * 8};
  return {704, (row * 6 + band_row * 2) * 8};
}

// DVCPRO HD 720-line: 16 x 16 macroblocks; each channel pair (0-1, or 2-3
// for the second frame of a pair) makes one picture of 60 x 45 macroblocks
// in ten bands of alternately four and five rows.
constexpr DVMacroblockPosition place_720(const MacroblockAddress& a) {
  const uint32_t block = (a.channel * 10 + a.sequence) * kSegments + a.segment;
  const uint32_t band =
      (4 * a.channel + a.sequence / 5 + 2 * block + kSuperblockRowOffset[a.index]) % 10;
  const uint32_t k = (block / 5) % kSegments + (band % 2) * 3;
  const uint32_t band_start = band / 2 * 9 + (band % 2) * 4;
  return {(kSuperblockColumn[a.index] * 12 + (a.channel % 2) * 6 + k % 6) * 16,
          (band_start + k / 6) * 16};
}

// DVCPRO HD 1080-line at 59.94 Hz (1280 coded pixels): superblock columns of
// 18 would make 90 columns; the ten beyond the picture fill rows 0-3, 64-66
// and the bottom row of 32 x 8 macroblocks at line 1072.
constexpr DVMacroblockPosition place_1080_60(const MacroblockAddress& a) {
  const uint32_t block = (a.channel * 10 + a.sequence) * kSegments + a.segment;
  const uint32_t band =
      (4 * a.channel + a.sequence / 5 + 2 * block + kSuperblockRowOffset[a.index]) % 10;
  const uint32_t k = (block / 5) % kSegments;
  uint32_t x = kSuperblockColumn[a.index] * 18 + (a.channel % 2) * 9 + k % 9;
  uint32_t y = (band * 3 + k / 9) * 2 + a.channel / 2 + 4;
  if (x >= 80) {
    const uint32_t spill = x - 80;
    if (y < 36) {
      x = (y - 4) / 4 * 10 + spill;
      y = (y - 4) % 4;
    } else if (y < 60) {
      x = (y - 36) / 3 * 10 + spill;
      y = 64 + (y - 36) % 3;
    } else {
      x = (y - 60) * 20 + spill * 2;
      y = 67;
    }
  }
  return {x * 16, y * 16};
}

// DVCPRO HD 1080-line at 50 Hz (1440 coded pixels): 90 columns; sequence 11
// of channel 0 carries the top row and the bottom row of 32 x 8 macroblocks,
// sequence 11 of the other channels carries no picture.
constexpr DVMacroblockPosition place_1080_50(const MacroblockAddress& a) {
  if (a.sequence == 11) {
    if (a.channel != 0) return {kDVNoPicture, kDVNoPicture};
    const uint32_t n = a.index * kSegments + a.segment;
    if (n < 90) return {n * 16, 0};
    return {(n - 90) * 32, 1072};
  }
  const uint32_t block = (a.channel * 11 + a.sequence) * kSegments + a.segment;
  const uint32_t band = (4 * a.channel + block + kSuperblockRowOffset[a.index]) % 11;
  const uint32_t k = (block / 11) % kSegments;
  return {(kSuperblockColumn[a.index] * 18 + (a.channel % 2) * 9 + k % 9) * 16,
          ((band * 3 + k / 9) * 2 + a.channel / 2 + 1) * 16};
}

constexpr DVMacroblockPosition place(uint32_t type, const MacroblockAddress& a) {
  switch (type) {
    case kDVStream420_625: return place_420(a, 12);
    case kDVStream411_625: return place_411(a, 12);
    case kDVStream411_525: return place_411(a, 10);
    case kDVStream50_625: return place_50(a, 12);
    case kDVStream50_525: return place_50(a, 10);
    case kDVStream720_50:
      // Sequences 10 and 11 of each channel carry no picture.
      if (a.sequence >= 10) return {kDVNoPicture, kDVNoPicture};
      return place_720(a);
    case kDVStream720_60: return place_720(a);
    case kDVStream1080_50: return place_1080_50(a);
    default: return place_1080_60(a);
  }
}

constexpr uint32_t sequences_per_channel(uint32_t type) {
  return (type & kDVStreamBit525) ? 10 : 12;
}

template <uint32_t Type>
constexpr auto make_placement() {
  constexpr uint32_t per_channel = sequences_per_channel(Type);
  constexpr uint32_t channels =
      (Type & kDVStreamBit1080) ? 4 : ((Type & kDVStreamBit50Mbps) ? 2 : 1);
  constexpr uint32_t sets = (Type & kDVStreamBit720) ? 2 : 1;
  std::array<DVMacroblockPosition, sets * channels * per_channel * kDVMacroblocksPerSequence>
      table{};
  size_t n = 0;
  for (uint32_t set = 0; set < sets; ++set) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
      for (uint32_t sequence = 0; sequence < per_channel; ++sequence) {
        for (uint32_t segment = 0; segment < kSegments; ++segment) {
          for (uint32_t index = 0; index < kPerSegment; ++index) {
            table[n++] = place(Type, {set * channels + channel, sequence, segment, index});
          }
        }
      }
    }
  }
  return table;
}

constexpr auto kPlacement420_625 = make_placement<kDVStream420_625>();
constexpr auto kPlacement411_625 = make_placement<kDVStream411_625>();
constexpr auto kPlacement411_525 = make_placement<kDVStream411_525>();
constexpr auto kPlacement50_625 = make_placement<kDVStream50_625>();
constexpr auto kPlacement50_525 = make_placement<kDVStream50_525>();
constexpr auto kPlacement720_50 = make_placement<kDVStream720_50>();
constexpr auto kPlacement720_60 = make_placement<kDVStream720_60>();
constexpr auto kPlacement1080_50 = make_placement<kDVStream1080_50>();
constexpr auto kPlacement1080_60 = make_placement<kDVStream1080_60>();

constexpr std::array<const DVMacroblockPosition*, 38> make_placement_index() {
  std::array<const DVMacroblockPosition*, 38> index{};
  index[kDVStream420_625] = kPlacement420_625.data();
  index[kDVStream411_625] = kPlacement411_625.data();
  index[kDVStream411_525] = kPlacement411_525.data();
  index[kDVStream50_625] = kPlacement50_625.data();
  index[kDVStream50_525] = kPlacement50_525.data();
  index[kDVStream720_50] = kPlacement720_50.data();
  index[kDVStream720_60] = kPlacement720_60.data();
  index[kDVStream1080_50] = kPlacement1080_50.data();
  index[kDVStream1080_60] = kPlacement1080_60.data();
  return index;
}

// Position of video block b (0-134) within a sequence: after the header,
// two subcode and three VAUX blocks come nine groups of one audio block and
// fifteen video blocks.
constexpr uint32_t video_block_position(uint32_t b) { return 6 + (b / 15) * 16 + 1 + b % 15; }

template <bool WithHeader>
constexpr auto make_video_block_offsets() {
  constexpr uint32_t sequence_bytes = WithHeader ? kDVSequenceBytes : kDVSequenceBytesNoHeader;
  constexpr uint32_t skipped = WithHeader ? 0 : 1;
  std::array<uint32_t, kDVVideoBlockOffsetCount> offsets{};
  for (uint32_t s = 0; s < kDVMaxSequences; ++s) {
    for (uint32_t b = 0; b < kDVMacroblocksPerSequence; ++b) {
      offsets[s * kDVMacroblocksPerSequence + b] =
          s * sequence_bytes + kDVBlockBytes * (video_block_position(b) - skipped) + 3;
    }
  }
  return offsets;
}

}  // namespace

constinit const std::array<const DVMacroblockPosition*, 38> kDVMacroblockPlacement =
    make_placement_index();
constinit const std::array<uint32_t, kDVVideoBlockOffsetCount> kDVVideoBlockOffsets150 =
    make_video_block_offsets<true>();
constinit const std::array<uint32_t, kDVVideoBlockOffsetCount> kDVVideoBlockOffsets149 =
    make_video_block_offsets<false>();
