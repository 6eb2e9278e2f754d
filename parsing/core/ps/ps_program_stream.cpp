/*
 * Routes the packets of a program stream to one node per stream key. A packet header selects the
 * current stream, which then receives the continuation bytes until another packet changes it. A
 * key without a stream goes to a detector, and ReleaseStreams later swaps the detectors for typed
 * streams and moves a half-finished packet across. Padding and ignored keys go to a sink that
 * measures them like other packets, so the claims stay right.
 */
#include "parsing/core/ps/ps_program_stream.h"

#include "parsing/core/detection/typed_streams.h"
#include "parsing/elementary/aes3/aes3_headers.h"
#include "parsing/elementary/lpcm/lpcm_stream.h"
#include "parsing/elementary/subpicture/subp_stream_descriptor.h"

namespace SPL_PS {

PSProgramStream::PSProgramStream() : sink_(SPL::StreamKey{}, nullptr) {}

PSProgramStream::~PSProgramStream() = default;

// Every pointer to the child held here is dropped before the base class unlinks it: the map entry,
// the detector entry and the current stream. Otherwise the next packet or continuation block could
// reach a stream that is gone.
void PSProgramStream::RemoveChild(SPL::BaseRelation* child) {
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (static_cast<SPL::BaseRelation*>(it->second) == child) {
      streams_.erase(it);
      break;
    }
  }
  ForgetDetector(child);
  if (static_cast<SPL::BaseRelation*>(current_) == child) {
    current_ = nullptr;
  }
  BaseRelation::RemoveChild(child);
}

bool PSProgramStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (SPL::EventHeaderOf<PSPackHeader>(event)) {
    return OnPackHeader(event);
  }
  if (PSPESStream::HeaderOf(event)) {
    return OnPesPacket(event, claim);
  }
  return false;
}

bool PSProgramStream::OnPackHeader(SPL::BaseEvent* event) {
  Notify(PackHeaderArrived, event);
  return true;
}

bool PSProgramStream::OnPesPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  Notify(PesPacketArrived, event);
  // These defaults stand when no stream is found: the caller then expects no continuation bytes
  // and has no observer to send them to.
  claim->expected = 0;
  claim->observer = nullptr;
  const PSPesPacket* header = PSPESStream::HeaderOf(event);
  // Padding parses without being valid: it is measured and skipped.
  PSPESStream* stream = header->IsValid() ? StreamFor(*header, event->GetPosition()) : &sink_;
  if (stream != current_) {
    current_ = stream;
    Notify(CurrentChanged, nullptr);
  }
  if (!stream) {
    return true;
  }
  const bool result = stream->OnEvent(event, claim);
  // Later bytes of the packet come through here to the current stream, so
  // no claim is left naming a stream that detection releases.
  claim->observer = this;
  return result;
}

// Looks for an ignored key first, then a typed stream, then a running detector, and only then
// creates a new one. Null means that no detector could be created.
PSPESStream* PSProgramStream::StreamFor(const PSPesPacket& header, uint64_t position) {
  SPL::StreamKey key;
  key.Set(0, header.streamId, header.subStreamId, 0, 0);
  NormalizeKey(key);
  // Before the detectors: a detector of the same stream id must not take
  // the packets of a sub-stream that detection has given up.
  if (IsIgnored(key)) {
    return &sink_;
  }
  PSPESStream* stream = FindStream(key);
  if (stream && !IsDetector(stream)) {
    return stream;
  }
  // The key is noted even when a detector already runs, because one detector serves all
  // sub-streams of its id and IgnoreKeysLeftUnserved must later check each of them.
  if (key.subStreamId != 0) {
    keysInDetection_.insert(key);
  }
  if (stream) {
    return stream;
  }
  // The detector is entered under the whole stream id, so sub-streams 0x80 and 0x81 of private
  // stream 1 share one.
  key.subStreamId = 0;
  PSDetector* detector = CreateDetector(key);
  if (!detector) {
    return nullptr;
  }
  // Tested before the new detector is registered, so only the first detector of a round sets the
  // start position.
  if (!HasDetectors()) {
    detectionStart_ = position;
  }
  detector->SetEndOfStream(endOfStream_);
  SetDetectorStream(detector);
  return detector;
}

bool PSProgramStream::OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
                             uint8_t unitStart) {
  if (!current_) {
    claim->claimed = 0;
    claim->expected = 0;
    return true;
  }
  return current_->OnData(position, data, size, claim, unitStart);
}

// Ignored keys survive a reset, so detection does not begin again for them.
void PSProgramStream::Reset() {
  for (auto& entry : streams_) entry.second->Reset();
  sink_.Reset();
  current_ = nullptr;
}

void PSProgramStream::FreeBuffers() {
  for (auto& entry : streams_) entry.second->FreeBuffers();
}

void PSProgramStream::AddElementaryStream(PSPESStream* stream) {
  if (!stream) {
    return;
  }
  AddChild(stream);
  stream->SetEndOfStream(endOfStream_);
  streams_[*stream->GetKey()] = stream;
  // Set before the notification, because listeners read the new stream through GetCurrentStream.
  current_ = stream;
  Notify(StreamAdded, nullptr);
}

void PSProgramStream::CreateTypedStreams(PSProgramStream& target) const {
  for (const auto& [key, stream] : streams_) {
    const SPL::BaseStreamDetector* descriptor = stream->GetDescriptor();
    if (!descriptor) {
      continue;
    }
    PSPESStream* typed = SPL::NewCodecStream<PSPESStream>(SPL::CodecTypeOf(descriptor), key, nullptr);
    // These kinds have no codec stream of their own here, so a plain PES stream publishes their
    // payload.
    if (!typed && (dynamic_cast<const SPL_LPCM::LPCMStreamDescriptor*>(descriptor) ||
                   dynamic_cast<const SPL_SUBP::SUBPStreamDescriptor*>(descriptor) ||
                   dynamic_cast<const SPL_AES3::AES3StreamDescriptor*>(descriptor))) {
      typed = new PSPESStream(key, nullptr);
    }
    if (typed) {
      typed->SetStreamType(stream->GetStreamType());
    }
    target.AddElementaryStream(typed);
  }
}

void PSProgramStream::IgnoreStream(const SPL::StreamKey& key) {
  ignored_.insert(key);
}

bool PSProgramStream::IsIgnored(const SPL::StreamKey& key) const {
  return ignored_.count(key) != 0;
}

void PSProgramStream::IgnoreKeysLeftUnserved() {
  // A detector takes every sub-stream id of its stream id, but only the
  // ids its payload showed get a stream or are given up by it: one whose
  // packets held no payload is given up here, or detection would start
  // over on it each time it ends.
  for (SPL::StreamKey key : keysInDetection_) {
    // Normalized again because a stream for the whole id may have been added since the key was
    // noted; the key then folds into it and counts as served.
    NormalizeKey(key);
    const PSPESStream* stream = FindStream(key);
    if (!stream || IsDetector(stream)) {
      IgnoreStream(key);
    }
  }
  keysInDetection_.clear();
}

// Folds a sub-stream id to 0 when a stream for the whole id exists. With a stream 0xBD/0, the key
// 0xBD/0x80 becomes 0xBD/0; with only 0xBD/0x80 in the map it stays as it is. Program, pid and
// isTS are cleared so that they cannot keep equal ids apart.
void PSProgramStream::NormalizeKey(SPL::StreamKey& key) const {
  key.program = 0;
  key.pid = 0;
  key.isTS = 0;
  if (key.streamId == kStreamIdPrivate2) {
    return;
  }
  SPL::StreamKey first;
  first.Set(0, key.streamId, 0, 0, 0);
  const auto found = streams_.lower_bound(first);
  if (found != streams_.end() && found->first.streamId == key.streamId && found->first.subStreamId == 0) {
    key.subStreamId = 0;
  }
}

PSPESStream* PSProgramStream::FindStream(const SPL::StreamKey& key) const {
  auto found = streams_.find(key);
  if (found != streams_.end()) {
    return found->second;
  }
  // Private stream 2 keeps its sub-stream ids apart, but its pass-through
  // stream takes them all.
  SPL::StreamKey whole = key;
  whole.subStreamId = 0;
  found = streams_.find(whole);
  if (found != streams_.end()) {
    return found->second;
  }
  // Detectors come last, so a typed stream wins over a detector of the same stream id that is
  // still registered.
  return FindDetector(key);
}

uint32_t PSProgramStream::RequestedType(const SPL::StreamKey& key) const {
  if (key.IsVideoStream()) return SPL::ST_MPEGVideo;
  if (key.IsAudioStream()) return SPL::ST_MPEGAudio;
  if (key.IsPrivateStream1()) return SPL::ST_PrivateSubStreams;
  if (key.IsPrivateStream2()) return SPL::ST_PassThrough;
  return SPL::ST_Unknown;
}

PSDetector* PSProgramStream::CreateDetector(const SPL::StreamKey& key) {
  PSDetector* detector = NewDetector(key, RequestedType(key));
  if (detector) {
    AddChild(detector);
  }
  return detector;
}

PSDetector* PSProgramStream::NewDetector(const SPL::StreamKey& key, uint32_t requestedType) {
  return new PSDetector(key, requestedType, this);
}

void PSProgramStream::ReleaseStreams() {
  // Remembered because AddElementaryStream makes each stream it links the current one.
  PSPESStream* const before = current_;
  PSDetector* inProgress = nullptr;
  for (auto& entry : detectors_) {
    if (static_cast<PSPESStream*>(entry.second) == before) inProgress = entry.second;
  }
  CreateDetectedStreams();
  // Runs after the typed streams exist and before the detectors are released, since it has to tell
  // a served key from one that still finds only its detector.
  IgnoreKeysLeftUnserved();
  current_ = before;
  if (inProgress) {
    // A private-stream-1 packet belongs to the sub-stream of its unit start.
    SPL::StreamKey key = *inProgress->GetKey();
    if (inProgress->GetRequestedType() == SPL::ST_PrivateSubStreams) {
      key.subStreamId = inProgress->GetCurrentSubStreamId();
    }
    NormalizeKey(key);
    current_ = FindStream(key);
    // FindStream falls back to the detector itself when no typed stream took the key. That
    // detector is released below, so it must not stay current.
    if (current_ == inProgress) {
      current_ = nullptr;
    }
    if (current_) {
      current_->TakePacketInProgress(*inProgress);
    }
  }
  // Comes last, because the packet state and the key are read from the detector up to this point.
  ReleaseDetectors();
}

void PSProgramStream::SetEndOfStream(bool endOfStream) {
  // The flag is stored as well as passed on, so that detectors and streams added later start with
  // it.
  endOfStream_ = endOfStream;
  for (auto& entry : streams_) entry.second->SetEndOfStream(endOfStream);
  for (auto& entry : detectors_) entry.second->SetEndOfStream(endOfStream);
  sink_.SetEndOfStream(endOfStream);
}

// Detectors are not in this map, so their streams are reached only once ReleaseStreams has created
// them.
void PSProgramStream::FinishStreams() {
  for (auto& entry : streams_) entry.second->OnEndOfStream();
}

}  // namespace SPL_PS
