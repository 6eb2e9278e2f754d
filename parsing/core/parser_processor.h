// Processors that join a format's scanner, consumer and stream into a loop
// over the blocks of an elementary stream, and the container elementary
// stream that runs one over its payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "parsing/core/buffer.h"
#include "parsing/core/parser.h"
#include "parsing/core/stream.h"

namespace SPL {

class ParserProcessorBase {
 public:
  virtual ~ParserProcessorBase() = default;
  virtual bool Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart) = 0;
  virtual void Reset() = 0;
  virtual void FreeBuffers() = 0;
  virtual uint32_t GetProcessedOffset() const = 0;
  virtual uint32_t GetPendingSkip() const = 0;
  // End of the stream: the units still held back are reported; the stream
  // keeps its state. Nothing to do for a processor that holds none.
  virtual void Finish() {}
};

// Scans each block where it lies in the caller's memory. An observer named
// in the claim (a container's packet stream) takes payload bytes ahead of
// the scan. Nothing of a block is kept: the caller resubmits what lies
// beyond GetProcessedOffset().
template <typename Parser, typename Consumer, typename Stream>
class ParserProcessor : public ParserProcessorBase {
 public:
  ParserProcessor() = default;
  // The embedded stream is detached from its relatives first.
  ~ParserProcessor() override { stream_.Release(); }
  ParserProcessor(const ParserProcessor&) = delete;
  ParserProcessor& operator=(const ParserProcessor&) = delete;

  bool Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart) override {
    if (claim_.expected != 0 && claim_.observer) {
      claim_.observer->OnData(position, data, size, &claim_, unitStart);
    }
    const uint32_t taken = claim_.claimed;
    if (taken >= size) {
      pendingSkip_ = taken - size;
      processedOffset_ = size;
      claim_.claimed = 0;
      return true;
    }
    const uint32_t remaining = size - taken;
    pendingSkip_ = 0;
    processedOffset_ = taken;
    if (claim_.expected > remaining && claim_.observer) {
      claim_.claimed = 0;
      return true;
    }
    parser_.SetData(data + taken, remaining);
    bool reachedStream = false;
    while (const uint8_t* hit = parser_.FindNextHeader()) {
      processedOffset_ = static_cast<uint32_t>(hit - data);
      claim_.claimed = 0;
      BaseEvent* event = consumer_.Consumer::OnHeader(position + processedOffset_, hit,
                                                      parser_.GetBytesFromHeader());
      if (!event) {
        continue;
      }
      if (unitStart) {
        event->SetUnitStart(1);
        unitStart = 0;
      }
      reachedStream = true;
      stream_.Stream::OnEvent(event, &claim_);
      if (claim_.claimed == 0) {
        continue;
      }
      const uint32_t fromHeader = parser_.GetBytesFromHeader();
      if (claim_.claimed > fromHeader) {
        // The unit runs past the block; a container stream that needs the
        // rest has named itself observer.
        processedOffset_ = size;
        parser_.Skip(fromHeader);
        break;
      }
      parser_.Skip(claim_.claimed);
      processedOffset_ += claim_.claimed;
    }
    if (!reachedStream) {
      stream_.Stream::OnUnparsed(position + taken, data + taken, parser_.GetPosition());
      processedOffset_ = taken + parser_.GetPosition();
    }
    claim_.claimed = 0;
    return true;
  }

  void Reset() override {
    ResetScanner();
    stream_.Stream::Reset();
  }
  // As Reset, but the stream keeps its state.
  virtual void ResetScanner() {
    pendingSkip_ = 0;
    processedOffset_ = 0;
    parser_.Reset();
    claim_ = DataClaim{};
  }
  void FreeBuffers() override { stream_.Stream::FreeBuffers(); }
  uint32_t GetProcessedOffset() const override { return processedOffset_; }
  uint32_t GetPendingSkip() const override { return pendingSkip_; }
  // A new plain processor of the same format in its initial state.
  virtual ParserProcessorBase* CreateInstance() const { return new ParserProcessor; }

  Parser& GetParser() { return parser_; }
  Consumer& GetConsumer() { return consumer_; }
  Stream& GetStream() { return stream_; }

 protected:
  Parser parser_;
  Consumer consumer_;
  Stream stream_;
  uint32_t processedOffset_ = 0;
  uint32_t pendingSkip_ = 0;
  DataClaim claim_;
};

// Collects the blocks in a 1 MiB buffer, so a header split across two
// container payloads is still found, and keeps the exact stream position of
// every byte. The body of a unit whose length the stream reports is skipped
// by arithmetic, in the buffer or in later input (owed). A block larger than
// the buffer is taken in pieces, each scanned before the next is appended.
// A stream that claims nothing of a header but expects more bytes from it
// than the buffer holds has it scanned again once the next piece is in.
template <typename Parser, typename Consumer, typename Stream>
class ParserProcessorInPlace : public ParserProcessor<Parser, Consumer, Stream> {
  using Base = ParserProcessor<Parser, Consumer, Stream>;

 public:
  static constexpr uint32_t kBufferCapacity = 0x100000;

  // The storage comes with the first block: a transport stream makes one
  // processor per PID, and most hand their payloads on without it.
  ParserProcessorInPlace() : buffer_(0) {}

  // False only when the buffer storage cannot be allocated.
  bool Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t) override {
    if (!buffer_.Allocate(kBufferCapacity)) {
      return false;
    }
    while (size != 0) {
      if (owed_ >= size) {
        owed_ -= size;
        return true;
      }
      position += owed_;
      data += owed_;
      size -= owed_;
      owed_ = 0;
      // The scan below leaves at most the scanner's look-ahead, or a header
      // waiting for fewer bytes than the buffer holds, behind, so there is
      // always room for a further piece.
      const uint32_t piece = std::min(size, buffer_.GetRoom());
      buffer_.Append(position, data, piece);
      position += piece;
      data += piece;
      size -= piece;
      ScanBuffer();
    }
    return true;
  }

  void Reset() override {
    owed_ = 0;
    buffer_.Clear();
    Base::Reset();
  }
  // End of the stream: a scanner that holds back the last units scans the
  // bytes still held once more, made for the end (Parser(true)), so they
  // are reported too; other scanners hold too few bytes for a header. The
  // stream keeps its state; Reset starts a new stream.
  void Finish() override {
    if constexpr (EndOfStreamScanner<Parser>) {
      if (owed_ == 0) {
        this->parser_ = Parser(true);
        ScanBuffer();
      }
      this->parser_ = Parser();
    }
    owed_ = 0;
    buffer_.Clear();
  }
  void FreeBuffers() override { buffer_.Free(); }
  uint32_t GetOwed() const { return owed_; }
  const BufferBlocked& GetBuffer() const { return buffer_; }

 private:
  void ScanBuffer() {
    const uint8_t* read = buffer_.GetReadPtr();
    this->parser_.SetData(read, buffer_.GetDataSize());
    this->processedOffset_ = 0;
    while (const uint8_t* hit = this->parser_.FindNextHeader()) {
      this->processedOffset_ = static_cast<uint32_t>(hit - read);
      BaseEvent* event = this->consumer_.Consumer::OnHeader(
          buffer_.GetPositionAt(this->processedOffset_), hit, this->parser_.GetBytesFromHeader());
      if (!event) {
        continue;
      }
      this->stream_.Stream::OnEvent(event, &this->claim_);
      const uint32_t claimed = this->claim_.claimed;
      const uint32_t needed = this->claim_.expected;
      this->claim_.claimed = 0;
      this->claim_.expected = 0;
      if (claimed == 0 && needed > this->parser_.GetBytesFromHeader() && needed < kBufferCapacity) {
        // The stream decides on this header once more bytes are in: the
        // next piece is scanned from it again.
        buffer_.Discard(this->processedOffset_);
        return;
      }
      if (claimed == 0) {
        continue;
      }
      const uint32_t fromHeader = this->parser_.GetBytesFromHeader();
      if (claimed > fromHeader) {
        owed_ = claimed - fromHeader;
        buffer_.Clear();
        return;
      }
      this->parser_.Skip(claimed);
      this->processedOffset_ += claimed;
    }
    buffer_.Discard(this->parser_.GetPosition());
  }

  BufferBlocked buffer_;
  uint32_t owed_ = 0;
};

// A container elementary stream that runs the processor (Inner) of the
// codec detected in it over the payload of every packet. ContainerES is the
// container's elementary-stream class: a BaseStream and BaseEventConsumer
// with OnData, OnPacket(BaseEvent*, DataClaim*), Reset, OnEndOfStream, and
// GetPayloadEvent() giving the payload it published for the bytes just
// handled.
template <typename Inner, typename ContainerES>
class BaseStreamTemplate : public ContainerES {
 public:
  template <typename... Args>
  explicit BaseStreamTemplate(Args&&... args) : ContainerES(std::forward<Args>(args)...) {
    // The codec stream answers for the same elementary stream.
    inner_.GetStream().SetKey(*this->GetKey());
  }

  BaseStream* GetCodecStream() override { return &inner_.GetStream(); }
  void Idle() override {}
  void FreeBuffers() override { inner_.FreeBuffers(); }

  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, DataClaim* claim,
              uint8_t unitStart) override {
    if (!ContainerES::OnData(position, data, size, claim, unitStart)) {
      return false;
    }
    ProcessPayload();
    return true;
  }
  bool OnPacket(BaseEvent* packet, DataClaim* claim) override {
    if (!ContainerES::OnPacket(packet, claim)) {
      return false;
    }
    ProcessPayload();
    return true;
  }
  void Reset() override {
    inner_.Reset();
    ContainerES::Reset();
  }
  void OnEndOfStream() override { inner_.Finish(); }
  virtual Inner* GetProcessor() { return &inner_; }

 private:
  void ProcessPayload() {
    const BaseEvent& payload = this->GetPayloadEvent();
    inner_.Process(payload.GetPosition(), payload.GetData(), payload.GetSize(),
                   payload.IsUnitStart() ? 1 : 0);
  }

  Inner inner_;
};

}  // namespace SPL
