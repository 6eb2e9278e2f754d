/*
 * Routes each packet event by its PID: after the continuity check, table packets go to the
 * inherited supervisor and elementary payloads to the PID's stream. A stored PMT comes back
 * through OnPMT, which creates the PID streams; a PID that could get none then is tried again
 * whenever a payload arrives for it. The PID streams sit in two maps, by PID and by graph node,
 * which RemoveChild keeps in step. Detection is polled with FinishDetection across all PID
 * streams, and ReleaseStreams then passes the release on to each.
 */
#include "parsing/core/ts/ts_transport_stream.h"

namespace SPL_TS {

// Each Release must come back through RemoveChild, which erases the map entry, or the loop would
// not end. The loop therefore takes begin() afresh each time instead of holding an iterator that
// the erase would invalidate.
TSTransportStream::~TSTransportStream() {
  // The PID streams were created on the heap for this stream alone.
  while (!pidStreams_.empty()) pidStreams_.begin()->second->GetRelation()->Release();
}

void TSTransportStream::RemoveChild(SPL::BaseRelation* child) {
  const auto found = pidOfChild_.find(child);
  if (found != pidOfChild_.end()) {
    const auto stream = pidStreams_.find(found->second);
    // Compared while the map entry still exists, so that GetCurrentPIDStream() does not return a
    // stream that is gone.
    if (stream != pidStreams_.end() && stream->second == current_) current_ = nullptr;
    pidStreams_.erase(found->second);
    pidOfChild_.erase(found);
  }
  BaseRelation::RemoveChild(child);
}

bool TSTransportStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (!SPL::CodecStream<E_TransportStreamState>::HeaderOf<TSPacketHdr>(event) || event->GetSize() < kPacketSize) {
    return false;
  }
  return OnPacket(event, claim);
}

// Compares the packet's 4-bit counter with the last one of its PID. After 15, a 0 is in order
// since (15 + 1) & 0x0F is 0, another 15 is a duplicate, and a 2 is a discontinuity. The new
// counter is stored before the verdict, so one gap is reported once. A signalled discontinuity
// counts as in order, even when the counter repeats.
TSTransportStream::Continuity TSTransportStream::CheckContinuity(const TSPacketHdr& header) {
  const uint16_t pid = header.GetPID();
  // Null packets carry no counter worth checking; packets without payload
  // do not advance it.
  if (pid == kPidNull || !header.HasPayload()) return Continuity::InOrder;
  const uint8_t counter = header.GetContinuityCounter();
  const auto found = continuity_.find(pid);
  if (found == continuity_.end()) {
    continuity_[pid] = counter;
    return Continuity::New;
  }
  const uint8_t old = found->second;
  found->second = counter;
  if (header.HasAdaptationField() && header.adaptationField.IsDiscontinuity()) return Continuity::InOrder;
  if (counter == old) return Continuity::Duplicate;
  if (counter == ((old + 1) & 0x0F)) return Continuity::InOrder;
  return Continuity::Discontinuity;
}

bool TSTransportStream::OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  Notify(PacketArrived, event);
  claim->claimed = kPacketSize;
  const TSPacketHdr& header = *SPL::CodecStream<E_TransportStreamState>::HeaderOf<TSPacketHdr>(event);
  // Dropped before the continuity check, since even the PID and counter of a damaged packet may be
  // wrong. The stored counter stays behind: if 5 was the last and the packet with 6 is damaged, 7
  // is reported as a discontinuity.
  if (header.HasTransportError()) {
    return true;
  }
  const Continuity continuity = CheckContinuity(header);
  if (continuity == Continuity::Duplicate) {
    ++duplicates_;
    return true;
  }
  const uint8_t discontinuity = continuity == Continuity::Discontinuity ? 1 : 0;
  continuityErrors_ += discontinuity;
  const uint8_t* packet = event->GetData();
  if (IsKnownPID(header)) {
    OnSectionPacket(header, packet, discontinuity != 0);
    return true;
  }
  const uint32_t offset = header.GetPayloadOffset();
  const uint32_t size = header.GetPayloadSize();
  if (header.GetPIDClass() != PIDClassOrdinary || !header.HasPayload() || size == 0 || offset >= kPacketSize) {
    return true;
  }
  TSStreamPIDBase* stream = FindPIDStream(header.GetPID());
  // A 14496 PID gets no stream at its PMT if its ES descriptor has not come yet, so creation is
  // tried again here with each payload.
  if (!stream && !(stream = CreatePIDStream(header.GetPID()))) {
    return false;
  }
  const uint64_t position = event->GetPosition();
  stream->OnPacket(position, packet, kPacketSize);
  if (header.IsUnitStart()) {
    return stream->OnPayloadStart(position + offset, packet + offset, size, discontinuity);
  }
  return stream->OnPayload(position + offset, packet + offset, size, discontinuity);
}

void TSTransportStream::OnPAT(const TSTablePAT& pat) {
  patEvent_.SetHeader(&pat);
  Notify(PATAccepted, &patEvent_);
}

void TSTransportStream::OnPMT(const TSTablePMT& pmt) {
  for (const auto& entry : pmt.streams) {
    // PIDs that have a stream are passed over, so a repeated PMT creates nothing twice. Listeners
    // hear of the new streams before PMTAccepted.
    if (!FindPIDStream(entry.pid)) CreatePIDStream(entry.pid);
  }
  pmtEvent_.SetHeader(&pmt);
  Notify(PMTAccepted, &pmtEvent_);
}

bool TSTransportStream::IsSupportedStreamType(uint8_t streamType, const TSTablePMTDescriptors& descriptors) const {
  switch (streamType) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x1B:
    case 0x81:
      return true;
    case 0x06:
      // Type 0x06 is private data in PES packets and names no codec by itself, so a descriptor has
      // to.
      return descriptors.Contains(DescriptorAC3Registration) || descriptors.Contains(DescriptorAES3Registration) ||
             descriptors.Contains(DescriptorAC3);
    default:
      return false;
  }
}

TSStreamPIDBase* TSTransportStream::CreatePIDStream(uint16_t pid) {
  const TSTablePMT::Entry* entry = FindESEntry(pid);
  if (!entry || pid < 16 || pid == kPidNull) {
    return nullptr;
  }
  const auto state = GetPIDStates().find(pid);
  if (state != GetPIDStates().end() && state->second.kind != PIDKindElementary) {
    return nullptr;
  }
  TSTablePMTDescriptors descriptors;
  if (!descriptors.Parse(entry->esInfo.data(), static_cast<uint32_t>(entry->esInfo.size())) ||
      !IsSupportedStreamType(entry->streamType, descriptors)) {
    return nullptr;
  }
  uint32_t requested = SPL::ST_Unknown;
  if (descriptors.Contains(DescriptorAES3Registration)) {
    requested = SPL::ST_AES3;
  } else if (descriptors.Contains(DescriptorSubtitling)) {
    requested = SPL::ST_SubPicture;
  }
  // Tested last and on its own, so AC-3 wins when a PID carries an AES3 registration or subtitling
  // descriptor as well.
  if (descriptors.Contains(DescriptorAC3Registration) || descriptors.Contains(DescriptorAC3)) {
    requested = SPL::ST_AC3;
  }
  // Searches the PMTs in the same order as FindESEntry, so the program number and the entry belong
  // to the same PMT.
  const uint16_t program = FindProgramOfPID(pid);
  TSStreamPIDBase* stream = NewPIDStream(pid, program, entry->streamType, requested);
  if (!stream) {
    return nullptr;
  }
  SPL::StreamKey key;
  key.Set(program, 0, 0, pid, 1);
  stream->SetProgram(key, entry->streamType, requested);
  AddChild(stream->GetRelation());
  pidOfChild_[stream->GetRelation()] = pid;
  RegisterElementaryPID(pid);
  AddPIDStream(stream);
  return stream;
}

TSStreamPIDBase* TSTransportStream::NewPIDStream(uint16_t pid, uint16_t program, uint8_t streamType,
                                                 uint32_t requestedType) {
  if (!IsSLStreamType(streamType)) {
    return new TSStreamPID(pid, program, streamType, requestedType);
  }
  // ISO/IEC 14496 content: its ES_ID must name an ES descriptor that the
  // object descriptor sections have delivered.
  const TSTablePMT::Entry* entry = FindESEntry(pid);
  uint16_t esId = 0;
  if (!entry || !FirstSLDescriptor(entry->esInfo, &esId)) {
    return nullptr;
  }
  const SPL_MPEG4::MPEG4DescriptorES* descriptor = GetSection14496().FindESDescriptor(esId);
  if (!descriptor) {
    return nullptr;
  }
  uint8_t ownType = 0;
  if (descriptor->decoderConfig.streamType == TSStreamPIDSL::kVisualStream) {
    ownType = 0x1B;
  } else if (descriptor->decoderConfig.streamType == TSStreamPIDSL::kAudioStream) {
    ownType = 0x0F;
  }
  // The PID stream holds its own copy of the descriptor, so it does not depend on what later
  // sections do to the stored one.
  return new TSStreamPIDSL(pid, program, ownType, *descriptor);
}

void TSTransportStream::AddPIDStream(TSStreamPIDBase* stream) {
  pidStreams_[stream->pid] = stream;
  // Set before the notification, because listeners fetch the new stream through
  // GetCurrentPIDStream().
  current_ = stream;
  Notify(PIDStreamAdded, nullptr);
}

TSStreamPIDBase* TSTransportStream::FindPIDStream(uint16_t pid) const {
  const auto found = pidStreams_.find(pid);
  return found == pidStreams_.end() ? nullptr : found->second;
}

bool TSTransportStream::AllProgramsMapped() const {
  if (!GetPAT().IsValid()) {
    return false;
  }
  bool pmtsRepeated = false;
  for (const auto& entry : GetPIDStates()) {
    // Ends the wait for a PMT that never comes. If the PAT lists programs 1 and 2 and only program
    // 1's PMT arrives, program 2 is given up once that PID has delivered 11 valid PMTs; at 10 the
    // answer is still false.
    pmtsRepeated = pmtsRepeated || (entry.second.kind == PIDKindPMT && entry.second.pmtCount >= kPMTsWithoutMissingProgram);
  }
  for (const auto& program : GetPAT().programs) {
    if (program.programNumber == 0) continue;
    const auto pmt = GetPMTs().find(program.programNumber);
    if (pmt == GetPMTs().end()) {
      if (!pmtsRepeated) return false;
      continue;
    }
    for (const auto& entry : pmt->second.streams) {
      TSTablePMTDescriptors descriptors;
      const bool supported = descriptors.Parse(entry.esInfo.data(), static_cast<uint32_t>(entry.esInfo.size())) &&
                             IsSupportedStreamType(entry.streamType, descriptors);
      // A PID with a state but no PID stream, such as a 14496 section PID, needs none. One with
      // neither is still waited for.
      if (supported && !pidStreams_.count(entry.pid) && !GetPIDStates().count(entry.pid)) return false;
    }
  }
  return true;
}

bool TSTransportStream::FinishDetection(uint8_t final) {
  if (pidStreams_.empty() || (!final && !AllProgramsMapped())) {
    return false;
  }
  bool any = false;
  for (auto& entry : pidStreams_) {
    const bool detected = entry.second->FinishDetection(final);
    // With final 0, the first undecided stream that holds up the others ends the poll, and the
    // streams after it are not asked. A stream that does not hold them up is skipped, so the
    // result can be true while it still detects.
    if (!detected && !final && entry.second->HoldsUpDetection()) {
      return false;
    }
    any = any || detected;
  }
  return any;
}

bool TSTransportStream::IsDetectingInWindow() const {
  for (const auto& entry : pidStreams_) {
    if (entry.second->IsDetecting() && entry.second->HoldsUpDetection()) return true;
  }
  return false;
}

void TSTransportStream::ReleaseStreams() {
  // Nothing called from here may remove the PID stream being visited: RemoveChild erases its map
  // entry, and the loop's iterator with it.
  for (auto& entry : pidStreams_) entry.second->ReleaseStreams();
}

bool TSTransportStream::IsDetecting() const {
  for (const auto& entry : pidStreams_) {
    if (entry.second->IsDetecting()) return true;
  }
  return false;
}

void TSTransportStream::FinishStreams() {
  for (auto& entry : pidStreams_) entry.second->GetProgram().FinishStreams();
}

void TSTransportStream::Reset() {
  for (auto& entry : pidStreams_) entry.second->Reset();
  // The first packet of each PID then counts as New, so a jump in the input is not reported as
  // lost packets. The PID streams and the stored PAT and PMTs stay.
  continuity_.clear();
}

void TSTransportStream::FreeBuffers() {
  for (auto& entry : pidStreams_) entry.second->FreeBuffers();
}

}  // namespace SPL_TS
