/*
 * Holds the steps the stream parsers share. Each added chunk is stored and then runs the
 * subclass's Parse(0); Flush runs Parse(1) for what remains and resets. Audio units are timed by a
 * running clock and pushed to the owner at once, while video keeps a frame sequence that Reset
 * empties. Notices queue up separately until TakeNotice fetches them, oldest first.
 */
#include "mux/parsers/stream_parser.h"

#include <limits>
#include <new>

#include "mux/engine/muxer_records.h"

CStreamParserBase::CStreamParserBase(CBuffer& owner) : owner_(owner) {}

CStreamParserBase::~CStreamParserBase() = default;

int32_t CStreamParserBase::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) {
  const int32_t result = buffer_.AddData(data, size, start, end);
  if (result < 0) return result;
  return Parse(0);
}

int32_t CStreamParserBase::AddSpan(const FileSpan& /*span*/, int64_t /*start*/, int64_t /*end*/) {
  return kMuxWrongState;
}

int32_t CStreamParserBase::AddSilence() { return kMuxWrongState; }

int32_t CStreamParserBase::Flush() {
  const int32_t result = Parse(1);
  // Resets even when Parse failed, so the leftover bytes are gone either way.
  Reset();
  return result;
}

int32_t CStreamParserBase::FlushWholeUnits() {
  // The cut unit has to go first, because Flush parses the remaining bytes as the end of the
  // stream.
  if (EndsInsideUnit()) DropCutUnit();
  EndWhereLeft();
  return Flush();
}

void CStreamParserBase::Reset() { buffer_.Reset(); }

bool CStreamParserBase::TakeNotice(StreamNotice* out) {
  if (notices_.empty()) return false;
  *out = notices_.front();
  notices_.pop_front();
  return true;
}

void CStreamParserBase::Notify(const StreamNotice& notice) {
  try {
    notices_.push_back(notice);
  } catch (const std::bad_alloc&) {
  }
}

// The data must lie in the unread bytes, where its times are looked up. Null means either a size
// above INT32_MAX or a failed creation.
std::unique_ptr<CBufferedSample> CStreamParserBase::MakeSample(const uint8_t* data, uint32_t size) const {
  if (size > uint32_t{std::numeric_limits<int32_t>::max()}) return nullptr;
  int64_t start = kTimeUnknown;
  int64_t end = kTimeUnknown;
  buffer_.LatestTimes(data, data + size, &start, &end);
  return CBufferedSample::Create(data, static_cast<int32_t>(size), start, end);
}

void CStreamParserAudio::Reset() {
  next_start_ = 0;
  CStreamParserBase::Reset();
}

int32_t CStreamParserAudio::EmitAudioUnit(const uint8_t* data, uint32_t size, int64_t duration) {
  int64_t start = kTimeUnknown;
  int64_t end = kTimeUnknown;
  buffer().LatestTimes(data, data + size, &start, &end);
  return EmitAudioUnitAt(data, size, start, duration);
}

int32_t CStreamParserAudio::EmitAudioUnitAt(const uint8_t* data, uint32_t size, int64_t start,
                                            int64_t duration) {
  if (size > uint32_t{std::numeric_limits<int32_t>::max()}) return kMuxNoMemory;
  // A known start sets the clock anew. A unit at 1000 lasting 240 ends at 1240, and the next one
  // without a start begins there.
  if (!IsKnownTime(start)) start = next_start_;
  next_start_ = TimeAdd(start, duration);
  auto sample = CBufferedSample::Create(data, static_cast<int32_t>(size), start, next_start_);
  if (!sample) return kMuxNoMemory;
  return owner().Push(std::move(sample));
}

void CStreamParserVideo::Reset() {
  frames_.Clear();
  CStreamParserBase::Reset();
}
