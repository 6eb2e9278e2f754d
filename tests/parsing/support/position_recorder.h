// Records the stream position of every event a codec stream reports.
#pragma once

#include <cstdint>
#include <vector>

#include "parsing/core/stream.h"

namespace test_parsing {

template <typename Stream>
class PositionRecorder : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    positions.push_back(static_cast<Stream*>(helper)->GetCurrentEvent()->GetPosition());
  }
  std::vector<uint64_t> positions;
};

}  // namespace test_parsing
