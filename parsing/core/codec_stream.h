// Common shape of the format modules: a consumer that owns one header and
// its event, and a codec stream that reports each parsed header to its
// listeners and tells how many bytes the unit spans.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/stream.h"

namespace SPL {

// Parses one header kind at every hit.
template <typename Hdr>
class HeaderConsumer : public BaseParserConsumer {
 public:
  BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override {
    if (!header_.Parse(data, size)) {
      return nullptr;
    }
    event_.Set(position, data, size, 0);
    event_.SetHeader(&header_);
    return &event_;
  }
  const Hdr& GetHeader() const { return header_; }

 private:
  Hdr header_;
  BaseEventParser<Hdr> event_;
};

// A codec stream: a graph node that consumes header events. It takes no raw
// data and keeps no parsing state of its own beyond its state value.
template <typename E>
class CodecStream : public BaseStream, public BaseEventConsumer, public StreamState<E> {
 public:
  CodecStream() = default;
  CodecStream(const StreamKey& key, BaseStreamDetector* descriptor)
      : BaseStream(key, descriptor) {}

  bool OnData(uint64_t, const uint8_t*, uint32_t, DataClaim* claim, uint8_t) override {
    claim->claimed = 0;
    claim->expected = 0;
    return true;
  }
  void Reset() override {}

  // The event that the latest notification is about.
  const BaseEvent* GetCurrentEvent() const { return static_cast<const BaseEvent*>(this->GetCurrent()); }

  // The event's header, when the event is of that header kind.
  template <typename Hdr>
  static const Hdr* HeaderOf(const BaseEvent* event) {
    return EventHeaderOf<Hdr>(event);
  }

 protected:
  // Sets the state, tells the listeners about the event, and claims the unit.
  bool Report(E state, BaseEvent* event, DataClaim* claim, uint32_t claimed) {
    this->Notify(state, static_cast<const BaseEvent*>(event));
    claim->claimed = claimed;
    return true;
  }
};

}  // namespace SPL
