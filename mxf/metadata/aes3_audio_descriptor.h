// AES3 audio descriptor of one sound track.
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CAES3AudioDescriptor : public CLocalSet {
 public:
  explicit CAES3AudioDescriptor(CKLVObject* parent);

  // Null gives 16 zero bytes. Must be set before the descriptor is written.
  void SetEssenceContainer(const uint8_t* label) { essence_container.Assign(label); }
  // Sampling rate, quantization bits, block align and average bytes per
  // second of one channel of samples of the given size.
  void SetSampleFormat(uint32_t sample_rate, uint32_t bits_per_sample);

  uint32_t linked_track_id = 0;  // written in the OP1a profile
  uint32_t sample_rate_numerator = 0;
  uint32_t sample_rate_denominator = 0;
  uint64_t container_duration = 0;  // written in the OP-Atom profile
  UL essence_container;
  uint32_t audio_sampling_rate_numerator = 48000;
  uint32_t audio_sampling_rate_denominator = 1;
  uint8_t locked = 1;
  int8_t audio_reference_level = 0;
  uint32_t channel_count = 1;
  uint32_t quantization_bits = 16;
  uint16_t block_align = 2;
  uint32_t average_bytes_per_second = 96000;
  Identifier<9u> channel_status_mode;
  Identifier<32u> fixed_channel_status_data;

 protected:
  void WriteItems(CLocalItems& items) const override;
};
