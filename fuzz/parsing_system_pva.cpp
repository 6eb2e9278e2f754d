// The MPEG-1 system-stream and PVA demultiplexers and their probes over
// arbitrary input, fed in blocks whose sizes the input chooses; every
// payload handed out must be the input's own bytes, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "parsing/core/pva/pva_stream.h"
#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/system/ss_descriptor.h"

namespace {

// What a stream handed out: its payload as runs of stream positions, and
// the packets it started.
struct Output {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  std::vector<std::pair<uint64_t, uint64_t>> packets;  // position, PTS
  bool operator==(const Output&) const = default;
};

// Checks every payload against the stream: its bytes are the stream's at
// its position, and no byte of an elementary stream comes out twice.
class Sink : public SPL_PS::PesPayloadListener {
 public:
  explicit Sink(const std::vector<uint8_t>& stream) : stream_(stream) {}
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream& from, const SPL_PS::PesPayload& payload) override {
    Output& out = outputs[from.GetKey()->streamId << 8 | from.GetKey()->subStreamId];
    const uint64_t end = out.runs.empty() ? 0 : out.runs.back().second;
    if (payload.position < end || payload.position + payload.size > stream_.size() ||
        (payload.size && std::memcmp(payload.data, stream_.data() + payload.position, payload.size) != 0)) {
      std::abort();
    }
    if (payload.packetStart) out.packets.emplace_back(payload.packetPosition, payload.hasPts ? payload.pts : ~0ull);
    if (payload.size == 0) return;
    if (payload.position == end && !out.runs.empty()) {
      out.runs.back().second += payload.size;
    } else {
      out.runs.emplace_back(payload.position, payload.position + payload.size);
    }
  }
  std::map<uint32_t, Output> outputs;

 private:
  const std::vector<uint8_t>& stream_;
};

template <typename Demuxer>
std::map<uint32_t, Output> Demux(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  Sink sink(stream);
  Demuxer demuxer(&sink);
  for (size_t offset = 0; offset < stream.size(); offset += blockSize) {
    // Each block an exact-size copy, so a read past it is caught.
    const std::vector<uint8_t> block(
        stream.begin() + static_cast<long>(offset),
        stream.begin() + static_cast<long>(std::min(stream.size(), offset + blockSize)));
    demuxer.Push(block.data(), static_cast<uint32_t>(block.size()));
  }
  demuxer.Finish();
  return sink.outputs;
}

// Below the detection probe interval detection ends with the stream, so
// how the stream is cut into blocks must not change what comes out.
template <typename Demuxer>
void DemuxCut(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  const auto cut = Demux<Demuxer>(stream, blockSize);
  if (blockSize < stream.size() && stream.size() < Demuxer::kProbeInterval && cut != Demux<Demuxer>(stream, 0x10000)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte picks the block sizes: 1 to 255, or the whole input.
  const uint32_t blockSize = data[0] ? data[0] : static_cast<uint32_t>(size);
  const std::vector<uint8_t> stream(data + 1, data + size);
  const auto streamSize = static_cast<uint32_t>(stream.size());
  SPL_SS::SSSystemStreamDescriptor system;
  system.DetectPacks(stream.data(), streamSize);
  system.DetectPackets(stream.data(), streamSize);
  SPL_PVA::PVAStreamDescriptor pva;
  pva.Detect(stream.data(), streamSize);
  DemuxCut<SPL_SS::SSDemuxer>(stream, blockSize);
  DemuxCut<SPL_PVA::PVADemuxer>(stream, blockSize);
  return 0;
}
