/*
 * Confirms MPEG audio by looking for a second, agreeing header behind a frame, since the sync bits
 * alone also occur inside audio data. AESStream does this until one frame is confirmed and then
 * claims frames by their size. AESStreamDescriptor follows a run of frames through one block and
 * keeps the first header and a resume pointer for its caller.
 */
#include "parsing/elementary/mpeg_audio/aes_parser.h"

namespace SPL_AES {
namespace {

// The count has to exceed this, so a run is accepted early at the sixth agreeing follower, seven
// headers in all.
constexpr uint32_t kAgreeingFramesNeeded = 5;

}  // namespace

bool AESStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const AESHdr* header = HeaderOf<AESHdr>(event);
  if (!header) {
    return false;
  }
  if (!inStep_) {
    // A frame of 417 bytes is decided by 421, the last four being the next header.
    const uint32_t decides = header->frameSize + kAESHeaderSize;
    if (event->GetSize() < decides) {
      claim->claimed = 0;
      claim->expected = decides;
      return true;
    }
    AESHdr next;
    if (!next.Parse(event->GetData() + header->frameSize, event->GetSize() - header->frameSize) ||
        header->Differs(next)) {
      // A false sync: the scan goes on behind it.
      claim->claimed = 0;
      return true;
    }
  }
  // From here on frames are claimed without a look at their follower, until Reset.
  inStep_ = true;
  return Report(Header, event, claim, header->frameSize);
}

bool AESStreamDescriptor::Accept(bool accepted) {
  if (accepted) {
    SetDetected(true);
  }
  return accepted;
}

bool AESStreamDescriptor::Detect(const uint8_t* data, uint32_t size, int mode) {
  resume_ = nullptr;
  undecided_ = false;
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
  // Stored before the run is checked, so both remain readable after a failed detection.
  header_ = current;
  resume_ = at;
  if (mode != 1 && at != data) {
    return false;
  }
  for (uint32_t count = 0;;) {
    // The frame runs past the block. Mode 1 leaves this undecided whatever the count; the other
    // modes accept it.
    if (parser.GetBytesLeft() < current.frameSize) {
      undecided_ = mode == 1;
      return Accept(mode != 1);
    }
    parser.Skip(current.frameSize);
    if (mode == 1 && parser.GetBytesLeft() > parser.GetLookAhead() &&
        !parser.IsHeaderStart(at + current.frameSize)) {
      // No frame back to back: decided without scanning on for a later one.
      return false;
    }
    const uint8_t* following;
    for (;;) {
      following = parser.FindNextHeader();
      if (!following) {
        // The block ends before the next header could be seen.
        undecided_ = mode == 1 && count < 2;
        if (mode != 1) resume_ = data;
        return Accept(mode != 1 || count >= 2);
      }
      // Only mode 0 tolerates bytes between one frame and the next header.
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
