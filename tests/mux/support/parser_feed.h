// Feeds a track's buffer in chunks, as the engine does, and collects the
// access units that come out, so every chunking can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mux/engine/sample_buffer.h"

namespace test {

struct TakenSample {
  uint64_t position = 0;  // of the sample's first byte among the bytes taken
  int32_t size = 0;
  uint32_t picture_type = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t duration = 0;
  uint32_t key_frame = 0;
  int8_t temporal_offset = 0;
  int8_t key_frame_offset = 0;
  uint8_t flags = 0;

  bool operator==(const TakenSample&) const = default;
};

struct TakenStream {
  std::vector<TakenSample> samples;
  std::vector<uint8_t> bytes;  // every sample's bytes, in order
  size_t largest_queue = 0;    // samples waiting in the buffer at most
};

// Takes every queued sample out of the buffer into out.
void take_samples(CBuffer& buffer, TakenStream& out);

// Chunk sizes every parser is tried with; 0 stands for random sizes.
const std::vector<uint32_t>& chunk_sizes();

// Hands data to the track in chunks of that size (0: random, seeded): the
// first chunk with the times {0, first_end}, the others unknown, taking the
// samples out after each chunk; then flushes and takes the rest.
TakenStream feed_track(CBuffersManager& manager, uint32_t track_id, const std::vector<uint8_t>& data,
                       uint32_t chunk_size, int64_t first_end);

// A manager with one track of that handler, codec and time scale.
BufferTrackDescriptor track_of(uint32_t handler, uint32_t codec, uint32_t time_scale = 0,
                               uint32_t frame_size = 0, uint32_t track_id = 1);

}  // namespace test
