// A stand-in engine for the multiplexer object: records the calls it gets,
// answers with preset codes, and can queue output requests in its owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mux/engine/muxer.h"
#include "mux/engine/muxer_engine_interface.h"

namespace test {

struct FakeEngineLog {
  int created = 0;
  int destroyed = 0;
  int init_calls = 0;
  uint32_t stream_count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> streams;  // (stream id, output index)
  std::vector<uint32_t> sample_sizes;
  std::vector<uint32_t> ended_tracks;
  std::vector<uint32_t> released_sizes;
  // Answers.
  int32_t init_result = 0;
  int32_t sample_result = 0;
  int32_t stream_result = 0;    // what AddStream answers
  int32_t end_result = 0;       // what EndOfStream answers
  uint32_t assigned_track = 0;  // non-zero: written into the caller's stream word
  bool ended = false;
  int closed_after_failure = 0;
  std::map<uint32_t, int32_t> units_ahead;  // by stream: what UnitsAhead answers
  std::vector<uint32_t> sample_streams;     // the stream word of every add_sample
};

// The log every fake engine made by fake_engine_factory writes to.
FakeEngineLog& fake_engine_log();

std::unique_ptr<IMuxerEngine> fake_engine_factory(CMuxer& owner);

// A request for the owner's queue; offset_high < 0 appends.
mxf_output_request* make_request(uint32_t size, uint32_t output, int32_t offset_high = -1,
                                 uint32_t offset_low = 0, uint8_t fill = 0xAB);

// Installs the fake engine as the process's engine factory for its lifetime
// and clears the log.
class ScopedFakeEngine {
 public:
  ScopedFakeEngine();
  ~ScopedFakeEngine();

 private:
  MuxerEngineFactory previous_;
};

}  // namespace test
