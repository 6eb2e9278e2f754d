// The MPEG-1 system-stream and PVA demultiplexers and their probes over
// arbitrary input, fed in blocks whose sizes the input chooses; every
// payload handed out must be the input's own bytes, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "parsing/core/pva/pva_stream.h"
#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/system/ss_descriptor.h"
#include "tests/parsing/support/payload_runs.h"

namespace {

template <typename Demuxer>
std::map<uint32_t, test_parsing::PayloadRuns> Demux(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  test_parsing::CheckingPayloadListener sink(stream);
  Demuxer demuxer(&sink);
  test_parsing::PushInBlocks(demuxer, stream, blockSize);
  return sink.checker.streams;
}

// Below the detection probe interval detection ends with the stream, so
// how the stream is cut into blocks must not change what comes out.
template <typename Demuxer>
void DemuxCut(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  const auto cut = Demux<Demuxer>(stream, blockSize);
  if (blockSize < stream.size() && stream.size() < Demuxer::kProbeInterval &&
      cut != Demux<Demuxer>(stream, static_cast<uint32_t>(stream.size()))) {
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
