// The transport-stream demultiplexer over arbitrary input, fed in blocks
// whose sizes the input chooses, with the transport-stream probe; every
// payload handed out must be the input's own bytes, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "parsing/core/ts/ts_demuxer.h"

namespace {

// What a PID handed out: its payload as runs of stream positions, and the
// packets it started.
struct Output {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  std::vector<std::pair<uint64_t, uint64_t>> packets;  // position, PTS
  bool operator==(const Output&) const = default;
};

// Checks every payload against the stream: its bytes are the stream's at
// its position, and no byte of a PID's stream comes out twice.
class Sink : public SPL_TS::TSPayloadListener {
 public:
  explicit Sink(const std::vector<uint8_t>& stream) : stream_(stream) {}
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    Output& out = outputs[payload.pid];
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
  std::map<uint16_t, Output> outputs;

 private:
  const std::vector<uint8_t>& stream_;
};

std::map<uint16_t, Output> Demux(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  Sink sink(stream);
  SPL_TS::TSDemuxer demuxer(&sink);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte picks the block sizes: 1 to 255, or the whole input.
  const uint32_t blockSize = data[0] ? data[0] : static_cast<uint32_t>(size);
  const std::vector<uint8_t> stream(data + 1, data + size);
  SPL_TS::TSStreamDescriptor descriptor;
  descriptor.Detect(stream.data(), static_cast<uint32_t>(stream.size()));
  // How the stream is cut into blocks must not change what comes out.
  const auto cut = Demux(stream, blockSize);
  if (blockSize < stream.size() && cut != Demux(stream, static_cast<uint32_t>(stream.size()))) {
    std::abort();
  }
  return 0;
}
