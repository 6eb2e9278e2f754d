// Records what a container demultiplexer hands out, for the fuzz targets:
// each payload is checked against the stream it came from (its own bytes
// at its position, no byte of an elementary stream twice) and kept as runs
// of stream positions, so that two demultiplexings of one stream compare.
// Header-only so that the fuzz targets can take it without the test harness.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "parsing/core/ps/pes_listener.h"

namespace test_parsing {

// Each block an exact-size copy, so a read past it is caught.
inline std::vector<uint8_t> Block(const std::vector<uint8_t>& stream, size_t offset, size_t size) {
  return {stream.begin() + static_cast<long>(offset),
          stream.begin() + static_cast<long>(std::min(stream.size(), offset + size))};
}

// The whole stream through a demultiplexer in blocks of `block_size`.
template <typename Demuxer>
void PushInBlocks(Demuxer& demuxer, const std::vector<uint8_t>& stream, uint32_t block_size) {
  for (size_t offset = 0; offset < stream.size(); offset += block_size) {
    const std::vector<uint8_t> block = Block(stream, offset, block_size);
    demuxer.Push(block.data(), static_cast<uint32_t>(block.size()));
  }
  demuxer.Finish();
}

struct PayloadRuns {
  std::vector<std::pair<uint64_t, uint64_t>> runs;     // [first, end) stream positions
  std::vector<std::pair<uint64_t, uint64_t>> packets;  // packet position, PTS (all ones: none)
  bool operator==(const PayloadRuns&) const = default;
};

class PayloadChecker {
 public:
  explicit PayloadChecker(const std::vector<uint8_t>& stream) : stream_(stream) {}

  // False when the payload is not the stream's bytes at its position or
  // repeats bytes its elementary stream (key) already handed out.
  bool Add(uint32_t key, const SPL_PS::PesPayload& payload) {
    PayloadRuns& out = streams[key];
    const uint64_t end = out.runs.empty() ? 0 : out.runs.back().second;
    if (payload.position < end || payload.position + payload.size > stream_.size() ||
        (payload.size && std::memcmp(payload.data, stream_.data() + payload.position, payload.size) != 0)) {
      return false;
    }
    if (payload.packetStart) {
      out.packets.emplace_back(payload.packetPosition, payload.hasPts ? payload.pts : ~uint64_t{0});
    }
    if (payload.size == 0) {
      return true;
    }
    if (!out.runs.empty() && payload.position == end) {
      out.runs.back().second += payload.size;
    } else {
      out.runs.emplace_back(payload.position, payload.position + payload.size);
    }
    return true;
  }

  std::map<uint32_t, PayloadRuns> streams;

 private:
  const std::vector<uint8_t>& stream_;
};

// The key of a program-stream-like elementary stream: its stream id and
// sub-stream id.
inline uint32_t PayloadKey(const SPL::StreamKey& key) {
  return uint32_t{key.streamId} << 8 | key.subStreamId;
}

// Puts every payload of a program-stream-like demultiplexer through a
// checker and aborts on one that fails, for the fuzzer to report.
class CheckingPayloadListener : public SPL_PS::PesPayloadListener {
 public:
  explicit CheckingPayloadListener(const std::vector<uint8_t>& stream) : checker(stream) {}
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream& from, const SPL_PS::PesPayload& payload) override {
    if (!checker.Add(PayloadKey(*from.GetKey()), payload)) std::abort();
  }
  PayloadChecker checker;
};

}  // namespace test_parsing
