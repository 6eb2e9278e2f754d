// Takes an MPEG-2 program stream apart: a file or blocks in stream order
// in, each elementary stream's payload with its packet position and time
// stamp out to a listener. New streams are detected from a prefix of the
// stream, which is then fed again from the start of detection, so every
// payload byte reaches the typed stream of its elementary stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parsing/core/parser_processor.h"
#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/ps/ps_program_stream.h"

namespace SPL_PS {

// Tests positions only where a whole PES header and the sub-stream id
// behind it are in the block.
class PSDemuxParser : public PSProgramStreamParser {
 public:
  static constexpr uint32_t kWholeHeaderLookAhead = PSPesPacket::kMaxHeaderBytes;
  // At the end of the stream every position that can hold a start code.
  static constexpr uint32_t kFlushLookAhead = 3;

  explicit PSDemuxParser(uint32_t lookAhead = kWholeHeaderLookAhead) : PSProgramStreamParser(lookAhead) {}
};

// The plain processor over the program stream; it reports how much of each
// block it has handled, so the caller offers the rest again.
class PSDemuxProcessor
    : public SPL::ParserProcessor<PSDemuxParser, PSProgramStreamParserConsumer, PSProgramStream> {
 public:
  // Bytes of the block handled; the rest goes in front of the next block.
  uint32_t ProcessBlock(uint64_t position, const uint8_t* data, uint32_t size);
  // From now on every position is scanned, up to the last bytes.
  void SetFlushing() { parser_ = PSDemuxParser(PSDemuxParser::kFlushLookAhead); }
};

class PSDemuxer : private SPL::StreamStateListener {
 public:
  // Input bytes after the first packet of a new stream by which detection
  // is finished with what was found.
  static constexpr uint32_t kDetectionLimit = 4u << 20;
  // Input bytes between two detection probes.
  static constexpr uint32_t kProbeInterval = 64u << 10;

  explicit PSDemuxer(PesPayloadListener* listener);
  ~PSDemuxer() override;
  PSDemuxer(const PSDemuxer&) = delete;
  PSDemuxer& operator=(const PSDemuxer&) = delete;

  // The next block of the stream.
  void Push(const uint8_t* data, uint32_t size);
  // End of the stream: the last packets are parsed and detection finished.
  void Finish();
  // Reads the whole file in blocks of blockSize bytes; false when it
  // cannot be read.
  bool DemuxFile(const std::string& path, uint32_t blockSize);

  PSProgramStream& GetProgramStream() { return processor_.GetStream(); }

 private:
  void OnStateChanged(SPL::StreamStateHelper* helper) override;
  void Drain(bool final);
  void ProcessWindow(bool final);
  bool DetectionDue();
  void Compact();

  PesPayloadListener* listener_;
  PesPayloadRelay relay_;
  PSDemuxProcessor processor_;
  // Input not yet handled, and while detection runs everything since the
  // first packet of the streams being detected.
  std::vector<uint8_t> window_;
  uint64_t windowPosition_ = 0;
  size_t resume_ = 0;  // offset in the window of the first byte not handled
  uint64_t lastProbe_ = 0;
};

}  // namespace SPL_PS
