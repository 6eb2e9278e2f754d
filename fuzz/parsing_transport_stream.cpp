// The transport-stream demultiplexer over arbitrary input, fed in blocks
// whose sizes the input chooses, with the transport-stream probe; every
// payload handed out must be the input's own bytes, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "parsing/core/ts/ts_demuxer.h"
#include "tests/parsing/support/payload_runs.h"

namespace {

// Checks every payload against the stream, by PID.
class Sink : public SPL_TS::TSPayloadListener {
 public:
  explicit Sink(const std::vector<uint8_t>& stream) : checker(stream) {}
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    if (!checker.Add(payload.pid, payload)) std::abort();
  }
  test_parsing::PayloadChecker checker;
};

std::map<uint32_t, test_parsing::PayloadRuns> Demux(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  Sink sink(stream);
  SPL_TS::TSDemuxer demuxer(&sink);
  test_parsing::PushInBlocks(demuxer, stream, blockSize);
  return sink.checker.streams;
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
