/*
 * Builds small samples tables with known contents and turns a table's dump into a string for
 * comparison.
 */
#include "tests/mux/support/samples_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "mux/engine/sample_buffer.h"

namespace test {

void add_record(CSamplesTable& table, const SampleRecord& record) {
  // The table receives a heap copy, so the caller's record may be a temporary.
  EXPECT_EQ(table.AddSample(new SampleRecord(record)), 0);
}

void interleaved_table(CSamplesTable& table) {
  const uint32_t frame_types[] = {1, 2, 1, 3};
  for (uint32_t n = 0; n < 4; ++n) {
    const double start = n * 0.125;
    // For n = 3 the video record lies at 7000 with its key frame at 5000, and the sound record at
    // 8000 names itself as key frame.
    const int64_t video = 1000 + 2000 * n;
    add_record(table, {.track_id = 1, .handler = kHandlerVideo, .number = n, .offset = video,
                       .key_frame_offset = n < 2 ? 1000 : 5000, .size = 1000, .duration = 0.125,
                       .start = start, .end = start + 0.125, .frame_type = frame_types[n]});
    add_record(table, {.track_id = 2, .handler = kHandlerSound, .number = n, .offset = video + 1000,
                       .key_frame_offset = video + 1000, .size = 500, .duration = 0.125, .start = start,
                       .end = start + 0.125});
  }
}

std::string dump_text(const CSamplesTable& table) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return {};
  table.Dump(out);
  std::fclose(out);
  // The stream's buffer and size are final only after fclose, and the buffer is then ours to free.
  std::string result(text, size);
  std::free(text);
  return result;
}

}  // namespace test
