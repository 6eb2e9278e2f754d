// The MPEG-1 system-stream and PVA demultiplexers and their probes over
// arbitrary input, fed in blocks whose sizes the input chooses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parsing/core/pva/pva_stream.h"
#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/system/ss_descriptor.h"

namespace {

// Touches every payload byte, so a payload outside its block is caught.
class Sink : public SPL_PS::PesPayloadListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream&, const SPL_PS::PesPayload& payload) override {
    for (uint32_t i = 0; i < payload.size; ++i) sum += payload.data[i];
  }
  unsigned sum = 0;
};

template <typename Demuxer>
unsigned Demux(const std::vector<uint8_t>& stream, uint32_t blockSize) {
  Sink sink;
  Demuxer demuxer(&sink);
  for (size_t offset = 0; offset < stream.size(); offset += blockSize) {
    // Each block an exact-size copy, so a read past it is caught.
    const std::vector<uint8_t> block(
        stream.begin() + static_cast<long>(offset),
        stream.begin() + static_cast<long>(std::min(stream.size(), offset + blockSize)));
    demuxer.Push(block.data(), static_cast<uint32_t>(block.size()));
  }
  demuxer.Finish();
  return sink.sum;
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
  const unsigned sum = Demux<SPL_SS::SSDemuxer>(stream, blockSize) + Demux<SPL_PVA::PVADemuxer>(stream, blockSize);
  return static_cast<int>(sum & 0);
}
