#include "parsing/core/ts/ts_demuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace SPL_TS {

namespace {

constexpr size_t kNoSync = static_cast<size_t>(-1);
constexpr uint32_t kM2TSPacketSize = 192;
constexpr uint32_t kM2TSPrefixSize = 4;

// Stream ids whose PES header ends after the packet length.
bool HasShortPesHeader(uint8_t streamId) {
  return streamId == 0xBC || streamId == 0xBE || streamId == 0xBF || streamId == 0xF0 || streamId == 0xF1 ||
         streamId == 0xF2 || streamId == 0xF8 || streamId == 0xFF;
}

}  // namespace

bool TSStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool wholeStream) {
  packetSize = 0;
  TSPacketHdr header;
  for (uint32_t start = 0; start + kPacketSize <= size; ++start) {
    if (!header.Parse(data + start, size - start)) continue;
    for (uint32_t distance : {188u, 192u, 204u}) {
      uint32_t count = 1;
      uint32_t at = start + distance;
      while (count < kPacketsRequired && at + kPacketSize <= size && header.Parse(data + at, size - at)) {
        ++count;
        at += distance;
      }
      const bool reachesEnd = at + kPacketSize > size;
      if (count >= kPacketsRequired || (wholeStream && reachesEnd)) {
        packetSize = distance;
        firstSync = start;
        return true;
      }
    }
  }
  return false;
}

bool IsSupportedStreamType(uint8_t streamType, const TSTablePMTDescriptors& descriptors) {
  switch (streamType) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x0F: case 0x10: case 0x11: case 0x1B: case 0x81:
      return true;
    case 0x06:
      return descriptors.Contains(DescriptorAC3Registration) || descriptors.Contains(DescriptorAES3Registration) ||
             descriptors.Contains(DescriptorAC3);
    default:
      return false;
  }
}

// One elementary PID: assembles each PES header, also when it spans
// packets, and hands out the payload that follows it.
class TSDemuxer::PesAssembler {
 public:
  PesAssembler(TSPayloadListener* listener, uint16_t pid, uint16_t program, uint8_t streamType)
      : listener_(listener) {
    out_.pid = pid;
    out_.programNumber = program;
    out_.streamType = streamType;
  }

  void OnPayload(uint64_t packetPosition, uint64_t position, const uint8_t* data, uint32_t size, bool unitStart,
                 bool discontinuity) {
    pendingDiscontinuity_ = pendingDiscontinuity_ || discontinuity;
    if (unitStart) {
      state_ = State::Header;
      header_.clear();
      out_.packetPosition = packetPosition;
    }
    if (state_ == State::Header) {
      const uint32_t used = CollectHeader(data, size);
      data += used;
      size -= used;
      position += used;
    }
    if (state_ != State::Payload || size == 0) {
      return;
    }
    if (bounded_) {
      size = std::min(size, remaining_);
      remaining_ -= size;
      if (remaining_ == 0) state_ = State::Idle;
    }
    if (size == 0) return;
    out_.packetStart = firstPayload_;
    out_.position = position;
    out_.data = data;
    out_.size = size;
    out_.discontinuity = pendingDiscontinuity_;
    firstPayload_ = false;
    pendingDiscontinuity_ = false;
    listener_->OnPayload(out_);
  }

 private:
  enum class State { Idle, Header, Payload };

  // Bytes of the block that went into the header.
  uint32_t CollectHeader(const uint8_t* data, uint32_t size) {
    uint32_t used = 0;
    for (;;) {
      const uint32_t needed = HeaderBytesNeeded();
      if (header_.size() >= needed) break;
      const uint32_t take = std::min<uint32_t>(needed - static_cast<uint32_t>(header_.size()), size - used);
      if (take == 0) return used;
      header_.insert(header_.end(), data + used, data + used + take);
      used += take;
    }
    if (!pes_.Parse(header_.data(), static_cast<uint32_t>(header_.size()), 1) || !pes_.IsValid()) {
      // Not a PES packet (or padding): nothing up to the next unit start.
      state_ = State::Idle;
      return size;
    }
    const uint32_t headerLength = pes_.GetHeaderLength();
    const uint32_t packetLength = pes_.GetPacketLength();
    bounded_ = packetLength != 0;
    remaining_ = bounded_ ? (packetLength > headerLength ? packetLength - headerLength : 0) : 0;
    out_.hasPts = pes_.HasPTS();
    out_.pts = out_.hasPts ? pes_.GetPTS() : 0;
    firstPayload_ = true;
    state_ = (bounded_ && remaining_ == 0) ? State::Idle : State::Payload;
    return used;
  }

  uint32_t HeaderBytesNeeded() const {
    if (header_.size() < 6) return 6;
    if (HasShortPesHeader(header_[3])) return 6;
    if (header_.size() < SPL_PS::PSPesPacket::kFixedHeaderBytes) return SPL_PS::PSPesPacket::kFixedHeaderBytes;
    return SPL_PS::PSPesPacket::kFixedHeaderBytes + header_[8];
  }

  TSPayloadListener* listener_;
  TSPayload out_;
  SPL_PS::PSPesPacket pes_;
  std::vector<uint8_t> header_;
  State state_ = State::Idle;
  bool bounded_ = false;
  uint32_t remaining_ = 0;
  bool firstPayload_ = false;
  bool pendingDiscontinuity_ = false;
};

TSDemuxer::TSDemuxer(TSPayloadListener* listener) : listener_(listener) {
  sectionPids_[kPidPAT].isPAT = true;
}

TSDemuxer::~TSDemuxer() = default;

void TSDemuxer::Push(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return;
  window_.insert(window_.end(), data, data + size);
  if (resume_ > window_.size()) {
    // Still inside the unit of the last packet.
    return;
  }
  Drain(false);
}

void TSDemuxer::Finish() {
  if (resume_ <= window_.size()) Drain(true);
}

bool TSDemuxer::Probe(bool final) {
  const size_t available = window_.size() - resume_;
  if (!final && available < TSStreamDescriptor::kPacketsRequired * 204 + 204) {
    return false;
  }
  TSStreamDescriptor descriptor;
  if (descriptor.Detect(window_.data() + resume_, static_cast<uint32_t>(std::min<size_t>(available, kProbeLimit)),
                        final && available <= kProbeLimit)) {
    packetSize_ = descriptor.packetSize;
    resume_ += descriptor.firstSync;
    inSync_ = true;
    return true;
  }
  // Nothing found: keep only what a run starting late may still need.
  const size_t keep = TSStreamDescriptor::kPacketsRequired * 204 + 204;
  if (available > kProbeLimit) resume_ = window_.size() - keep;
  if (final) resume_ = window_.size();
  return false;
}

size_t TSDemuxer::FindSync(size_t from, bool final) const {
  for (size_t at = from; at + kPacketSize <= window_.size(); ++at) {
    if (!TSPacketHdr::IsSync(window_[at])) continue;
    const size_t next = at + packetSize_;
    if (next < window_.size() ? TSPacketHdr::IsSync(window_[next]) : final) return at;
  }
  return kNoSync;
}

void TSDemuxer::Drain(bool final) {
  if (packetSize_ == 0 && !Probe(final)) {
    if (final) resume_ = window_.size();
  } else {
    for (;;) {
      if (!inSync_) {
        const size_t at = FindSync(resume_, final);
        if (at == kNoSync) {
          // Keep the bytes that may still start a packet.
          if (window_.size() - resume_ > packetSize_) resume_ = final ? window_.size() : window_.size() - packetSize_;
          break;
        }
        resume_ = at;
        inSync_ = true;
        ++resyncs_;
      }
      if (window_.size() - resume_ < kPacketSize) {
        if (final) resume_ = window_.size();
        break;
      }
      if (!TSPacketHdr::IsSync(window_[resume_])) {
        inSync_ = false;
        ++resume_;
        continue;
      }
      HandlePacket(windowPosition_ + resume_, window_.data() + resume_);
      // The next packet may start beyond the bytes here: the rest of a
      // 192- or 204-byte unit is skipped when it arrives.
      resume_ += packetSize_;
      if (resume_ > window_.size()) break;
    }
  }
  const size_t dropped = std::min(resume_, window_.size());
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(dropped));
  windowPosition_ += dropped;
  resume_ -= dropped;
}

TSDemuxer::Continuity TSDemuxer::CheckContinuity(const TSPacketHdr& header) {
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

void TSDemuxer::HandlePacket(uint64_t position, const uint8_t* packet) {
  if (!header_.Parse(packet, kPacketSize) || header_.HasTransportError()) {
    return;
  }
  const Continuity continuity = CheckContinuity(header_);
  if (continuity == Continuity::Duplicate) {
    ++duplicates_;
    return;
  }
  const bool discontinuity = continuity == Continuity::Discontinuity;
  if (discontinuity) ++continuityErrors_;
  if (!header_.HasPayload()) return;
  const uint32_t offset = header_.GetPayloadOffset();
  const uint32_t size = header_.GetPayloadSize();
  if (offset > kPacketSize || size == 0) return;
  const uint16_t pid = header_.GetPID();
  const auto section = sectionPids_.find(pid);
  if (section != sectionPids_.end()) {
    HandleSections(section->second, packet + offset, size, header_.IsUnitStart(), discontinuity, pid);
    return;
  }
  const auto pes = pesPids_.find(pid);
  if (pes != pesPids_.end()) {
    // A PES packet is placed where its unit starts: at the time-code
    // prefix of a 192-byte packet.
    const uint64_t unitPosition = position - (packetSize_ == kM2TSPacketSize ? kM2TSPrefixSize : 0);
    pes->second->OnPayload(unitPosition, position + offset, packet + offset, size, header_.IsUnitStart(),
                           discontinuity);
  }
}

void TSDemuxer::HandleSections(SectionPID& state, const uint8_t* payload, uint32_t size, bool unitStart,
                               bool discontinuity, uint16_t pid) {
  TSTable& table = state.section;
  if (discontinuity) table.Discard();
  if (!unitStart) {
    uint32_t taken = size;
    if (table.Append(payload, taken, 0) && table.IsComplete()) OnSection(state, pid);
    return;
  }
  // The pointer field must leave at least one section byte.
  const uint32_t pointer = payload[0];
  if (pointer + 1 >= size) {
    table.Discard();
    return;
  }
  if (table.HasPartialSection()) {
    // Only the bytes before the pointer may finish the stale section.
    uint32_t taken = pointer;
    if (pointer && table.Append(payload + 1, taken, 0) && table.IsComplete()) OnSection(state, pid);
  }
  table.Discard();
  uint32_t offset = 1 + pointer;
  while (offset < size && payload[offset] != 0xFF) {
    uint32_t taken = size - offset;
    if (!table.Append(payload + offset, taken, 1) || !table.IsComplete()) return;
    OnSection(state, pid);
    table.Discard();
    offset += taken;
  }
}

void TSDemuxer::OnSection(SectionPID& state, uint16_t pid) {
  const TSTable& table = state.section;
  if (state.isPAT) {
    TSTablePAT pat;
    if (pat.Parse(table.GetSection(), table.GetSectionSize())) OnPAT(pat);
    return;
  }
  // A section that is no valid PMT is dropped; later ones are still read.
  TSTablePMT pmt;
  if (pmt.Parse(table.GetSection(), table.GetSectionSize())) {
    pmt.pid = pid;
    OnPMT(pmt);
  }
}

void TSDemuxer::OnPAT(const TSTablePAT& pat) {
  pat_ = pat;
  for (const auto& program : pat.programs) {
    if (program.pid == kPidPAT || program.pid == kPidNull || pesPids_.count(program.pid)) continue;
    sectionPids_.try_emplace(program.pid);
  }
  listener_->OnPAT(pat_);
}

void TSDemuxer::OnPMT(const TSTablePMT& pmt) {
  const TSTablePMT& stored = pmts_[pmt.programNumber] = pmt;
  for (const auto& entry : stored.streams) {
    if (pesPids_.count(entry.pid) || sectionPids_.count(entry.pid) || entry.pid == kPidNull) continue;
    TSTablePMTDescriptors descriptors;
    if (!descriptors.Parse(entry.esInfo.data(), static_cast<uint32_t>(entry.esInfo.size())) ||
        !IsSupportedStreamType(entry.streamType, descriptors)) {
      continue;
    }
    pesPids_[entry.pid] = std::make_unique<PesAssembler>(listener_, entry.pid, stored.programNumber, entry.streamType);
  }
  listener_->OnPMT(stored);
}

bool TSDemuxer::DemuxFile(const std::string& path, uint32_t blockSize) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file || blockSize == 0) return false;
  std::vector<uint8_t> block(blockSize);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    Push(block.data(), static_cast<uint32_t>(got));
    if (got < block.size()) break;
  }
  const bool ok = !std::ferror(file.get());
  Finish();
  return ok;
}

}  // namespace SPL_TS
