#include "parsing/elementary/mpeg_audio/aes_parser.h"

namespace SPL_AES {
namespace {

constexpr uint32_t kAgreeingFramesNeeded = 5;

}  // namespace

bool AESStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const AESHdr* header = HeaderOf<AESHdr>(event);
  return header && Report(Header, event, claim, header->frameSize);
}

bool AESStreamDescriptor::Accept(bool accepted) {
  if (accepted) {
    SetDetected(true);
  }
  return accepted;
}

bool AESStreamDescriptor::Detect(const uint8_t* data, uint32_t size, int mode) {
  resume_ = nullptr;
  header_.Reset();
  if (!data) {
    return false;
  }
  AESParser parser;
  parser.SetData(data, size);
  AESHdr current, next;
  const uint8_t* at = nullptr;
  do {
    at = parser.FindNextHeader();
    if (!at) {
      return false;
    }
  } while (!current.Parse(at, SPL::BytesFrom(at, data, size)));
  header_ = current;
  resume_ = at;
  if (mode != 1 && at != data) {
    return false;
  }
  for (uint32_t count = 0;;) {
    if (parser.GetBytesLeft() < current.frameSize) {
      return Accept(mode != 1);
    }
    parser.Skip(current.frameSize);
    const uint8_t* following;
    for (;;) {
      following = parser.FindNextHeader();
      if (!following) {
        resume_ = data;
        return Accept(mode != 1 || count >= 2);
      }
      if (mode != 0 && static_cast<uint32_t>(following - at) != current.frameSize) {
        return false;
      }
      if (next.Parse(following, SPL::BytesFrom(following, data, size))) {
        break;
      }
      if (mode != 0) {
        return false;
      }
    }
    if (current.Differs(next)) {
      return false;
    }
    if (++count > kAgreeingFramesNeeded) {
      return Accept(true);
    }
    current = next;
    at = following;
  }
}

}  // namespace SPL_AES
