/*
 * Describes one sound track and writes the description as a single local set. The constructor
 * fills in the fixed channel status bytes, SetSampleFormat derives the sizes that depend on the
 * sample format, and WriteItems chooses the items by the profile in the coding settings. Those
 * settings must be in place before the set is sized, since the two profiles give different
 * lengths.
 */
#include "mxf/metadata/aes3_audio_descriptor.h"

#include "mxf/metadata/coding_settings.h"

namespace {

// One 1-byte entry: channel status mode 1 (fixed 24-byte data).
constexpr std::array<uint8_t, 9> kChannelStatusMode = {0, 0, 0, 1, 0, 0, 0, 1, 1};
// One 24-byte block of professional-use channel status.
constexpr std::array<uint8_t, 32> kFixedChannelStatusData = {0, 0, 0, 1, 0, 0, 0, 0x18, 0x85};

}  // namespace

CAES3AudioDescriptor::CAES3AudioDescriptor(CKLVObject* parent)
    : CLocalSet("AES3AudioDescriptor", parent),
      channel_status_mode(kChannelStatusMode),
      fixed_channel_status_data(kFixedChannelStatusData) {}

void CAES3AudioDescriptor::SetSampleFormat(uint32_t sample_rate, uint32_t bits_per_sample) {
  audio_sampling_rate_numerator = sample_rate;
  audio_sampling_rate_denominator = 1;
  quantization_bits = bits_per_sample;
  // 20-bit samples travel in 3 bytes like 24-bit ones.
  block_align = bits_per_sample == 20 || bits_per_sample == 24 ? 3 : 2;
  // Uses the block align set just above: 48000 Hz at 24 bits gives 48000 * 3 = 144000. The channel
  // count does not enter.
  average_bytes_per_second = sample_rate * block_align;
}

void CAES3AudioDescriptor::WriteItems(CLocalItems& items) const {
  const bool op1a = GetCodingSettings()->profile == CMXFCodingSettings::kProfileOP1a;
  if (op1a) items.U32(0x3006, linked_track_id);
  items.Rational(0x3001, sample_rate_numerator, sample_rate_denominator);
  if (!op1a) items.U64(0x3002, container_duration);
  items.Id(0x3004, essence_container);
  items.Rational(0x3D03, audio_sampling_rate_numerator, audio_sampling_rate_denominator);
  items.U8(0x3D02, locked);
  // A negative level goes out as its two's complement byte, so -20 is written as 0xEC.
  if (op1a) items.U8(0x3D04, static_cast<uint8_t>(audio_reference_level));
  items.U32(0x3D07, channel_count);
  items.U32(0x3D01, quantization_bits);
  items.U16(0x3D0A, block_align);
  items.U32(0x3D09, average_bytes_per_second);
  if (op1a) {
    items.Id(0x3D10, channel_status_mode);
    items.Id(0x3D11, fixed_channel_status_data);
  }
}
