/*
 * Cuts a transport stream into packets and reports its tables and payload to a listener. Pushed
 * blocks collect in a window; Drain first has Probe find the packet spacing, then hands over one
 * packet at a time and searches again when a sync byte is missing. Each packet drives the
 * transport node, whose state changes come back through OnStateChanged, where new programs and
 * streams are watched and published payload is passed on. Finish has to follow the last Push,
 * since it parses the remainder and flushes the streams.
 */
#include "parsing/core/ts/ts_demuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace SPL_TS {

namespace {

constexpr size_t kNoSync = static_cast<size_t>(-1);
constexpr uint32_t kM2TSPacketSize = 192;
constexpr uint32_t kM2TSPrefixSize = 4;

}  // namespace

// For each hit the spacings are tried from the smallest up, and the first with a long enough run
// of headers wins. In a 192-byte stream starting with its prefix, the first sync byte is at 4 and
// the next at 196, so firstSync becomes 4, not 0.
bool TSStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool wholeStream) {
  packetSize = 0;
  SetDetected(false);
  if (!data) {
    return false;
  }
  TSPacketHdr header;
  // Sync bytes with a whole packet behind them.
  TSTransportStreamParser parser(kPacketSize - 1);
  parser.SetData(data, size);
  while (const uint8_t* hit = parser.FindNextHeader()) {
    const auto start = static_cast<uint32_t>(hit - data);
    if (!header.Parse(hit, size - start)) continue;
    for (uint32_t distance : {188u, 192u, 204u}) {
      uint32_t count = 1;
      uint32_t at = start + distance;
      while (count < kPacketsRequired && at + kPacketSize <= size && header.Parse(data + at, size - at)) {
        ++count;
        at += distance;
      }
      // A run stopped by the end of the data rather than by a bad header is enough when the block
      // is the whole stream: a lone 188-byte packet is accepted with spacing 188.
      const bool reachesEnd = at + kPacketSize > size;
      if (count >= kPacketsRequired || (wholeStream && reachesEnd)) {
        packetSize = distance;
        firstSync = start;
        SetDetected(true);
        return true;
      }
    }
  }
  return false;
}

TSDemuxer::TSDemuxer(TSPayloadListener* listener) : listener_(listener) { transport_.AddListener(this); }

TSDemuxer::~TSDemuxer() { transport_.RemoveListener(this); }

void TSDemuxer::OnStateChanged(SPL::StreamStateHelper* helper) {
  if (helper == &transport_) {
    // The current object is untyped; the state alone tells which event type the casts below may
    // assume.
    const void* current = transport_.GetCurrent();
    switch (transport_.GetState()) {
      case PATAccepted:
        listener_->OnPAT(*static_cast<const SPL::BaseEventParser<TSTablePAT>*>(current)->GetHeader());
        break;
      case PMTAccepted:
        listener_->OnPMT(*static_cast<const SPL::BaseEventParser<TSTablePMT>*>(current)->GetHeader());
        break;
      case PIDStreamAdded:
        WatchProgram(*transport_.GetCurrentPIDStream());
        break;
      default:
        break;
    }
    return;
  }
  // Other senders are programs and streams, found by their address as helper.
  const auto found = watched_.find(helper);
  if (found == watched_.end()) {
    return;
  }
  const Watched& watched = found->second;
  if (watched.program) {
    // A new typed stream: its payload goes to the listener.
    if (watched.program->GetState() == SPL_PS::StreamAdded) {
      WatchStream(*watched.owner, *watched.program->GetCurrentStream());
    }
    return;
  }
  if (watched.stream->GetState() == SPL_PS::PayloadPublished) {
    OnPayloadPublished(watched);
  }
}

void TSDemuxer::WatchProgram(TSStreamPIDBase& owner) {
  SPL_PS::PSProgramStream& program = owner.GetProgram();
  program.AddListener(this);
  // An entry has either program or stream set, never both; OnStateChanged tells the two kinds
  // apart by that.
  watched_[&program] = {&owner, &program, nullptr, nullptr};
  // An SL stream exists from the start.
  for (const auto& entry : program.GetStreams()) WatchStream(owner, *entry.second);
}

void TSDemuxer::WatchStream(TSStreamPIDBase& owner, SPL_PS::PSPESStream& stream) {
  stream.AddListener(this);
  // The last field is null unless the stream is an SL stream, and only then is a CTS reported.
  watched_[&stream] = {&owner, nullptr, &stream, dynamic_cast<const SPL_PS::PSPESStreamSL*>(&stream)};
}

void TSDemuxer::OnPayloadPublished(const Watched& watched) {
  const SPL_PS::PSPESStream& stream = *watched.stream;
  TSStreamPIDBase& owner = *watched.owner;
  const SPL::BaseEvent& event = stream.GetPayloadEvent();
  // Returns before TakeDiscontinuity, so that call is made only for payload the listener receives.
  if (event.GetSize() == 0) {
    return;
  }
  TSPayload out;
  out.pid = owner.pid;
  out.programNumber = owner.programNumber;
  out.streamType = owner.streamType;
  out.kind = stream.GetStreamType();
  // A PES packet is placed where its unit starts: at the time-code prefix
  // of a 192-byte packet.
  const uint64_t prefix = packetSize_ == kM2TSPacketSize ? kM2TSPrefixSize : 0;
  // With 192-byte packets, a unit packet at 196 is reported as 192. The min keeps a position below
  // 4 from wrapping around and yields 0.
  out.packetPosition = owner.GetUnitPacketPosition() - std::min(prefix, owner.GetUnitPacketPosition());
  out.hasPts = stream.HasPacketPTS();
  out.pts = stream.GetPacketPTS();
  out.packetStart = stream.IsPayloadAtPacketStart();
  out.position = event.GetPosition();
  out.data = event.GetData();
  out.size = event.GetSize();
  if (watched.sl) {
    out.cts = watched.sl->GetCTS();
  }
  out.discontinuity = owner.TakeDiscontinuity();
  listener_->OnPayload(out);
}

void TSDemuxer::Push(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return;
  window_.insert(window_.end(), data, data + size);
  if (resume_ > window_.size()) {
    // Still inside the unit of the last packet.
    return;
  }
  Drain(false);
}

// The order matters: the remaining packets are parsed first, then detection is closed and its
// streams released, and only then are the streams finished.
void TSDemuxer::Finish() {
  if (resume_ <= window_.size()) Drain(true);
  if (transport_.IsDetecting()) {
    transport_.FinishDetection(1);
    transport_.ReleaseStreams();
  }
  detecting_ = false;
  transport_.FinishStreams();
}

bool TSDemuxer::Probe(bool final) {
  const size_t available = window_.size() - resume_;
  // Room for the required run at the widest spacing, plus one more unit for the bytes before its
  // first sync.
  if (!final && available < TSStreamDescriptor::kPacketsRequired * 204 + 204) {
    return false;
  }
  TSStreamDescriptor descriptor;
  // The block counts as the whole stream only at the end and when the probe limit cuts nothing
  // off; otherwise a run that reaches the block's end proves nothing.
  if (descriptor.Detect(window_.data() + resume_, static_cast<uint32_t>(std::min<size_t>(available, kProbeLimit)),
                        final && available <= kProbeLimit)) {
    packetSize_ = descriptor.packetSize;
    // Resume on the sync byte itself and already in sync, so that Drain neither searches nor
    // counts a resync for the start.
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
    // A sync byte is confirmed by another one packet later. With spacing 188, a candidate at 10
    // needs byte 198; if the window ends before it, the candidate is accepted only at the end of
    // the stream.
    const size_t next = at + packetSize_;
    if (next < window_.size() ? TSPacketHdr::IsSync(window_[next]) : final) return at;
  }
  return kNoSync;
}

void TSDemuxer::Drain(bool final) {
  // A failed probe may still have moved resume_, so the trimming at the end runs in either case.
  if (packetSize_ == 0 && !Probe(final)) {
    if (final) resume_ = window_.size();
  } else {
    for (;;) {
      if (!inSync_) {
        const size_t at = FindSync(resume_, final);
        // The last packetSize_ positions have no later sync byte in the window to confirm them, so
        // they wait for more data unless this is the end.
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
      // Sync is lost: step past this byte and let the next round search from there.
      if (!TSPacketHdr::IsSync(window_[resume_])) {
        inSync_ = false;
        ++resume_;
        continue;
      }
      HandlePacket(windowPosition_ + resume_, window_.data() + resume_);
      // The next packet may start beyond the bytes here: the rest of a
      // 192- or 204-byte unit is skipped when it arrives.
      resume_ += packetSize_;
      // Leave before the size check above, whose unsigned subtraction would wrap around.
      if (resume_ > window_.size()) break;
    }
  }
  // Any excess of resume_ over the window is carried over. After 188 bytes of a 192-byte unit, the
  // window is emptied and resume_ becomes 4, so the next 4 bytes pushed are skipped.
  const size_t dropped = std::min(resume_, window_.size());
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(dropped));
  windowPosition_ += dropped;
  resume_ -= dropped;
}

void TSDemuxer::HandlePacket(uint64_t position, const uint8_t* packet) {
  if (SPL::BaseEvent* event = consumer_.OnHeader(position, packet, kPacketSize)) {
    SPL::DataClaim claim;
    transport_.OnEvent(event, &claim);
  }
  // Runs even for a packet that gave no event, so detection limits are measured in stream bytes.
  ScheduleDetection(position);
}

void TSDemuxer::ScheduleDetection(uint64_t position) {
  // While nothing is being detected, both marks move along with each packet, so the distances
  // count from the packet that started detection.
  if (!detecting_) {
    detecting_ = transport_.IsDetecting();
    detectionStart_ = lastDetectionProbe_ = position;
    return;
  }
  if (!transport_.IsDetectingInWindow()) {
    // Only streams looked for past their window: a stream that begins
    // later has its whole window from its first packet.
    detectionStart_ = position;
  }
  // Past the limit the result of FinishDetection(1) is ignored and detection ends; before it,
  // FinishDetection(0) is asked at intervals and its answer decides.
  bool done = position - detectionStart_ >= kDetectionLimit && (transport_.FinishDetection(1), true);
  if (!done && position - lastDetectionProbe_ >= kDetectionInterval) {
    lastDetectionProbe_ = position;
    done = transport_.FinishDetection(0);
  }
  if (done) {
    transport_.ReleaseStreams();
    // The next packet asks the transport again, so streams that appear later start a new detection
    // round.
    detecting_ = false;
  }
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
  // After a read error, what was read is still parsed and finished before false is returned; if
  // the file cannot be opened, the listener hears nothing.
  const bool ok = !std::ferror(file.get());
  Finish();
  return ok;
}

}  // namespace SPL_TS
