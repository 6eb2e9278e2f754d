/*
 * Decodes the 32-bit AES3 packet header and confirms a stream by a run of matching headers. Each
 * Detect call handles one packet, while header_ and count_ carry the run from call to call. Detect
 * returns false on every path, so success is read from IsConfirmed.
 */
#include "parsing/elementary/aes3/aes3_headers.h"

#include "parsing/core/bitstream_reader.h"

namespace SPL_AES3 {
namespace {

constexpr uint32_t kEqualHeadersNeeded = 4;
constexpr uint8_t kBitsPerSample[4] = {16, 20, 24, 0};

}  // namespace

bool AES3Hdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kAES3HeaderSize) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, kAES3HeaderSize);
  audio_packet_size = static_cast<uint16_t>(reader.ReadBits(16));
  number_channels = static_cast<uint8_t>(reader.ReadBits(2));
  channel_identification = static_cast<uint8_t>(reader.ReadBits(8));
  bits_per_sample = static_cast<uint8_t>(reader.ReadBits(2));
  alignment_bits = static_cast<uint8_t>(reader.ReadBits(4));
  if (alignment_bits != 0 || reader.IsOverrun()) {
    return false;
  }
  channels = static_cast<uint8_t>(2 + 2 * number_channels);
  bitsPerSample = kBitsPerSample[bits_per_sample];
  // Code 3 maps to 0 in the table and is refused here.
  if (bitsPerSample == 0) {
    return false;
  }
  SetValid();
  return true;
}

// Packet size and channel identification are left out, so they may vary within one run.
bool AES3Hdr::Differs(const AES3Hdr& other) const {
  return !IsValid() || !other.IsValid() || number_channels != other.number_channels ||
         bits_per_sample != other.bits_per_sample;
}

AES3StreamDescriptor::AES3StreamDescriptor(const AES3StreamDescriptor& source)
    : BaseStreamDetector(source), header_(source.header_) {}

AES3StreamDescriptor& AES3StreamDescriptor::operator=(const AES3StreamDescriptor& source) {
  // The copied header starts with no run of its own, while self-assignment leaves count_ as it
  // was.
  if (this != &source) {
    BaseStreamDetector::operator=(source);
    header_ = source.header_;
    count_ = 0;
  }
  return *this;
}

bool AES3StreamDescriptor::Detect(const uint8_t* payload, uint32_t size) {
  AES3Hdr packet;
  if (!packet.Parse(payload, size)) {
    Reset();
    return false;
  }
  // A changed format restarts the run and the packet itself counts as 1, so the fourth equal
  // header in a row reaches the threshold.
  if (packet.Differs(header_)) {
    header_ = packet;
    count_ = 0;
  }
  ++count_;
  return false;
}

bool AES3StreamDescriptor::IsConfirmed() const { return count_ >= kEqualHeadersNeeded; }

// header_ is kept; with count_ at 0, a matching packet afterwards still begins a new run at 1.
void AES3StreamDescriptor::Reset() {
  count_ = 0;
  BaseStreamDetector::Reset();
}

}  // namespace SPL_AES3
