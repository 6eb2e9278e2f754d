// The program-stream demultiplexer over arbitrary input, fed in blocks
// whose sizes the input chooses, with the program-stream probes; the typed
// streams it creates then take the stream again without detection; and the
// PES packets found in it go through an SL-packet stream whose SL
// configuration the input gives. Every payload handed out must be the
// input's own bytes, each at most once in a pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parsing/core/detection/detect_pes.h"
#include "parsing/core/ps/ps_demuxer.h"
#include "parsing/core/ps/ps_pes_stream_sl.h"
#include "tests/parsing/support/payload_runs.h"

namespace {

using test_parsing::Block;
using test_parsing::CheckingPayloadListener;
using test_parsing::PushInBlocks;

void DemuxTwice(const std::vector<uint8_t>& stream, uint32_t blockSize, CheckingPayloadListener* sink) {
  SPL_PS::PSDemuxer demuxer(sink);
  PushInBlocks(demuxer, stream, blockSize);
  // Below the detection probe interval detection ends with the stream, so
  // how the stream is cut into blocks must not change what comes out.
  if (blockSize < stream.size() && stream.size() < SPL_PS::PSDemuxer::kProbeInterval) {
    CheckingPayloadListener whole(stream);
    SPL_PS::PSDemuxer once(&whole);
    PushInBlocks(once, stream, static_cast<uint32_t>(stream.size()));
    if (whole.checker.streams != sink->checker.streams) std::abort();
  }
  // Each pass starts afresh.
  sink->checker.streams.clear();
  SPL_PS::PSDemuxProcessor again;
  demuxer.GetProgramStream().CreateTypedStreams(again.GetStream());
  again.SetFlushing(SPL_PS::PSDemuxParser::kFlushLookAhead);
  again.GetStream().SetEndOfStream(true);
  SPL_PS::PesPayloadRelay relay(sink);
  for (const auto& entry : again.GetStream().GetStreams()) entry.second->AddListener(&relay);
  for (uint32_t offset = 0; offset < stream.size();) {
    const auto block = Block(stream, offset, stream.size());
    const uint32_t handled = again.ProcessBlock(offset, block.data(), static_cast<uint32_t>(block.size()));
    if (handled == 0) break;
    offset += handled;
  }
}

// Every PES packet start, cut at the block size, then its continuation.
void FeedSLStream(const std::vector<uint8_t>& stream, uint32_t blockSize,
                  const SPL_MPEG4::MPEG4DescriptorSLConfig& config, CheckingPayloadListener* sink) {
  SPL_PS::PSPESStreamSL sl(SPL::StreamKey{}, nullptr);
  sl.SetSLConfig(config);
  SPL_PS::PesPayloadRelay relay(sink);
  sl.AddListener(&relay);
  SPL_PS::PSPesPacket header;
  SPL::BaseEventParser<SPL_PS::PSPesPacket> event;
  for (size_t at = 0; at < stream.size();) {
    const int32_t found = SPL_PS::FindNextPacketStart(stream.data() + at, static_cast<uint32_t>(stream.size() - at));
    if (found < 0) break;
    at += static_cast<size_t>(found);
    const auto first = Block(stream, at, blockSize);
    if (!header.Parse(first.data(), static_cast<uint32_t>(first.size()), 1)) {
      ++at;
      continue;
    }
    event.Set(at, first.data(), static_cast<uint32_t>(first.size()), 1);
    event.SetHeader(&header);
    SPL::DataClaim claim;
    sl.OnPacket(&event, &claim);
    size_t next = at + claim.claimed;
    while (claim.expected != 0 && claim.expected != SPL_PS::PSPESStream::kUnbounded && next < stream.size()) {
      const auto more = Block(stream, next, blockSize);
      sl.OnData(next, more.data(), static_cast<uint32_t>(more.size()), &claim, 0);
      if (claim.claimed == 0) break;
      next += claim.claimed;
    }
    at = std::max(next, at + 1);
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
  SPL_PS::DetectPES::IsProgramStream(stream.data(), static_cast<uint32_t>(stream.size()));
  SPL_PS::DetectPES::IsPesChain(stream.data(), static_cast<uint32_t>(stream.size()));
  CheckingPayloadListener sink(stream);
  DemuxTwice(stream, blockSize, &sink);
  // An SL configuration descriptor at the front of the stream, if it holds one.
  SPL_MPEG4::MPEG4DescriptorSLConfig config;
  uint32_t consumed = 0;
  if (config.Parse(stream.data(), static_cast<uint32_t>(stream.size()), &consumed)) {
    sink.checker.streams.clear();
    FeedSLStream(stream, blockSize, config, &sink);
  }
  return 0;
}
