#include "tests/mux/support/mux_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "mxf/file/edit_unit.h"
#include "mxf/klv/unique_ids.h"
#include "selvit/selvit.h"
#include "tests/mux/support/host_callbacks.h"

namespace test {

namespace {

mxf_mux_handle* new_handle(int preset) {
  host_log() = {};
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, preset);
  return mxfMuxNew(host_lookup, &settings);
}

JobResult finish(mxf_mux_handle* handle, int result, bool call_done = true) {
  JobResult job;
  job.result = result;
  if (call_done) job.done_result = mxfMuxDone(handle, 0);
  mxfMuxFree(handle);
  job.errors = host_log().errors;
  job.warnings = host_log().warnings;
  job.progress_messages = host_log().progress.size();
  return job;
}

struct PushedInput {
  bufstream* source = nullptr;  // the file, read by the test
  bufstream* fifo = nullptr;    // written by the test, read by the multiplexer
  uint32_t report = BS_PUSH_DATA;
  bool drained = false;

  ~PushedInput() {
    bufstream_close(&source, 0);
    fifo_bufstream_free(fifo);
  }
};

constexpr uint32_t kFifoCapacity = 1u << 24;
constexpr uint32_t kLargestRequest = 0x10001;

}  // namespace

JobResult run_pull_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, int stop_at_yield, bool call_done) {
  mxf_mux_handle* handle = new_handle(preset);
  host_log().stop_at_yield = stop_at_yield;
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return {};
  int result = 0;
  for (const std::string& input : inputs)
    if (result == 0) result = mxfMuxAddInputFile(handle, 0, input.c_str());
  for (const std::string& output : outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (result == 0) result = mxfMux(handle);
  return finish(handle, result, call_done);
}

JobResult run_push_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, uint8_t wav_frame_rate_code,
                       const ChunkSizes& chunk_sizes) {
  mxf_mux_handle* handle = new_handle(preset);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return {};
  std::vector<std::unique_ptr<PushedInput>> pushed;
  int result = 0;
  for (const std::string& input : inputs) {
    auto in = std::make_unique<PushedInput>();
    if (input.find(".wav") != std::string::npos) {
      const uint16_t mode_and_rate = static_cast<uint16_t>(kWavPackingPlanar | (wav_frame_rate_code << 8));
      in->source = wav_aes3_bufstream_open(input.c_str(), 0x40000, &mode_and_rate);
      in->report = BS_PUSH_AES3;
    } else {
      in->source = file_bufstream_open_read(input.c_str(), 0x40000, nullptr);
    }
    in->fifo = fifo_bufstream_create(kFifoCapacity, kLargestRequest);
    EXPECT_NE(in->source, nullptr) << input;
    if (in->source == nullptr || in->fifo == nullptr) result = 1;
    if (result == 0) result = mxfMuxAddInputStream(handle, 0, fifo_bufstream_reader(in->fifo));
    pushed.push_back(std::move(in));
  }
  for (const std::string& output : outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  std::vector<uint8_t> chunk;
  for (bool any = true; any && result == 0;) {
    any = false;
    for (auto& in : pushed) {
      if (in->drained || result != 0) continue;
      chunk.resize(chunk_sizes());
      uint32_t n = in->source->copy_bytes(in->source, chunk.data(), static_cast<uint32_t>(chunk.size()));
      if (n == 0) {
        in->drained = true;
        continue;
      }
      any = true;
      bufstream* writer = in->fifo;
      bufstream* reader = fifo_bufstream_reader(in->fifo);
      if (writer->copy_bytes(writer, chunk.data(), n) != n) result = 1;
      if (result == 0 && reader->aux(reader, 0, in->report, &n, sizeof(n)) != 0) result = 1;
    }
  }
  return finish(handle, result);
}

DeterministicIds::DeterministicIds() {
  uint32_t state = 12345;
  mxf_set_random_source([state]() mutable {
    state = state * 1103515245u + 12345u;
    return (state >> 1) & 0x7FFFFFFFu;
  });
  mxf_set_clock([] { return static_cast<time_t>(1700000000); });
  mxf_reset_content_package_counters();
}

DeterministicIds::~DeterministicIds() {
  mxf_set_random_source({});
  mxf_set_clock({});
}

}  // namespace test
