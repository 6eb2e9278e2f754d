// The three stages every stream is split in: a start-code scanner reports
// where a header may begin, a parser consumer turns a valid header into an
// event, and an event consumer (a stream) takes the event and says how many
// bytes its unit spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SPL {

// Bytes of a block of size bytes at data from the position at onwards.
inline uint32_t BytesFrom(const uint8_t* at, const uint8_t* data, uint32_t size) {
  return size - static_cast<uint32_t>(at - data);
}

class BaseHeader {
 public:
  virtual ~BaseHeader() = default;
  virtual void Reset() = 0;
  virtual bool IsValid() const = 0;
};

// Every parse resets first and sets the valid flag only when the whole
// header checks out.
class BaseHeaderSimple : public BaseHeader {
 public:
  void Reset() override { valid_ = 0; }
  bool IsValid() const override { return valid_ != 0; }

 protected:
  void SetValid() { valid_ = 1; }

 private:
  uint8_t valid_ = 0;
};

class BaseParser {
 public:
  virtual ~BaseParser() = default;
  virtual void SetData(const uint8_t* data, uint32_t size) = 0;
  virtual void Reset() = 0;
  virtual const uint8_t* FindNextHeader() = 0;
  virtual uint32_t GetBytesFromHeader() const = 0;
  virtual uint32_t GetBytesFromLastHit() const = 0;
  virtual uint32_t GetPosition() const = 0;
  virtual void Skip(uint32_t n) = 0;
  virtual void SetStep(uint32_t step) = 0;
  virtual uint32_t GetStep() const = 0;
};

// The first byte of that value in [begin, limit), or limit: the candidates
// of a scanner whose sync word begins with one fixed byte.
inline const uint8_t* NextByteOf(uint8_t value, const uint8_t* begin, const uint8_t* limit) {
  const void* found = std::memchr(begin, value, static_cast<size_t>(limit - begin));
  return found ? static_cast<const uint8_t*>(found) : limit;
}

// The first byte of either value in [begin, limit), or limit, searched a
// short stretch at a time so that a value seen often does not make the
// search for the other one run far ahead again and again.
inline const uint8_t* NextByteOf(uint8_t one, uint8_t other, const uint8_t* begin, const uint8_t* limit) {
  constexpr std::ptrdiff_t kStretch = 64;
  for (const uint8_t* from = begin; from < limit;) {
    const uint8_t* const end = limit - from > kStretch ? from + kStretch : limit;
    const uint8_t* const found = NextByteOf(other, from, NextByteOf(one, from, end));
    if (found != end) {
      return found;
    }
    from = end;
  }
  return limit;
}

// Scans one block byte by byte with the format's sync test. A scan that
// finds nothing stops lookAhead bytes before the end, so a header split
// across two blocks is found once the caller appends the next block behind
// the unscanned tail.
class BaseParserSimple : public BaseParser {
 public:
  BaseParserSimple(uint32_t step, uint32_t lookAhead) : lookAhead_(lookAhead), step_(step) {}

  void SetData(const uint8_t* data, uint32_t size) override;
  void Reset() override;
  // The next place where IsHeaderStart holds, or null. After a hit the scan
  // resumes step bytes past it (at least one byte, so a scanner with step 0
  // still advances).
  const uint8_t* FindNextHeader() override;
  // Bytes from the last hit to the end of the block; the block size before
  // any hit.
  uint32_t GetBytesFromHeader() const override;
  uint32_t GetBytesFromLastHit() const override { return GetBytesFromHeader(); }
  uint32_t GetPosition() const override { return position_; }
  // Moves to n bytes after the last hit (or the block start), at most to the
  // end of the block; the scan goes on from there.
  void Skip(uint32_t n) override;
  void SetStep(uint32_t step) override { step_ = step; }
  uint32_t GetStep() const override { return step_; }

  // The format's sync test; it may read lookAhead bytes from p.
  virtual bool IsHeaderStart(const uint8_t* p) const = 0;
  // The first place in [begin, limit) where the sync test may hold, limit
  // when there is none; it may read the bytes from limit to the end of the
  // block (limit lies lookAhead bytes before it, at least 3). Every place by
  // default; a scanner whose sync word begins with a fixed pattern passes
  // over the rest at memory speed.
  virtual const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t*) const { return begin; }
  uint32_t GetBytesLeft() const { return size_ - position_; }
  // Moves n bytes on (clamped); returns the bytes that were left before.
  uint32_t Advance(uint32_t n);
  uint32_t GetLookAhead() const { return lookAhead_; }

 protected:
  // The first place at or after offset from where IsHeaderStart holds and
  // more than lookAhead bytes remain, or null; the scan state is unchanged.
  const uint8_t* FindHeaderStart(uint32_t from) const;
  const uint8_t* GetData() const { return data_; }
  uint32_t GetSize() const { return size_; }
  void SetPosition(uint32_t position) { position_ = position < size_ ? position : size_; }
  void SetLookAhead(uint32_t lookAhead) { lookAhead_ = lookAhead; }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  uint32_t lookAhead_;
  uint32_t step_;
  uint32_t lastHit_ = 0;  // offset from which Skip counts
};

// The scanner of a processor that sees a stream block by block (Scanner: a
// BaseParserSimple whose step passes the start code of a hit). A hit whose
// header may still be cut by the end of the block (fewer than HeadBytes
// behind it and no further hit) is not reported yet: the scan stops there,
// so the header is parsed whole once the next block is appended behind it.
// Made for the end of the stream (true), it reports every hit down to the
// last EndLookAhead bytes, each header running to the end.
template <typename Scanner, uint32_t HeadBytes, uint32_t EndLookAhead>
class WholeHeaderParser : public Scanner {
 public:
  static constexpr bool kHasEndOfStreamScan = true;

  WholeHeaderParser() = default;
  explicit WholeHeaderParser(bool endOfStream) : endOfStream_(endOfStream) {
    if (endOfStream) {
      this->SetLookAhead(EndLookAhead);
    }
  }

  const uint8_t* FindNextHeader() override {
    const uint8_t* hit = Scanner::FindNextHeader();
    if (!hit || endOfStream_) {
      return hit;
    }
    const auto offset = static_cast<uint32_t>(hit - this->GetData());
    if (this->GetSize() - offset >= HeadBytes || this->FindHeaderStart(this->GetPosition())) {
      return hit;
    }
    this->SetPosition(offset);
    return nullptr;
  }

 private:
  bool endOfStream_ = false;
};

// A scanner that holds back the last units of a block and can be made for
// the end of the stream (Parser(true)) to report them.
template <typename Parser>
concept EndOfStreamScanner = Parser::kHasEndOfStreamScan;

// A stream position with the bytes of one unit. The data stays valid only
// as long as the block it was found in.
class BaseEvent {
 public:
  virtual ~BaseEvent() = default;
  // The header kind of an event that carries a header (see EventOfKind),
  // null for a plain one.
  virtual const void* GetHeaderKind() const { return nullptr; }

  void Set(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart) {
    position_ = position;
    data_ = data;
    size_ = size;
    unitStart_ = unitStart;
  }
  void SetUnitStart(uint8_t unitStart) { unitStart_ = unitStart; }
  uint64_t GetPosition() const { return position_; }
  const uint8_t* GetData() const { return data_; }
  uint32_t GetSize() const { return size_; }
  bool IsUnitStart() const { return unitStart_ != 0; }

 private:
  uint64_t position_ = 0;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint8_t unitStart_ = 0;
};

// An event that carries the header just parsed (owned by the consumer).
template <typename Hdr>
class BaseEventParser : public BaseEvent {
 public:
  // One address per header class names its kind.
  static const void* Kind() {
    static constexpr char kKind = 0;
    return &kKind;
  }
  const void* GetHeaderKind() const override { return Kind(); }
  void SetHeader(const Hdr* header) { header_ = header; }
  const Hdr* GetHeader() const { return header_; }

 private:
  const Hdr* header_ = nullptr;
};

// The event's header when the event is of that header kind, else null.
// Streams test every event they are given, once a packet: the kinds are
// compared by address, without a run-time type look-up.
template <typename Hdr>
const Hdr* EventHeaderOf(const BaseEvent* event) {
  if (!event || event->GetHeaderKind() != BaseEventParser<Hdr>::Kind()) return nullptr;
  return static_cast<const BaseEventParser<Hdr>*>(event)->GetHeader();
}

class BaseParserConsumer {
 public:
  virtual ~BaseParserConsumer() = default;
  // The event for the header at data, or null when the bytes hold no valid
  // header. The event stays valid until the next call.
  virtual BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) = 0;
  virtual void OnFlush() {}
  virtual void OnReset() {}
};

class BaseEventConsumer;

// How much of the offered data a receiver takes, and who takes the rest of
// the unit from later blocks.
struct DataClaim {
  uint32_t claimed = 0;
  uint32_t expected = 0;
  BaseEventConsumer* observer = nullptr;
};

class BaseEventConsumer {
 public:
  virtual ~BaseEventConsumer() = default;
  // Writes into claim->claimed how many bytes the unit spans (0: unknown).
  virtual bool OnEvent(BaseEvent* event, DataClaim* claim) = 0;
  // Offers raw bytes; the receiver writes what it takes and still expects.
  virtual bool OnData(uint64_t position, const uint8_t* data, uint32_t size, DataClaim* claim,
                      uint8_t unitStart) = 0;
  virtual bool OnUnparsed(uint64_t /*position*/, const uint8_t* /*data*/, uint32_t /*scanned*/) {
    return true;
  }
  virtual void Reset() = 0;
};

}  // namespace SPL
