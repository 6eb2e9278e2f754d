// The 4-byte AES3 audio header that starts the payload of every PES packet
// of AES3 audio in an MPEG-2 stream, and the descriptor that confirms such a
// stream after several equal headers.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/stream.h"

namespace SPL_AES3 {

inline constexpr uint32_t kAES3HeaderSize = 4;

class AES3Hdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
  // True when either header is invalid or the channel or sample-size codes
  // differ.
  bool Differs(const AES3Hdr& other) const;

  uint16_t audio_packet_size = 0;  // audio bytes after the header
  uint8_t number_channels = 0;     // code: 0 to 3 for 2, 4, 6, 8 channels
  uint8_t channel_identification = 0;
  uint8_t bits_per_sample = 0;     // code: 0 to 2 for 16, 20, 24 bits
  uint8_t alignment_bits = 0;
  uint8_t channels = 0;
  uint8_t bitsPerSample = 0;
};

class AES3StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  AES3StreamDescriptor() = default;
  // A copy starts counting again.
  AES3StreamDescriptor(const AES3StreamDescriptor& source);
  AES3StreamDescriptor& operator=(const AES3StreamDescriptor& source);

  // Feeds the payload of one packet that begins a unit; always false (ask
  // IsConfirmed). A payload without a valid header starts the count again.
  bool Detect(const uint8_t* payload, uint32_t size);
  // Four consecutive packets with equal headers.
  bool IsConfirmed() const;
  void Reset() override;

  const AES3Hdr& GetHeader() const { return header_; }

 private:
  AES3Hdr header_;
  uint32_t count_ = 0;
};

}  // namespace SPL_AES3
