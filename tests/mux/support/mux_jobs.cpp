/*
 * Runs whole jobs against the C API and gathers return codes and host messages into a JobResult. A
 * job goes through fixed steps: a new handle, which clears the host log, then inputs, outputs, the
 * run or the pushes, and finish. The first non-zero result skips the remaining steps, yet finish
 * still runs, so the handle is freed and the messages are kept. Jobs share the one host log and so
 * must not overlap. A FIFO has to outlive the handle that reads from it.
 */
#include "tests/mux/support/mux_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "mxf/file/edit_unit.h"
#include "mxf/klv/unique_ids.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/host_callbacks.h"

namespace test {

namespace {

// The log is cleared before mxfMuxNew, so callbacks made during creation are recorded. Any stop
// condition must be set after this call, or it is wiped.
mxf_mux_handle* new_handle(int preset) {
  host_log() = {};
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, preset);
  return mxfMuxNew(host_lookup, &settings);
}

// The log is copied only after mxfMuxFree, so messages given while finishing or freeing are
// included.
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

// Owns both ends of one pushed input. The report value is what push() hands to the reader's aux
// along with the byte count.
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
// 65537 bytes, one more than the 65536 that host_yield asks of a stream.
constexpr uint32_t kLargestRequest = 0x10001;

}  // namespace

JobResult run_pipe_pull_job(int preset, const std::string& pipe, const std::vector<uint8_t>& video,
                            const std::vector<std::string>& other_inputs,
                            const std::vector<std::string>& outputs) {
  EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The pipe's writer may meet a job that stopped reading: it then gives up
  // quietly instead of taking the process down.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // Opening a named pipe for writing blocks until someone opens it for reading, so this needs its
  // own thread while the job opens the other end below.
  std::thread writer([&] {
    const int fd = open(pipe.c_str(), O_WRONLY);
    for (size_t at = 0; fd >= 0 && at < video.size();) {
      const ssize_t written = write(fd, video.data() + at, video.size() - at);
      // With SIGPIPE ignored, a write to a pipe whose reader is gone returns -1 and ends the loop.
      // A short write just moves `at` forward.
      if (written <= 0) break;
      at += static_cast<size_t>(written);
    }
    // Closing is what gives the reader its end of file.
    if (fd >= 0) close(fd);
  });
  std::vector<std::string> inputs{pipe};
  inputs.insert(inputs.end(), other_inputs.begin(), other_inputs.end());
  const JobResult job = run_pull_job(preset, inputs, outputs);
  // The writer has to end before the old SIGPIPE handling returns, since a late write could
  // otherwise kill the process.
  writer.join();
  std::signal(SIGPIPE, previous);
  return job;
}

JobResult run_pull_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, int stop_at_yield, bool call_done) {
  mxf_mux_handle* handle = new_handle(preset);
  // Set after new_handle, which clears the log.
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

namespace {

// A push job over files: each input is read by the test and written into
// the FIFO the multiplexer reads.
class PushJob {
 public:
  PushJob(int preset, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
          uint8_t wav_frame_rate_code)
      : handle_(new_handle(preset)) {
    EXPECT_NE(handle_, nullptr);
    if (handle_ == nullptr) return;
    for (const std::string& input : inputs) {
      auto in = std::make_unique<PushedInput>();
      if (input.find(".wav") != std::string::npos) {
        // The packing mode sits in the low byte and the rate code in the high one: code 6 adds
        // 0x0600.
        const uint16_t mode_and_rate = static_cast<uint16_t>(kWavPackingPlanar | (wav_frame_rate_code << 8));
        in->source = wav_aes3_bufstream_open(input.c_str(), 0x40000, &mode_and_rate);
        in->report = BS_PUSH_AES3;
      } else {
        in->source = file_bufstream_open_read(input.c_str(), 0x40000, nullptr);
      }
      in->fifo = fifo_bufstream_create(kFifoCapacity, kLargestRequest);
      EXPECT_NE(in->source, nullptr) << input;
      if (in->source == nullptr || in->fifo == nullptr) result_ = 1;
      // The multiplexer gets the reader side; the test keeps in->fifo itself for writing.
      if (result_ == 0) result_ = mxfMuxAddInputStream(handle_, 0, fifo_bufstream_reader(in->fifo));
      // Kept even after a failure, so that the destructor of PushedInput releases what was opened.
      pushed_.push_back(std::move(in));
    }
    for (const std::string& output : outputs)
      if (result_ == 0) result_ = mxfMuxAddOutputFile(handle_, 0, output.c_str());
  }

  // The body runs before the members are destroyed, so the handle goes before the FIFOs in
  // pushed_. After finish() the handle is null and is not freed twice.
  ~PushJob() {
    if (handle_ != nullptr) mxfMuxFree(handle_);
  }
  PushJob(const PushJob&) = delete;
  PushJob& operator=(const PushJob&) = delete;

  size_t input_count() const { return pushed_.size(); }
  bool running() const { return handle_ != nullptr && result_ == 0; }
  bool drained(size_t input) const { return pushed_[input]->drained; }

  // Pushes the input's next `bytes` (fewer at its end); 0 when none were left.
  uint32_t push(size_t input, uint32_t bytes) {
    PushedInput& in = *pushed_[input];
    if (in.drained || !running()) return 0;
    chunk_.resize(bytes);
    uint32_t n = in.source->copy_bytes(in.source, chunk_.data(), bytes);
    // Only an empty read marks the end; a short last chunk is still pushed, and the next call
    // finds the input drained.
    if (n == 0) {
      in.drained = true;
      return 0;
    }
    bufstream* writer = in.fifo;
    bufstream* reader = fifo_bufstream_reader(in.fifo);
    // The bytes go into the FIFO before they are reported to the reader. A refusal of either step
    // sets result_, which stops the job through running(), though n is still returned.
    if (writer->copy_bytes(writer, chunk_.data(), n) != n) result_ = 1;
    if (result_ == 0 && reader->aux(reader, 0, in.report, &n, sizeof(n)) != 0) result_ = 1;
    return n;
  }

  // The handle is freed before the inputs' FIFOs.
  JobResult finish() {
    if (handle_ == nullptr) return {};
    // Qualified because this member hides the free function of the same name.
    JobResult job = test::finish(handle_, result_);
    handle_ = nullptr;
    return job;
  }

 private:
  mxf_mux_handle* handle_;
  int result_ = 0;
  std::vector<std::unique_ptr<PushedInput>> pushed_;
  std::vector<uint8_t> chunk_;
};

}  // namespace

JobResult run_push_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, uint8_t wav_frame_rate_code,
                       const ChunkSizes& chunk_sizes) {
  PushJob job(preset, inputs, outputs, wav_frame_rate_code);
  // Ends after a round in which no input gave bytes, or once a push is refused. A chunk size of 0
  // would look like the end of the input.
  for (bool any = true; any && job.running();) {
    any = false;
    for (size_t i = 0; i < job.input_count(); ++i)
      if (!job.drained(i) && job.push(i, chunk_sizes()) != 0) any = true;
  }
  return job.finish();
}

JobResult run_planned_push_job(int preset, const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs, uint8_t wav_frame_rate_code,
                               const std::vector<PlannedPush>& plan, size_t stop_from) {
  PushJob job(preset, inputs, outputs, wav_frame_rate_code);
  // Yields are counted from the start; the stop is asked at the first one
  // that follows push number stop_from.
  host_log().stop_at_yield = std::numeric_limits<int>::max();
  for (size_t step = 0; step < plan.size() && job.running(); ++step) {
    // After 7 yields, numbered 0 to 6, the limit becomes 7 and the very next one asks to stop. It
    // is set before the push, so a yield during that push counts.
    if (step == stop_from) host_log().stop_at_yield = host_log().yields;
    job.push(plan[step].input, plan[step].bytes);
  }
  return job.finish();
}

JobResult run_fifo_pull_job(int preset, const std::string& video, uint64_t arrived, const std::string& wav,
                            const std::vector<std::string>& outputs) {
  std::vector<uint8_t> bytes = read_file(video);
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(arrived, bytes.size()));
  // Room for all the bytes plus 131074 more, so the single copy below fits without a reader.
  bufstream* fifo = fifo_bufstream_create(size + 2 * kLargestRequest, kLargestRequest);
  EXPECT_NE(fifo, nullptr);
  if (fifo == nullptr) return {};
  EXPECT_EQ(fifo->copy_bytes(fifo, bytes.data(), size), size);
  bufstream* reader = fifo_bufstream_reader(fifo);
  mxf_mux_handle* handle = new_handle(preset);
  host_log().stop_when_short = reader;
  JobResult job;
  // Without a handle the default result of -1 is returned, and the FIFO is still freed.
  if (handle != nullptr) {
    int result = mxfMuxAddInputFileBS(handle, 0, reader);
    if (result == 0 && !wav.empty()) result = mxfMuxAddInputFile(handle, 0, wav.c_str());
    for (const std::string& output : outputs)
      if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
    if (result == 0) result = mxfMux(handle);
    job = finish(handle, result);
  }
  // The handle is freed before the FIFO.
  fifo_bufstream_free(fifo);
  return job;
}

DeterministicIds::DeterministicIds() {
  uint32_t state = 12345;
  // The state is captured by value, so each new object restarts the same sequence: the first state
  // is 3554416254 and the first number 1777208127. Two jobs under one object draw different
  // numbers, so a byte-for-byte comparison needs a fresh object for each.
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

std::string shared_inputs_dir(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(scratch_dir()).parent_path() / (name + "." + std::to_string(getpid()));
  // An existing folder is no error, so every test may call this. Name "in" in process 4321 gives
  // "in.4321".
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace test
