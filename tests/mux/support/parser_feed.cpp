/*
 * Drives a track's parser with one chunking of the data and flattens the samples into plain values
 * that compare with ==. The buffer is emptied after every chunk, so largest_queue shows how many
 * samples a single chunk left waiting. Sample positions count from the start of the collected
 * bytes, which makes results of different chunkings comparable.
 */
#include "tests/mux/support/parser_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/common/test_support.h"

namespace test {

const std::vector<uint32_t>& chunk_sizes() {
  static const std::vector<uint32_t> sizes{1, 3, 7, 188, 4096, 65536, 0};
  return sizes;
}

void take_samples(CBuffer& buffer, TakenStream& out) {
  // Measured before the loop empties the queue.
  out.largest_queue = std::max(out.largest_queue, buffer.queued());
  while (std::unique_ptr<CBufferedSample> sample = buffer.TakeFront()) {
    TakenSample taken;
    taken.position = out.bytes.size();
    taken.size = sample->size();
    taken.picture_type = sample->picture_type;
    taken.start = sample->start;
    taken.end = sample->end;
    taken.duration = sample->duration;
    taken.key_frame = sample->key_frame;
    // The low byte is read as signed, so 0xFF becomes -1.
    taken.temporal_offset = static_cast<int8_t>(sample->temporal_offset & 0xFF);
    taken.key_frame_offset = static_cast<int8_t>(sample->key_frame_offset & 0xFF);
    taken.flags = sample->flags;
    uint8_t* data = nullptr;
    int32_t size = sample->GetData(&data);
    out.bytes.insert(out.bytes.end(), data, data + size);
    out.samples.push_back(taken);
  }
}

TakenStream feed_track(CBuffersManager& manager, uint32_t track_id, const std::vector<uint8_t>& data,
                       uint32_t chunk_size, int64_t first_end) {
  TakenStream out;
  CBuffer* buffer = manager.Find(track_id);
  EXPECT_NE(buffer, nullptr);
  if (buffer == nullptr) return out;
  // The seed depends only on the chunk size, so a failing run repeats exactly.
  std::mt19937 random(chunk_size + 12345);
  size_t at = 0;
  while (at < data.size()) {
    uint32_t n = chunk_size;
    // About half the random chunks have 1 to 300 bytes, the rest 1 to 100000, mixing tiny cuts
    // with large ones.
    if (n == 0) n = random() % 2 ? 1 + random() % 300 : 1 + random() % 100000;
    n = static_cast<uint32_t>(std::min<size_t>(n, data.size() - at));
    const bool first = at == 0;
    int32_t result = manager.AddData(track_id, data.data() + at, n, first ? 0 : kTimeUnknown,
                                     first ? first_end : kTimeUnknown);
    EXPECT_GE(result, 0);
    at += n;
    take_samples(*buffer, out);
  }
  // The flush comes before the last taking, so samples it completes are collected too.
  manager.FlushAll();
  take_samples(*buffer, out);
  return out;
}

BufferTrackDescriptor track_of(uint32_t handler, uint32_t codec, uint32_t time_scale, uint32_t frame_size,
                               uint32_t track_id) {
  BufferTrackDescriptor track;
  track.track_id = track_id;
  track.handler = handler;
  track.codec = codec;
  track.time_scale = time_scale;
  track.frame_size = frame_size;
  return track;
}

}  // namespace test
