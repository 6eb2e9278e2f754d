/*
 * Stands in for the real engine: calls made by a CMuxer are noted in one process-wide log, and the
 * answers are read from fields of that same log at the moment of the call. The engine object holds
 * no state of its own, so a test can change an answer between calls and read the log after the
 * engine is destroyed. A ScopedFakeEngine must exist before the muxer asks for its engine, and
 * answers must be set after it, since its constructor clears the log.
 */
#include "tests/mux/support/fake_engine.h"

#include <cstring>

#include "mxf/file/block_pool.h"

namespace test {

namespace {

class FakeEngine final : public IMuxerEngine {
 public:
  explicit FakeEngine(CMuxer&) { ++fake_engine_log().created; }
  ~FakeEngine() override { ++fake_engine_log().destroyed; }

  int32_t Init() override {
    ++fake_engine_log().init_calls;
    return fake_engine_log().init_result;
  }
  int32_t Reset() override { return 0; }
  void SetStreamCount(uint32_t count) override { fake_engine_log().stream_count = count; }
  int32_t AddStream(uint32_t stream_id, uint32_t output_index) override {
    fake_engine_log().streams.emplace_back(stream_id, output_index);
    return fake_engine_log().stream_result;
  }
  int32_t AddSample(uint32_t* stream, const mxf_sample_record* sample) override {
    // A null sample is logged as size 0, but the stream word must not be null.
    fake_engine_log().sample_sizes.push_back(sample != nullptr ? sample->size : 0);
    // Logged before the next line may overwrite it, so the log shows the word the caller passed
    // in.
    fake_engine_log().sample_streams.push_back(*stream);
    if (fake_engine_log().assigned_track != 0) *stream = fake_engine_log().assigned_track;
    return fake_engine_log().sample_result;
  }
  int32_t EndOfStream(uint32_t* stream, uint32_t) override {
    fake_engine_log().ended_tracks.push_back(*stream);
    return fake_engine_log().end_result;
  }
  void ReleaseOutputBytes(uint32_t size) override { fake_engine_log().released_sizes.push_back(size); }
  int32_t CloseAfterFailure() override {
    ++fake_engine_log().closed_after_failure;
    return 0;
  }
  bool IsEnded() const override { return fake_engine_log().ended; }
  int32_t UnitsAhead(uint32_t stream) override {
    auto it = fake_engine_log().units_ahead.find(stream);
    return it == fake_engine_log().units_ahead.end() ? 0 : it->second;
  }
};

}  // namespace

FakeEngineLog& fake_engine_log() {
  static FakeEngineLog log;
  return log;
}

std::unique_ptr<IMuxerEngine> fake_engine_factory(CMuxer& owner) {
  return std::make_unique<FakeEngine>(owner);
}

// The request and its block pass to the caller; nothing here frees them.
mxf_output_request* make_request(uint32_t size, uint32_t output, int32_t offset_high, uint32_t offset_low,
                                 uint8_t fill) {
  auto* request = new mxf_output_request{};
  request->size = size;
  request->data = AcquireBlock(size);
  std::memset(request->data, fill, size);
  request->offset_low = offset_low;
  request->offset_high = offset_high;
  request->output_index = output;
  return request;
}

// Keeping the previous factory lets nested scopes unwind in reverse order.
ScopedFakeEngine::ScopedFakeEngine() : previous_(mxf_set_engine_factory(fake_engine_factory)) {
  fake_engine_log() = {};
}

ScopedFakeEngine::~ScopedFakeEngine() {
  mxf_set_engine_factory(previous_);
}

}  // namespace test
