#include "parsing/elementary/lpcm/lpcm_stream.h"

namespace SPL_LPCM {

bool LPCMStream::Process(uint64_t position, const uint8_t* payload, uint32_t size, uint8_t unitStart) {
  // The sub-stream id comes first.
  if (!unitStart || !payload || size < 1 || !header_.Parse(payload + 1, size - 1)) {
    return false;
  }
  event_.Set(position, payload, size, unitStart);
  event_.SetHeader(&header_);
  SPL::DataClaim claim;
  return OnEvent(&event_, &claim);
}

bool LPCMStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  // A packet is never skipped by length: the claim stays 0.
  return HeaderOf<LPCMHdr>(event) && Report(Header, event, claim, 0);
}

bool LPCMStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  if (!header_.Parse(data, size)) {
    return false;
  }
  SetDetected(true);
  return true;
}

}  // namespace SPL_LPCM
