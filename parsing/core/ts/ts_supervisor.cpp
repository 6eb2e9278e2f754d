/*
 * Joins the section bytes of table packets into whole sections, with one assembly buffer per PID,
 * and parses each finished section according to its PID. The kinds of PIDs build on each other: a
 * PAT makes its program PIDs PMT PIDs, and a PMT with ISO/IEC 14496 content marks the PIDs of that
 * content's section streams. Tables are stored before the derived class is told, so its hooks can
 * already use the lookups here. Elementary PIDs are recorded too, which keeps their packets out of
 * section assembly.
 */
#include "parsing/core/ts/ts_supervisor.h"

namespace SPL_TS {

namespace {

constexpr uint8_t kSLDescriptorTag = 0x1E;
// ES descriptor stream types whose ES_IDs name 14496 section streams.
constexpr uint8_t kObjectDescriptorStream = 1;
constexpr uint8_t kSceneDescriptionStream = 3;

}  // namespace

uint16_t TSTableSupervisor::FindProgramOfPID(uint16_t pid) const {
  for (const auto& [number, pmt] : pmts_) {
    if (pmt.FindEntry(pid)) return number;
  }
  return 0;
}

const TSTablePMT::Entry* TSTableSupervisor::FindESEntry(uint16_t pid) const {
  for (const auto& entry : pmts_) {
    if (const TSTablePMT::Entry* found = entry.second.FindEntry(pid)) return found;
  }
  return nullptr;
}

bool TSTableSupervisor::IsKnownPID(const TSPacketHdr& header) const {
  const uint16_t pid = header.GetPID();
  if (pid == kPidPAT) {
    return true;
  }
  if (!currentPAT_.IsValid()) {
    return false;
  }
  const auto found = pidStates_.find(pid);
  return found != pidStates_.end() && found->second.kind != PIDKindElementary;
}

void TSTableSupervisor::RegisterElementaryPID(uint16_t pid) { pidStates_[pid].kind = PIDKindElementary; }

// On false, *esId is left as it was. The bytes 1E 02 01 05 give ES_ID 0x0105, which is 261.
bool TSTableSupervisor::FirstSLDescriptor(const std::vector<uint8_t>& esInfo, uint16_t* esId) {
  if (esInfo.size() < 4 || esInfo[0] != kSLDescriptorTag || esInfo[1] != 2) {
    return false;
  }
  *esId = static_cast<uint16_t>((esInfo[2] << 8) | esInfo[3]);
  return true;
}

bool TSTableSupervisor::OnSectionPacket(const TSPacketHdr& header, const uint8_t* packet, bool discontinuity) {
  if (!header.HasPayload() || header.GetPayloadSize() == 0 || header.GetPayloadOffset() >= kPacketSize) {
    return false;
  }
  const uint16_t pid = header.GetPID();
  const uint8_t* payload = packet + header.GetPayloadOffset();
  const uint32_t size = header.GetPayloadSize();
  TSTable& table = pending_[pid];
  if (discontinuity) {
    table.Discard();
  }
  bool completed = false;
  if (!header.IsUnitStart()) {
    uint32_t taken = size;
    if (table.Append(payload, taken, 0) && table.IsComplete()) {
      completed = OnSection(pid, table);
    }
    return completed;
  }
  // The pointer field must leave at least one section byte.
  const uint32_t pointer = payload[0];
  // With 184 payload bytes the largest pointer accepted is 182: the new section then starts at
  // byte 183, the last one.
  if (pointer + 1 >= size) {
    table.Discard();
    return false;
  }
  if (table.HasPartialSection()) {
    // Only the bytes before the pointer may finish the stale section.
    uint32_t taken = pointer;
    if (pointer && table.Append(payload + 1, taken, 0) && table.IsComplete()) {
      completed = OnSection(pid, table);
    }
  }
  table.Discard();
  uint32_t offset = 1 + pointer;
  // One packet may hold several short sections back to back; 0xFF where a table id would stand
  // marks stuffing. An unfinished section leaves the loop without being discarded, so the next
  // packets can continue it.
  while (offset < size && payload[offset] != 0xFF) {
    uint32_t taken = size - offset;
    if (!table.Append(payload + offset, taken, 1) || !table.IsComplete()) {
      break;
    }
    // OnSection stands first in the expression so that it runs even when an earlier section has
    // already set completed.
    completed = OnSection(pid, table) || completed;
    table.Discard();
    offset += taken;
  }
  return completed;
}

bool TSTableSupervisor::OnSection(uint16_t pid, const TSTable& section) {
  if (pid == kPidPAT) {
    return OnPATSection(section);
  }
  const auto state = pidStates_.find(pid);
  if (state == pidStates_.end()) {
    return false;
  }
  if (state->second.kind == PIDKindPMT) {
    return OnPMTSection(pid, section);
  }
  if (state->second.kind == PIDKind14496) {
    return On14496Section(pid, section);
  }
  return false;
}

bool TSTableSupervisor::OnPATSection(const TSTable& section) {
  TSTablePAT pat;
  if (!pat.Parse(section.GetSection(), section.GetSectionSize())) {
    return false;
  }
  currentPAT_ = pat;
  for (const auto& program : currentPAT_.programs) {
    if (program.pid == kPidPAT || program.pid == kPidNull) continue;
    // try_emplace leaves a PID that already has a state alone, so a repeated PAT does not set its
    // pmtCount back to 0.
    pidStates_.try_emplace(program.pid, PIDState{PIDKindPMT, 0});
  }
  OnPAT(currentPAT_);
  return true;
}

bool TSTableSupervisor::OnPMTSection(uint16_t pid, const TSTable& section) {
  // A section that is no valid PMT is dropped; later ones are still read.
  TSTablePMT pmt;
  if (!pmt.Parse(section.GetSection(), section.GetSectionSize())) {
    return false;
  }
  pmt.pid = pid;
  ++pidStates_[pid].pmtCount;
  const TSTablePMT& stored = pmts_[pmt.programNumber] = pmt;
  // Section PIDs must be marked before OnPMT runs, because its override creates PID streams and
  // tells by the kind which PIDs to refuse.
  RegisterIOD(stored);
  OnPMT(stored);
  return true;
}

void TSTableSupervisor::RegisterIOD(const TSTablePMT& pmt) {
  bool carries14496 = false;
  for (const auto& entry : pmt.streams) carries14496 = carries14496 || IsSLStreamType(entry.streamType);
  if (!carries14496) {
    return;
  }
  // Cleared first, because OnIOD replaces it only when an IOD is found; otherwise the descriptors
  // of an earlier PMT would be matched below.
  iod_.iod = SPL_MPEG4::MPEG4DescriptorIOD();
  iod_.ParseDescriptors(pmt.programInfo.data(), static_cast<uint32_t>(pmt.programInfo.size()));
  for (const SPL_MPEG4::MPEG4DescriptorES& es : iod_.iod.esDescriptors) {
    const uint8_t type = es.decoderConfig.streamType;
    if (type != kObjectDescriptorStream && type != kSceneDescriptionStream) continue;
    for (const auto& entry : pmt.streams) {
      uint16_t esId = 0;
      // A PID that already has a kind keeps it, so an elementary PID in use never turns into a
      // section PID here.
      if (IsSLStreamType(entry.streamType) && !pidStates_.count(entry.pid) && FirstSLDescriptor(entry.esInfo, &esId) &&
          esId == es.ES_ID) {
        pidStates_[entry.pid].kind = PIDKind14496;
      }
    }
  }
}

bool TSTableSupervisor::On14496Section(uint16_t pid, const TSTable& section) {
  const TSTablePMT::Entry* entry = FindESEntry(pid);
  uint16_t esId = 0;
  if (!entry || !FirstSLDescriptor(entry->esInfo, &esId)) {
    return false;
  }
  const SPL_MPEG4::MPEG4DescriptorES* es = iod_.iod.FindESDescriptor(esId);
  if (!es) {
    return false;
  }
  return section14496_.Parse(section.GetSection(), section.GetSectionSize(), es->slConfig);
}

}  // namespace SPL_TS
