// The transport-stream demultiplexer over arbitrary input, fed in blocks
// whose sizes the input chooses, with the transport-stream probe; every
// payload handed out must be the input's own bytes, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "parsing/core/ts/ts_demuxer.h"

namespace {

// Checks every payload against the stream: its bytes are the stream's at
// its position, and no byte of a PID's stream comes out twice.
class Sink : public SPL_TS::TSPayloadListener {
 public:
  explicit Sink(const std::vector<uint8_t>& stream) : stream_(stream) {}
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    uint64_t& end = ends_[payload.pid];
    if (payload.position < end || payload.position + payload.size > stream_.size() ||
        (payload.size && std::memcmp(payload.data, stream_.data() + payload.position, payload.size) != 0)) {
      std::abort();
    }
    end = payload.position + payload.size;
  }

 private:
  const std::vector<uint8_t>& stream_;
  std::map<uint16_t, uint64_t> ends_;
};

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
  return 0;
}
