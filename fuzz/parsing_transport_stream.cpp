// The transport-stream demultiplexer over arbitrary input, fed in blocks
// whose sizes the input chooses, with the transport-stream probe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parsing/core/ts/ts_demuxer.h"

namespace {

// Touches every payload byte, so a payload outside its block is caught.
class Sink : public SPL_TS::TSPayloadListener {
 public:
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    for (uint32_t i = 0; i < payload.size; ++i) sum += payload.data[i];
  }
  unsigned sum = 0;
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
  Sink sink;
  SPL_TS::TSDemuxer demuxer(&sink);
  for (size_t offset = 0; offset < stream.size(); offset += blockSize) {
    // Each block an exact-size copy, so a read past it is caught.
    const std::vector<uint8_t> block(
        stream.begin() + static_cast<long>(offset),
        stream.begin() + static_cast<long>(std::min(stream.size(), offset + blockSize)));
    demuxer.Push(block.data(), static_cast<uint32_t>(block.size()));
  }
  demuxer.Finish();
  return static_cast<int>(sink.sum & 0);
}
