#include "parsing/core/detection/detect_streams.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "parsing/core/start_code.h"

namespace SPL {

DetectStreams::DetectStreams(const StreamKey& key, uint32_t requestedType)
    : key_(key), probe_(kProbeCapacity), requested_(static_cast<E_StreamType>(requestedType)) {}

namespace {

constexpr uint32_t kStartCodeBytes = 4;

// The first sequence header code in [from, end), or end.
const uint8_t* FindSequenceHeaderCode(const uint8_t* from, const uint8_t* end) {
  if (end - from < static_cast<std::ptrdiff_t>(kStartCodeBytes)) {
    return end;
  }
  const uint8_t* const last = end - 1;  // a prefix before it has its code byte
  for (const uint8_t* at = SPL::FindStartCodePrefix(from, last); at != last;
       at = SPL::FindStartCodePrefix(at + 1, last)) {
    if (at[3] == SPL_VES::kSequenceHeaderCode) {
      return at;
    }
  }
  return end;
}

}  // namespace

bool DetectStreams::ProbeMpegVideo(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  // MPEG video is recognised at a sequence header, and a stream may begin
  // at any picture, with its next sequence header anywhere in a packet: the
  // sequence headers in the block are tried in turn. Those that a failed
  // try passed over fail the same way and are not tried again, so the work
  // stays linear in the bytes of the block.
  const uint8_t* const end = data + size;
  for (const uint8_t* at = FindSequenceHeaderCode(data, end); at != end;) {
    if (SPL_VES::VESStreamDetector::FailsAtOnce(at, static_cast<uint32_t>(end - at))) {
      at = FindSequenceHeaderCode(at + 1, end);
      continue;
    }
    if (video_.Detect(at, static_cast<uint32_t>(end - at), 0)) {
      *resume = video_.GetResumePointer();
      OnVideoDetected(video_);
      return true;
    }
    const uint8_t* const decided = video_.GetDecidedEnd();
    if (!decided) {
      // The rest of its group is not in yet: a later probe starts here.
      *resume = at;
      return false;
    }
    at = FindSequenceHeaderCode(std::max(at + 1, decided), end);
  }
  // The last bytes may begin a sequence header code.
  *resume = end - std::min<uint32_t>(size, kStartCodeBytes - 1);
  return false;
}

bool DetectStreams::ProbeMpegAudio(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  bool found = mpegAudio_.Detect(data, size, 0);
  *resume = mpegAudio_.GetResumePointer();
  if (!found && *resume) {
    // A header at the start that the next one contradicts is a false sync:
    // a later probe looks past it.
    const uint8_t* const first = *resume == data ? data + 1 : *resume;
    found = FindBackToBackAudioFrames(data, size);
    // Found: where the frames begin; else where a later probe looks.
    *resume = found ? mpegAudio_.GetResumePointer() : first;
  }
  if (found) OnMpegAudioDetected(mpegAudio_);
  return found;
}

bool DetectStreams::FindBackToBackAudioFrames(const uint8_t* data, uint32_t size) {
  // A stream may begin anywhere in a frame, whose bytes may hold a false
  // sync that a probe from the start stops at: the first header that frames
  // follow back to back decides. A header that the block ends too soon to
  // decide waits, with those behind it, for a later probe, so each try
  // costs its header's bytes and the work stays linear in the block.
  const uint8_t* const end = data + size;
  for (const uint8_t* from = data; from < end;) {
    if (mpegAudio_.Detect(from, static_cast<uint32_t>(end - from), 1)) {
      return true;
    }
    const uint8_t* header = mpegAudio_.GetResumePointer();
    if (!header || mpegAudio_.IsUndecided()) {
      return false;
    }
    from = header + 1;
  }
  return false;
}

bool DetectStreams::ProbeAacAdts(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  const bool found = aac_.Detect(data, size, 1);
  *resume = aac_.GetResumePointer();
  if (found) OnAacDetected(aac_);
  return found;
}

bool DetectStreams::ProbeAc3(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  const bool found = ac3_.Detect(data, size, false);
  *resume = ac3_.GetResumePointer();
  if (found) OnAc3Detected(ac3_);
  return found;
}

bool DetectStreams::ProbeH264(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  const bool found = h264_.Detect(data, size) && h264_.IsDetected();
  *resume = h264_.GetResumePointer();
  if (found) OnH264Detected(h264_);
  return found;
}

bool DetectStreams::ProbeMpeg4Video(const uint8_t* data, uint32_t size, const uint8_t** resume) {
  const bool found = mpeg4_.Detect(data, size);
  *resume = mpeg4_.GetResumePointer();
  if (found) OnMpeg4VideoDetected(mpeg4_);
  return found;
}

bool DetectStreams::SelectFamily(ProbeFamily* family) const {
  // Every probe of a family runs; the last success decides. The two audio
  // formats exclude each other by their sync words. So do the video formats
  // in practice (MPEG-4 needs a VOP start code, 0xB6, which is reserved in
  // MPEG-1/2 video and no H.264 NAL unit); where more than one succeeds,
  // MPEG-1/2 video, whose sequence header is the surest sign, decides.
  static constexpr ProbeEntry kVideo[] = {{ST_H264, &DetectStreams::ProbeH264},
                                          {ST_MPEG4Video, &DetectStreams::ProbeMpeg4Video},
                                          {ST_MPEGVideo, &DetectStreams::ProbeMpegVideo}};
  static constexpr ProbeEntry kH264[] = {{ST_H264, &DetectStreams::ProbeH264}};
  static constexpr ProbeEntry kMpeg4[] = {{ST_MPEG4Video, &DetectStreams::ProbeMpeg4Video}};
  static constexpr ProbeEntry kAc3[] = {{ST_AC3, &DetectStreams::ProbeAc3}};
  static constexpr ProbeEntry kAudio[] = {{ST_AAC_ADTS, &DetectStreams::ProbeAacAdts},
                                          {ST_MPEGAudio, &DetectStreams::ProbeMpegAudio}};
  static constexpr ProbeEntry kAac[] = {{ST_AAC_ADTS, &DetectStreams::ProbeAacAdts}};
  static constexpr ProbeEntry kMpegVideo[] = {{ST_MPEGVideo, &DetectStreams::ProbeMpegVideo}};
  static constexpr ProbeEntry kMpegAudio[] = {{ST_MPEGAudio, &DetectStreams::ProbeMpegAudio}};
  const bool byStreamId = requested_ == ST_Unknown;
  if (requestedOnly_ && requested_ == ST_MPEGVideo) {
    *family = {kMpegVideo, std::size(kMpegVideo), true};
    return true;
  }
  if (requestedOnly_ && requested_ == ST_MPEGAudio) {
    *family = {kMpegAudio, std::size(kMpegAudio), true};
    return true;
  }
  if (requested_ == ST_MPEGAudio || (byStreamId && key_.IsAudioStream())) {
    *family = {kAudio, std::size(kAudio), !byStreamId};
  } else if (requested_ == ST_AAC_ADTS) {
    *family = {kAac, std::size(kAac), true};
  } else if (requested_ == ST_AC3 || (byStreamId && key_.IsPrivateStream1())) {
    *family = {kAc3, std::size(kAc3), false};
  } else if (requested_ == ST_MPEGVideo || (byStreamId && key_.IsVideoStream())) {
    *family = {kVideo, std::size(kVideo), !byStreamId};
  } else if (requested_ == ST_H264) {
    *family = {kH264, std::size(kH264), true};
  } else if (requested_ == ST_MPEG4Video) {
    *family = {kMpeg4, std::size(kMpeg4), true};
  } else {
    return false;
  }
  return true;
}

void DetectStreams::ProbeElementary(uint8_t /*final*/) {
  if (detected_ != ST_Unknown || probe_.GetDataSize() == 0) {
    return;
  }
  if (requested_ == ST_PassThrough) {
    detected_ = ST_PassThrough;
    OnType7Requested();
    return;
  }
  ProbeFamily family;
  if (!SelectFamily(&family)) {
    return;
  }
  const uint8_t* data = probe_.GetReadPtr();
  const uint32_t size = probe_.GetDataSize();
  const uint8_t* earliest = nullptr;
  for (uint32_t i = 0; i < family.count; ++i) {
    const uint8_t* resume = nullptr;
    if ((this->*family.entries[i].probe)(data, size, &resume)) {
      detected_ = family.entries[i].type;
      detectedAt_ = GetProbedFrom() + (resume ? static_cast<uint64_t>(resume - data) : 0);
    }
    if (resume && (!earliest || resume < earliest)) {
      earliest = resume;
    }
  }
  if (family.consume && detected_ == ST_Unknown) {
    // What the probes have not decided is kept for the next probe, but at
    // most half the buffer, so that the next one sees as many new bytes as
    // old ones.
    const uint32_t undecided = earliest ? size - static_cast<uint32_t>(earliest - data) : 0;
    probe_.Consume(size - std::min(undecided, ProbeCapacity() / 2));
  }
  undecided_ = probe_.GetDataSize();
}

bool DetectStreams::Finish(uint8_t final) {
  // Between two probes at least as many bytes come in as the last one left
  // undecided: each byte is probed a bounded number of times, however
  // often the container asks.
  const uint32_t fresh = probe_.GetDataSize() - std::min(probe_.GetDataSize(), undecided_);
  if (detected_ == ST_Unknown && (final || fresh >= undecided_)) {
    ProbeElementary(final);
  }
  if (requested_ == ST_PrivateSubStreams && !FinishSubStreams()) {
    return false;
  }
  return detected_ != ST_Unknown;
}

bool DetectStreams::FinishSubStreams() {
  bool all = true;
  for (auto& entry : subs_) {
    entry.second->ProbeAC3();
    const bool probed = entry.second->GetKind() != DetectStreamsSub::None;
    all = all && (!probed || entry.second->GetDetected() != DetectStreamsSub::None);
  }
  return all;
}

void DetectStreams::PushSubStream(const uint8_t* data, uint32_t size, uint8_t unitStart) {
  if (unitStart) {
    currentSub_ = data[0];
  }
  if (currentSub_ < 0) {
    return;
  }
  const auto id = static_cast<uint8_t>(currentSub_);
  auto found = subs_.find(id);
  if (found == subs_.end()) {
    // Ids outside the three ranges are kept too, without a probe, so the
    // container learns to skip them.
    StreamKey key = key_;
    key.subStreamId = id;
    found =
        subs_.emplace(id, std::make_unique<DetectStreamsSub>(this, key, DetectStreamsSub::KindOf(id))).first;
  }
  found->second->Push(data, size, unitStart);
}

void DetectStreams::ReportWithoutProbe(const uint8_t* data, uint32_t size, uint8_t unitStart) {
  if (requested_ == ST_DetectOnly) {
    detected_ = ST_DetectOnly;
    OnType15Requested();
  } else if (requested_ == ST_AAC_LATM && unitStart && aac_.DetectLATM(data, size)) {
    detected_ = ST_AAC_LATM;
    OnAacDetected(aac_);
  } else if (requested_ == ST_AES3 && unitStart) {
    aes3_.Detect(data, size);
    if (aes3_.IsConfirmed()) {
      detected_ = ST_AES3;
      OnAes3Detected(aes3_);
    }
  }
}

std::unique_ptr<BaseStreamDetector> DetectStreams::CopyDetectedDescriptor() const {
  switch (detected_) {
    case ST_MPEGVideo:
      return std::make_unique<SPL_VES::VESStreamDetector>(video_);
    case ST_MPEGAudio:
      return std::make_unique<SPL_AES::AESStreamDescriptor>(mpegAudio_);
    case ST_AAC_ADTS:
    case ST_AAC_LATM:
      return std::make_unique<SPL_AAC::AACStreamDescriptor>(aac_);
    case ST_AES3:
      return std::make_unique<SPL_AES3::AES3StreamDescriptor>(aes3_);
    case ST_AC3:
      return std::make_unique<SPL_AC3::AC3StreamDescriptor>(ac3_);
    case ST_H264:
      return std::make_unique<SPL_H264::H264StreamDescriptor>(h264_);
    case ST_MPEG4Video:
      return std::make_unique<SPL_MPEG4::MPEG4StreamDescriptor>(mpeg4_);
    default:
      return nullptr;
  }
}

uint32_t DetectStreams::ProbeCapacity() const {
  const bool audio = requested_ == ST_MPEGAudio || requested_ == ST_AC3 || requested_ == ST_AAC_ADTS;
  return audio ? kAudioProbeCapacity : kProbeCapacity;
}

void DetectStreams::Append(const uint8_t* data, uint32_t size) {
  const uint32_t capacity = ProbeCapacity();
  if (probe_.GetCapacity() != capacity && !probe_.Resize(std::max(capacity, probe_.GetDataSize()))) {
    return;
  }
  while (size > 0 && detected_ == ST_Unknown) {
    if (probe_.GetFreeSpace() == 0) {
      probe_.Compact();
    }
    if (probe_.GetFreeSpace() == 0) {
      // Full: probe what was collected; keep what the probes want to see
      // again, or start over when that is everything.
      ProbeElementary(0);
      if (detected_ != ST_Unknown) {
        // The buffer keeps where the stream was recognised.
        break;
      }
      probe_.Compact();
      if (probe_.GetFreeSpace() == 0) {
        probe_.Reset();
        undecided_ = 0;
      }
      continue;
    }
    const uint32_t piece = std::min(size, probe_.GetFreeSpace());
    std::memcpy(probe_.GetWritePtr(), data, piece);
    probe_.Commit(piece);
    pushed_ += piece;
    data += piece;
    size -= piece;
  }
}

void DetectStreams::Push(const uint8_t* data, uint32_t size, uint8_t unitStart) {
  if (!data || size == 0) {
    return;
  }
  if (detected_ == ST_Unknown) {
    ReportWithoutProbe(data, size, unitStart);
  }
  if (requested_ == ST_PrivateSubStreams) {
    PushSubStream(data, size, unitStart);
    return;
  }
  ProbeFamily family;
  if (requested_ == ST_PassThrough || SelectFamily(&family)) {
    Append(data, size);
  }
}

}  // namespace SPL
