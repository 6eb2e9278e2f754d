// Driving an elementary-stream node by hand: a PES event over a block, and
// a listener that collects what the node publishes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_headers.h"

namespace test_parsing {

class PayloadCollector : public SPL_PS::PesPayloadListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream&, const SPL_PS::PesPayload& payload) override {
    if (payload.packetStart) starts.push_back(payload.position);
    bytes.insert(bytes.end(), payload.data, payload.data + payload.size);
  }
  std::vector<uint64_t> starts;  // positions of each packet's first payload byte
  std::vector<uint8_t> bytes;
};

// The PES event of the packet at data, over the size bytes of its block.
struct PesEvent {
  SPL_PS::PSPesPacket header;
  SPL::BaseEventParser<SPL_PS::PSPesPacket> event;
  PesEvent(uint64_t position, const uint8_t* data, uint32_t size) {
    EXPECT_TRUE(header.Parse(data, size, 1));
    event.Set(position, data, size, 0);
    event.SetHeader(&header);
  }
};

}  // namespace test_parsing
