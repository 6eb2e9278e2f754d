/*
 * Sorts one sub-stream's payload by kind and reports a recognised format to the owner. LPCM is
 * tested and sub-pictures are accepted directly on a unit start, while AC-3 bytes gather in a
 * buffer across calls. That buffer is probed when it fills up; ProbeAC3 has to be called to test a
 * shorter remainder.
 */
#include "parsing/core/detection/detect_streams_sub.h"

#include <algorithm>
#include <cstring>

#include "parsing/core/detection/detect_streams.h"
#include "parsing/elementary/subpicture/subp_stream_descriptor.h"

namespace SPL {
namespace {

constexpr uint32_t kAc3SubStreamHeaderSize = 4;

}  // namespace

DetectStreamsSub::Kind DetectStreamsSub::KindOf(uint8_t subStreamId) {
  if (IsAC3SubStreamId(subStreamId)) return AC3;
  if (IsLPCMSubStreamId(subStreamId)) return LPCM;
  if (IsSubPictureSubStreamId(subStreamId)) return SubPicture;
  return None;
}

DetectStreamsSub::DetectStreamsSub(DetectStreams* owner, const StreamKey& key, Kind kind)
    : owner_(owner), key_(key), kind_(kind) {}

void DetectStreamsSub::Detected(Kind kind) {
  detected_ = kind;
  owner_->SubStreamDetected();
}

void DetectStreamsSub::Push(const uint8_t* data, uint32_t size, uint8_t unitStart) {
  if (!data || size == 0) {
    return;
  }
  // The id byte is passed over; size is at least 1 here, so size - 1 cannot wrap.
  if (unitStart && kind_ == LPCM && lpcm_.Detect(data + 1, size - 1)) {
    owner_->OnLpcmSubStreamDetected(lpcm_, key_);
    Detected(LPCM);
  }
  if (unitStart && kind_ == SubPicture) {
    const SPL_SUBP::SUBPStreamDescriptor descriptor;
    owner_->OnSubPictureDetected(descriptor, key_);
    Detected(SubPicture);
  }
  if (kind_ != AC3 || detected_ != None) {
    return;
  }
  if (unitStart) {
    // The sub-stream id, the frame count and the first access unit pointer.
    const uint32_t header = std::min(size, kAc3SubStreamHeaderSize);
    // A 3-byte unit start is all header: min gives 3, size drops to 0 and nothing is buffered.
    data += header;
    size -= header;
  }
  if (probe_.GetCapacity() == 0 && !probe_.Allocate(DetectStreams::kProbeCapacity)) {
    return;
  }
  while (size > 0 && detected_ == None) {
    if (probe_.GetFreeSpace() == 0) {
      probe_.Compact();
    }
    if (probe_.GetFreeSpace() == 0) {
      ProbeAC3();
      // Emptying the full buffer lets the next pass copy again; without it, free space would stay
      // 0 after a failed probe and the loop would not end.
      probe_.Reset();
      continue;
    }
    const uint32_t piece = std::min(size, probe_.GetFreeSpace());
    std::memcpy(probe_.GetWritePtr(), data, piece);
    probe_.Commit(piece);
    data += piece;
    size -= piece;
  }
}

void DetectStreamsSub::ProbeAC3() {
  if (kind_ != AC3 || detected_ != None || probe_.GetDataSize() == 0) {
    return;
  }
  if (ac3_.Detect(probe_.GetReadPtr(), probe_.GetDataSize(), false)) {
    owner_->OnAc3SubStreamDetected(ac3_, key_);
    Detected(AC3);
  }
}

}  // namespace SPL
