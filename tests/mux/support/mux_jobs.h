// Whole multiplexing jobs through the public C API, for tests: pull jobs
// over files, push jobs that feed the same files in chunks of chosen sizes,
// and fixed identifiers and clock so that files can be compared byte for
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct JobResult {
  int result = -1;       // of mxfMux (pull) or of the pushes (push)
  int done_result = -1;  // of mxfMuxDone
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  size_t progress_messages = 0;
};

// Presets of the two profiles that run.
constexpr int kPresetXdcamHd = 32;
constexpr int kPresetP2 = 100;

// stop_at_yield: the host's yield asks the job to stop from that call on
// (0-based; -1 never). Without call_done the handle is freed with no
// mxfMuxDone before it (done_result stays -1).
JobResult run_pull_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, int stop_at_yield = -1,
                       bool call_done = true);

// Chunk size of the next push (at least 1).
using ChunkSizes = std::function<uint32_t()>;

// Feeds every input through mxfMuxAddInputStream, round robin, in chunks of
// the given sizes; WAV inputs are pushed as headered AES3 at the video's
// MPEG-2 frame_rate_code. Outputs are files.
JobResult run_push_job(int preset, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, uint8_t wav_frame_rate_code,
                       const ChunkSizes& chunk_sizes);

// A pull job whose first input is a named pipe, made at `pipe`, that a
// thread fills with `video` and closes, beside the other inputs (files).
JobResult run_pipe_pull_job(int preset, const std::string& pipe, const std::vector<uint8_t>& video,
                            const std::vector<std::string>& other_inputs,
                            const std::vector<std::string>& outputs);

// One push of a planned job: the next `bytes` of input `input`.
struct PlannedPush {
  size_t input;
  uint32_t bytes;
};

// As run_push_job, with the pushes in the plan's order; the host's yield
// asks the job to stop from the first call that follows push number
// stop_from (0-based; past the plan's end: never).
JobResult run_planned_push_job(int preset, const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs, uint8_t wav_frame_rate_code,
                               const std::vector<PlannedPush>& plan, size_t stop_from);

// A pull job whose picture input is a FIFO holding the first `arrived`
// bytes of the video file and no more (a pipe whose writer has gone quiet),
// beside the WAV file when one is given; the host asks the job to stop once
// the FIFO holds less than one read of the job, so the job stops with the
// rest of those bytes still waiting in the FIFO.
JobResult run_fifo_pull_job(int preset, const std::string& video, uint64_t arrived, const std::string& wav,
                            const std::vector<std::string>& outputs);
// A folder for inputs made once per program and shared by its tests:
// beside the tests' own folders, which each test empties, and one per
// process, since shares of a program run at once.
std::string shared_inputs_dir(const std::string& name);

// Fixed random source and clock for the lifetime of the object, and fresh
// content-package counters.
class DeterministicIds {
 public:
  DeterministicIds();
  ~DeterministicIds();
};

}  // namespace test
