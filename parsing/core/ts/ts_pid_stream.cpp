/*
 * Turns the payloads of one PID into PES packets for the program stream held inside it, and keeps
 * a copy of them until the kind of stream is known. OnPacket notes the packet position, which the
 * payload calls after it rely on; a unit start collects the PES header, and later bytes continue
 * that packet. When detection ends, ReleaseKept creates the typed streams and sends the kept
 * payloads through the same two payload methods again. A PID whose declared kind was not found
 * keeps looking with a trimmed copy instead. The SL variant needs no detection and builds its
 * typed stream from an ES descriptor.
 */
#include "parsing/core/ts/ts_pid_stream.h"

#include <algorithm>

#include "parsing/core/ps/ps_pes_stream_sl.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/h264/h264_parser.h"

namespace SPL_TS {

namespace {

// Stream ids whose PES header ends after the packet length.
bool HasShortPesHeader(uint8_t streamId) {
  return streamId == 0xBC || streamId == 0xBE || streamId == 0xBF || streamId == 0xF0 || streamId == 0xF1 ||
         streamId == 0xF2 || streamId == 0xF8 || streamId == 0xFF;
}

// Bytes the PES header needs, as far as the first size bytes tell.
uint32_t PesHeaderBytes(const uint8_t* header, uint32_t size) {
  // The answer grows with the bytes at hand: 6 until the stream id can be read, then the fixed
  // part, then also the optional part whose length is in byte 8. For the short ids that byte is
  // already payload and must not be read as a length.
  if (size < 6 || HasShortPesHeader(header[3])) return 6;
  if (size < SPL_PS::PSPesPacket::kFixedHeaderBytes) return SPL_PS::PSPesPacket::kFixedHeaderBytes;
  return SPL_PS::PSPesPacket::kFixedHeaderBytes + header[8];
}

}  // namespace

void TSProgramStream::NormalizeKey(SPL::StreamKey& streamKey) const {
  streamKey.program = key.program;
  streamKey.pid = key.pid;
  streamKey.isTS = 1;
  // With a sole stream id set, all PES packets of the PID map to one key, whatever id their
  // headers carry.
  if (soleStreamId != 0) {
    streamKey.streamId = soleStreamId;
    streamKey.subStreamId = 0;
  }
}

namespace {

// The kind a PMT stream type names, or ST_Unknown.
uint32_t DeclaredType(uint8_t streamType) {
  switch (streamType) {
    case 0x01: case 0x02: return SPL::ST_MPEGVideo;
    case 0x03: case 0x04: return SPL::ST_MPEGAudio;
    case 0x0F: return SPL::ST_AAC_ADTS;
    case 0x10: return SPL::ST_MPEG4Video;
    case 0x11: return SPL::ST_AAC_LATM;
    case 0x1B: return SPL::ST_H264;
    case 0x81: return SPL::ST_AC3;
    // Other types leave the choice to the stream id or to detection.
    default: return SPL::ST_Unknown;
  }
}

}  // namespace

// The guess that RequestedType makes from the stream id does not count here: only a requested or
// declared kind is worth a longer search.
bool TSProgramStream::DeclaresKind() const {
  return requestedType != SPL::ST_Unknown || DeclaredType(streamType) != SPL::ST_Unknown;
}

// Offsets in a detector can be matched to the kept payloads only while one detector gets all bytes
// of the PID, so null is returned for none and for several.
SPL_PS::PSDetector* TSProgramStream::GetSoleDetector() const {
  return detectors_.size() == 1 ? detectors_.begin()->second : nullptr;
}

uint32_t TSProgramStream::RequestedType(const SPL::StreamKey& streamKey) const {
  if (requestedType != SPL::ST_Unknown) {
    return requestedType;
  }
  // The test relies on ST_Unknown being zero. The declared type goes before the stream id: type
  // 0x1B on a video stream id gives H.264, not MPEG video.
  if (const uint32_t declared = DeclaredType(streamType)) {
    return declared;
  }
  if (streamKey.IsVideoStream()) return SPL::ST_MPEGVideo;
  if (streamKey.IsAudioStream()) return SPL::ST_MPEGAudio;
  if (streamKey.IsPrivateStream1()) return SPL::ST_AC3;
  return SPL::ST_Unknown;
}

TSStreamPID::TSStreamPID(uint16_t pidValue, uint16_t program, uint8_t type, uint32_t requested) {
  pid = pidValue;
  programNumber = program;
  streamType = type;
  requestedType = requested;
}

void TSStreamPID::SetProgram(const SPL::StreamKey& key, uint8_t type, uint32_t requested) {
  TSProgramStream& program = GetStream();
  program.key = key;
  program.streamType = type;
  program.requestedType = requested;
}

bool TSStreamPID::OnPacket(uint64_t position, const uint8_t*, uint32_t) {
  packetPosition_ = position;
  return true;
}

bool TSStreamPID::OnPayloadStart(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) {
  discontinuity_ = discontinuity_ || discontinuity;
  // Keep must run before the bytes go on: it notes how many bytes the detector had before this
  // payload.
  Keep(position, data, size, 1, discontinuity);
  unitPacketPosition_ = packetPosition_;
  // A new unit ends the packet in progress, PES or not.
  GetStream().ForgetPacketInProgress();
  header_.clear();
  headerPosition_ = position;
  collecting_ = true;
  return TakeHeaderBytes(position, data, size);
}

bool TSStreamPID::OnPayload(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) {
  discontinuity_ = discontinuity_ || discontinuity;
  Keep(position, data, size, 0, discontinuity);
  // Until the header is whole the bytes belong to it; after that they are payload of the open
  // packet.
  if (collecting_) {
    return TakeHeaderBytes(position, data, size);
  }
  return Continue(position, data, size);
}

bool TSStreamPID::TakeHeaderBytes(uint64_t position, const uint8_t* data, uint32_t size) {
  if (header_.empty() && size >= PesHeaderBytes(data, size)) {
    // The usual case: the whole header is in the unit's first payload.
    return StartPacket(position, data, size);
  }
  uint32_t used = 0;
  for (;;) {
    // Asked again after each step because the need grows. With 4 bytes in the first payload, the
    // first round takes 4 of 6, the second finds nothing left and returns with collecting_ still
    // set; the next payload goes on from there.
    const uint32_t needed = PesHeaderBytes(header_.data(), static_cast<uint32_t>(header_.size()));
    if (header_.size() >= needed) break;
    const uint32_t take = std::min<uint32_t>(needed - static_cast<uint32_t>(header_.size()), size - used);
    if (take == 0) {
      return true;
    }
    header_.insert(header_.end(), data + used, data + used + take);
    used += take;
  }
  // The header's own position; its bytes lie in several packets.
  const bool result = StartPacket(headerPosition_, header_.data(), static_cast<uint32_t>(header_.size()));
  // The rest of this payload lies behind the header, so its position is advanced by the bytes
  // used.
  if (used < size) {
    Continue(position + used, data + used, size - used);
  }
  return result;
}

bool TSStreamPID::StartPacket(uint64_t position, const uint8_t* data, uint32_t size) {
  // Cleared even when the parse fails, so that the following payloads are not gathered as a
  // header.
  collecting_ = false;
  if (!pes_.Parse(data, size, 1)) {
    // No PES packet: nothing up to the next unit start.
    return true;
  }
  pesEvent_.Set(position, data, size, 1);
  pesEvent_.SetHeader(&pes_);
  SPL::DataClaim claim;
  return GetStream().OnEvent(&pesEvent_, &claim);
}

bool TSStreamPID::Continue(uint64_t position, const uint8_t* data, uint32_t size) {
  SPL::DataClaim claim;
  return GetStream().OnData(position, data, size, &claim, 0);
}

void TSStreamPID::Keep(uint64_t position, const uint8_t* data, uint32_t size, uint8_t start,
                       uint8_t discontinuity) {
  // A released PID delivers directly, and replayed payloads come from the copy itself.
  if (released_ || replaying_) {
    return;
  }
  const SPL_PS::PSDetector* detector = GetStream().GetSoleDetector();
  // Only at a unit start, since the kept data has to begin with one. keptAfterDrop_ starts at 0,
  // so the first unit start after looking on begins passes the size test.
  if (lookingOn_ && start && detector && kept_.size() >= 2 * keptAfterDrop_) {
    // Whenever what is kept has doubled, so that each byte is looked at
    // and moved a bounded number of times.
    DropKeptBefore(FirstKeptFor(detector->GetProbedFrom()));
    keptAfterDrop_ = std::max<size_t>(kept_.size(), kMinKeptBeforeDrop);
  }
  if (lookingOn_ && kept_.size() + size > kMaxKeptBytes) {
    // One unit too long to keep: the stream is delivered from a later one.
    keptPayloads_.clear();
    kept_.clear();
  }
  // Bytes without their unit's start have no PES header to be replayed from, so the first kept
  // payload is always a unit start.
  if ((!start && keptPayloads_.empty()) || kept_.size() + size > kMaxKeptBytes) {
    return;
  }
  // Recorded before the bytes are added, so that kept_.size() is this payload's offset.
  keptPayloads_.push_back({packetPosition_, position, static_cast<uint32_t>(kept_.size()), size, start, discontinuity,
                           detector ? detector->GetPushedBytes() : 0});
  kept_.insert(kept_.end(), data, data + size);
}

bool TSStreamPID::KeepsLooking() {
  // The last probe, the one that creating the typed streams makes, finds
  // nothing either.
  TSProgramStream& program = GetStream();
  // FinishDetection stands last because it probes and does not merely ask; it is left out when one
  // of the other conditions already decides.
  return !released_ && program.DeclaresKind() && program.GetSoleDetector() && !program.FinishDetection(1);
}

size_t TSStreamPID::FirstKeptFor(uint64_t detectorOffset) const {
  // The last unit that starts at or before the offset holds it.
  size_t first = 0;
  for (size_t i = 0; i < keptPayloads_.size(); ++i) {
    // With units starting at detector bytes 0, 1000 and 2500, offset 1800 picks the one at 1000.
    // When nothing matches the result is 0 and nothing is dropped.
    if (keptPayloads_[i].start && keptPayloads_[i].detectorBytes <= detectorOffset) first = i;
  }
  return first;
}

void TSStreamPID::DropKeptBefore(size_t first) {
  // Also covers an empty list, for which FirstKeptFor returns 0 and no element could be read
  // below.
  if (first == 0) {
    return;
  }
  const uint32_t dropped = keptPayloads_[first].offset;
  keptPayloads_.erase(keptPayloads_.begin(), keptPayloads_.begin() + static_cast<std::ptrdiff_t>(first));
  kept_.erase(kept_.begin(), kept_.begin() + dropped);
  // Offsets count from the start of kept_: 0, 184 and 368 become 0 and 184 after one payload of
  // 184 bytes is dropped.
  for (KeptPayload& payload : keptPayloads_) payload.offset -= dropped;
}

bool TSStreamPID::IsDetecting() const {
  return stream_.HasDetectors() || (!released_ && !keptPayloads_.empty());
}

bool TSStreamPID::AwaitsFirstPayload() const {
  return !released_ && !stream_.HasDetectors() && keptPayloads_.empty();
}

// A PID that looks on, or was passed over and is still silent, does not hold up the others. Once a
// passed-over PID gets its first kept payload it counts again.
bool TSStreamPID::HoldsUpDetection() const {
  return !lookingOn_ && !(passedOver_ && AwaitsFirstPayload());
}

bool TSStreamPID::FinishDetection(uint8_t final) {
  TSProgramStream& program = GetStream();
  if (program.HasDetectors()) {
    return program.FinishDetection(final);
  }
  // Without detectors only a released PID is finished; one still waiting for its first payload is
  // not.
  return released_;
}

void TSStreamPID::ReleaseStreams() {
  if (AwaitsFirstPayload()) {
    // Released now, it would lose what comes later: it is looked at as
    // the first stream of a detection of its own.
    passedOver_ = true;
    return;
  }
  ReleaseKept();
}

// May be called repeatedly: while a declared kind is not found each call narrows the search, trims
// the copy and returns without releasing.
void TSStreamPID::ReleaseKept() {
  TSProgramStream& program = GetStream();
  if (KeepsLooking()) {
    lookingOn_ = true;
    SPL_PS::PSDetector* detector = program.GetSoleDetector();
    detector->ProbeRequestedKindOnly();
    DropKeptBefore(FirstKeptFor(detector->GetProbedFrom()));
    return;
  }
  if (lookingOn_) {
    // Found at last: delivered from the unit where it was recognised.
    lookingOn_ = false;
    if (const SPL_PS::PSDetector* detector = program.GetSoleDetector()) {
      DropKeptBefore(FirstKeptFor(detector->GetDetectedAt()));
    }
  }
  // Moved into locals, so the members are empty at once and the bytes stay in place during the
  // replay.
  std::vector<KeptPayload> payloads;
  std::vector<uint8_t> bytes;
  payloads.swap(keptPayloads_);
  bytes.swap(kept_);
  // Must be worked out before released_ is set. A PID released earlier has no copy, so streams
  // detected later start with the live data.
  const bool replay = !released_ && program.HasDetectors();
  released_ = true;
  if (!program.HasDetectors()) {
    // Nothing to create: the packet in progress goes on.
    return;
  }
  if (replay) {
    // The packet in progress is part of the copy and comes again in the replay; the new streams
    // must not get its tail first.
    program.ForgetPacketInProgress();
  }
  program.ReleaseStreams();
  if (!replay) {
    return;
  }
  // The typed streams take the stream from the first PES packet on.
  program.Reset();
  collecting_ = false;
  discontinuity_ = false;
  replaying_ = true;
  for (const KeptPayload& payload : payloads) {
    // OnPacket is not called in the replay, so the position is set here.
    packetPosition_ = payload.packetPosition;
    const uint8_t* data = bytes.data() + payload.offset;
    if (payload.start) {
      OnPayloadStart(payload.position, data, payload.size, payload.discontinuity);
    } else {
      OnPayload(payload.position, data, payload.size, payload.discontinuity);
    }
  }
  // Header collection stays as the last kept payload left it, so a header split at that point is
  // finished by the next live payload.
  replaying_ = false;
}

// released_ is not touched: a PID that already delivers to typed streams does not start keeping
// payloads again.
void TSStreamPID::Reset() {
  ParserProcessorInPlace::Reset();
  lookingOn_ = false;
  keptAfterDrop_ = 0;
  passedOver_ = false;
  header_.clear();
  collecting_ = false;
  discontinuity_ = false;
  keptPayloads_.clear();
  kept_.clear();
}

void TSStreamPID::FreeBuffers() {
  ParserProcessorInPlace::FreeBuffers();
  stream_.FreeBuffers();
}

TSStreamPIDSL::TSStreamPIDSL(uint16_t pidValue, uint16_t program, uint8_t type,
                             const SPL_MPEG4::MPEG4DescriptorES& descriptor)
    : TSStreamPID(pidValue, program, type, SPL::ST_Unknown), descriptor_(descriptor) {}

void TSStreamPIDSL::SetProgram(const SPL::StreamKey& key, uint8_t type, uint32_t requested) {
  // Must come first, since creating the stream below reads the program and PID from the key set
  // here.
  TSStreamPID::SetProgram(key, type, requested);
  GetStream().soleStreamId = kSLStreamId;
  ReleaseStreams();
}

void TSStreamPIDSL::ReleaseStreams() {
  // Nothing is detected: released from the start.
  ReleaseKept();
  if (created_) {
    return;
  }
  // Set before the attempt, so a descriptor for which NewSLStream returns null is not tried again.
  created_ = true;
  GetStream().AddElementaryStream(NewSLStream());
}

// Returns a new stream for AVC video or audio, and null for other content.
SPL_PS::PSPESStream* TSStreamPIDSL::NewSLStream() const {
  const SPL::StreamKey& own = stream_.key;
  SPL::StreamKey key;
  // The same stream id as the soleStreamId set in SetProgram, so normalised keys lead to this
  // stream.
  key.Set(own.program, kSLStreamId, 0, own.pid, 1);
  const SPL_MPEG4::MPEG4DescriptorDecoderConfig& config = descriptor_.decoderConfig;
  if (config.streamType == kVisualStream && config.objectTypeIndication == kObjectTypeAVC) {
    auto* stream = new SPL::BaseStreamTemplate<SPL_H264::H264ParserProcessorNALU, SPL_PS::PSPESStreamSL>(key, nullptr);
    stream->SetSLConfig(descriptor_.slConfig);
    stream->SetStreamType(SPL::ST_H264);
    // The parameter sets come with the decoder configuration, not in the
    // stream.
    const SPL_MPEG4::MPEG4ConfigAVCSpecific& avc = config.decoderSpecificInfo.avcConfig;
    SPL_H264::H264ParserConsumer& consumer = stream->GetProcessor()->GetConsumer();
    // Both the announced count and the sets really stored bound the loop, as the stored size
    // bounds each length. Sequence sets go first because picture sets refer to them.
    for (uint32_t i = 0; i < avc.numOfSequenceParameterSets && i < avc.sequenceParameterSets.size(); ++i) {
      const auto& set = avc.sequenceParameterSets[i];
      consumer.OnNalUnit(0, set.data.data(), std::min<uint32_t>(set.length, static_cast<uint32_t>(set.data.size())));
    }
    for (uint32_t i = 0; i < avc.numOfPictureParameterSets && i < avc.pictureParameterSets.size(); ++i) {
      const auto& set = avc.pictureParameterSets[i];
      consumer.OnNalUnit(0, set.data.data(), std::min<uint32_t>(set.length, static_cast<uint32_t>(set.data.size())));
    }
    return stream;
  }
  if (config.streamType == kAudioStream) {
    auto* stream = new SPL::BaseStreamTemplate<SPL_AAC::AACParserProcessorInPlace, SPL_PS::PSPESStreamSL>(key, nullptr);
    stream->SetSLConfig(descriptor_.slConfig);
    // The AAC parser runs behind it.
    stream->SetStreamType(SPL::ST_AAC_ADTS);
    return stream;
  }
  return nullptr;
}

}  // namespace SPL_TS
