// Takes a packet container (MPEG-2 program stream, MPEG-1 system stream,
// PVA stream) apart: blocks in stream order in, each elementary stream's
// payload with its packet position and time stamp out to a listener. New
// streams are detected from a prefix of the stream, which is then fed again
// from the start of detection, so every payload byte reaches the typed
// stream of its elementary stream. Container: a PSProgramStream or a
// PacketContainer (kStreamAdded, the detection operations, the current
// stream); Parser: a scanner built from its look-ahead, with GetScanEnd().
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "parsing/core/parser_processor.h"
#include "parsing/core/ps/pes_listener.h"

namespace SPL {

template <typename Parser, typename Consumer, typename Container>
class PacketDemuxProcessor : public ParserProcessor<Parser, Consumer, Container> {
 public:
  // Bytes of the block handled; the rest goes in front of the next block.
  uint32_t ProcessBlock(uint64_t position, const uint8_t* data, uint32_t size) {
    this->parser_.Reset();
    this->Process(position, data, size, 0);
    // A packet still in progress takes its bytes from where its unit
    // ended; otherwise the scan has passed every byte before its end.
    if (this->claim_.expected != 0 && this->claim_.observer) {
      return this->processedOffset_;
    }
    if (const uint8_t* end = this->parser_.GetScanEnd()) {
      return static_cast<uint32_t>(end - data);
    }
    return this->processedOffset_;
  }
  // From now on every position that can hold a header is scanned.
  void SetFlushing(uint32_t lookAhead) { this->parser_ = Parser(lookAhead); }
};

template <typename Parser, typename Consumer, typename Container>
class PacketDemuxer : private StreamStateListener {
 public:
  // Input bytes after the first packet of a new stream by which detection
  // is finished with what was found.
  static constexpr uint32_t kDetectionLimit = 4u << 20;
  // Input bytes between two detection probes.
  static constexpr uint32_t kProbeInterval = 64u << 10;

  // lookAhead: bytes a header needs in the block before it is tested;
  // flushLookAhead: the same at the end of the stream; keptBack: bytes
  // short of the end that may start a split header.
  PacketDemuxer(SPL_PS::PesPayloadListener* listener, uint32_t lookAhead, uint32_t flushLookAhead,
                uint32_t keptBack)
      : listener_(listener), relay_(listener), flushLookAhead_(flushLookAhead), keptBack_(keptBack) {
    processor_.SetFlushing(lookAhead);
    processor_.GetStream().AddListener(this);
  }
  ~PacketDemuxer() override { processor_.GetStream().RemoveListener(this); }
  PacketDemuxer(const PacketDemuxer&) = delete;
  PacketDemuxer& operator=(const PacketDemuxer&) = delete;

  // The next block of the stream.
  void Push(const uint8_t* data, uint32_t size) {
    if (!data || size == 0) {
      return;
    }
    window_.insert(window_.end(), data, data + size);
    Drain(false);
  }
  // End of the stream: the last packets are parsed, detection finished,
  // and then the typed streams report the units they still hold back.
  void Finish() {
    processor_.GetStream().SetEndOfStream(true);
    processor_.SetFlushing(flushLookAhead_);
    Drain(true);
    processor_.GetStream().FinishStreams();
  }
  // Reads the whole file in blocks of blockSize bytes; false when it
  // cannot be read.
  bool DemuxFile(const std::string& path, uint32_t blockSize) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file || blockSize == 0) {
      return false;
    }
    std::vector<uint8_t> block(blockSize);
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), file.get());
      Push(block.data(), static_cast<uint32_t>(got));
      if (got < block.size()) {
        break;
      }
    }
    const bool ok = !std::ferror(file.get());
    Finish();
    return ok;
  }

  Container& GetContainer() { return processor_.GetStream(); }

 private:
  void OnStateChanged(StreamStateHelper*) override {
    Container& container = processor_.GetStream();
    if (container.GetState() != Container::kStreamAdded) {
      return;
    }
    auto* stream = container.GetCurrentStream();
    stream->AddListener(&relay_);
    listener_->OnStreamAdded(*stream);
  }

  void Drain(bool final) {
    Container& container = processor_.GetStream();
    for (;;) {
      ProcessWindow(final);
      if (!container.HasDetectors() || (!final && !DetectionDue())) {
        break;
      }
      // Detection is over: create the typed streams and feed them again
      // from the first packet that detection took.
      const uint64_t from = container.GetDetectionStart();
      container.ForgetPacketInProgress();
      container.ReleaseStreams();
      processor_.ResetScanner();
      resume_ = static_cast<size_t>(from - windowPosition_);
    }
    Compact();
  }

  void ProcessWindow(bool final) {
    // Short of the end, a split header needs more bytes before it can be
    // told from payload.
    const size_t minimum = final ? 1 : keptBack_ + 1;
    while (window_.size() - resume_ >= minimum) {
      const uint32_t handled = processor_.ProcessBlock(windowPosition_ + resume_, window_.data() + resume_,
                                                       static_cast<uint32_t>(window_.size() - resume_));
      if (handled == 0) {
        break;
      }
      resume_ += handled;
    }
  }

  bool DetectionDue() {
    Container& container = processor_.GetStream();
    const uint64_t end = windowPosition_ + resume_;
    if (end - container.GetDetectionStart() >= kDetectionLimit) {
      return true;
    }
    if (end - lastProbe_ < kProbeInterval) {
      return false;
    }
    lastProbe_ = end;
    return container.FinishDetection(0);
  }

  void Compact() {
    Container& container = processor_.GetStream();
    size_t keep = resume_;
    if (container.HasDetectors()) {
      keep = std::min(keep, static_cast<size_t>(container.GetDetectionStart() - windowPosition_));
    }
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep));
    windowPosition_ += keep;
    resume_ -= keep;
  }

  SPL_PS::PesPayloadListener* listener_;
  SPL_PS::PesPayloadRelay relay_;
  PacketDemuxProcessor<Parser, Consumer, Container> processor_;
  uint32_t flushLookAhead_;
  uint32_t keptBack_;
  // Input not yet handled, and while detection runs everything since the
  // first packet of the streams being detected.
  std::vector<uint8_t> window_;
  uint64_t windowPosition_ = 0;
  size_t resume_ = 0;  // offset in the window of the first byte not handled
  uint64_t lastProbe_ = 0;
};

}  // namespace SPL
