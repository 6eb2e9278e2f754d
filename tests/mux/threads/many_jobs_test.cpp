// Several multiplexing jobs at once, each on its own thread, as a server host
// runs them: pulled from files, from the host's bufstreams and pushed, one
// stopped by its host. Each job must write what it writes alone, hear only
// its own messages, on its own thread, and number its own content packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Feed { kFiles, kHostBufstreams, kPushed };

struct JobPlan {
  int preset;
  Feed feed;
  std::vector<std::string> inputs;  // corpus paths: video, then a WAV
  int outputs;
  int stop_at_yield;  // 0-based yield call from which the host asks to stop; -1 never
};

constexpr int kJobs = 5;
const char* const kVideo720p50 = "mpeg2/422p_hl_720p50.m2v";
const char* const kWav = "wav/plain_16bit_2ch.wav";
constexpr uint8_t kFrameRateCode50 = 6;  // of the 720p50 stream: cuts the WAV for bufstream and pushed inputs
constexpr uint32_t kPushChunk = 40000;

const std::array<JobPlan, kJobs> kPlans{{
    {test::kPresetXdcamHd, Feed::kFiles, {kVideo720p50, kWav}, 1, -1},
    {test::kPresetXdcamHd, Feed::kHostBufstreams, {kVideo720p50, kWav}, 1, -1},
    {test::kPresetXdcamHd, Feed::kPushed, {kVideo720p50, kWav}, 1, -1},
    {test::kPresetXdcamHd, Feed::kFiles, {kVideo720p50, kWav}, 1, 90},
    {test::kPresetP2, Feed::kFiles, {"dv/dv25_pal_411_4x3.dv", kWav}, 3, -1},
}};

const char* const kStopMessage =
    "M449:The job was stopped by the host; the output files keep the whole edit units accepted before the stop";

// ---- One host per job: callbacks that know their job ----

struct JobLog {
  std::thread::id thread;
  bool called_from_another_thread = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  int progress = 0;
  int yields = 0;
  int stop_at_yield = -1;
};

std::array<JobLog, kJobs> logs;

template <int Job>
JobLog& log_of_call() {
  JobLog& log = logs[Job];
  if (std::this_thread::get_id() != log.thread) log.called_from_another_thread = true;
  return log;
}

std::string format(const char* text, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof(buffer), text, args);
  return buffer;
}

// err_printf and wrn_printf: the message goes to the job's list of them.
template <int Job, std::vector<std::string> JobLog::*Messages>
void job_printf(const char* text, ...) {
  va_list args;
  va_start(args, text);
  (log_of_call<Job>().*Messages).push_back(format(text, args));
  va_end(args);
}

// Information: only the thread it is told on matters here.
template <int Job>
void job_inf_printf(const char*, ...) {
  log_of_call<Job>();
}

template <int Job>
void job_prg_printf(int, const char*, ...) {
  ++log_of_call<Job>().progress;
}

template <int Job>
int job_yield() {
  JobLog& log = log_of_call<Job>();
  const int call = log.yields++;
  return log.stop_at_yield >= 0 && call >= log.stop_at_yield ? 1 : 0;
}

template <int Job>
void* job_lookup(const char* name) {
  const std::string n = name;
  if (n == "err_printf") return reinterpret_cast<void*>(job_printf<Job, &JobLog::errors>);
  if (n == "wrn_printf") return reinterpret_cast<void*>(job_printf<Job, &JobLog::warnings>);
  if (n == "inf_printf") return reinterpret_cast<void*>(job_inf_printf<Job>);
  if (n == "prg_printf") return reinterpret_cast<void*>(job_prg_printf<Job>);
  if (n == "yield") return reinterpret_cast<void*>(job_yield<Job>);
  return nullptr;
}

const std::array<mxf_callback_lookup, kJobs> kLookups{job_lookup<0>, job_lookup<1>, job_lookup<2>, job_lookup<3>,
                                                      job_lookup<4>};

// ---- Running a job ----

struct JobOutcome {
  int result = -1;       // of mxfMux, or 1 when a push was refused
  int done_result = -1;  // of mxfMuxDone
  std::vector<std::string> outputs;
};

bufstream* open_aes3(const std::string& wav) {
  const uint16_t mode_and_rate = static_cast<uint16_t>(kWavPackingPlanar | (kFrameRateCode50 << 8));
  return wav_aes3_bufstream_open(wav.c_str(), 0x40000, &mode_and_rate);
}

// Pushes both inputs turn about, in fixed chunks, on the calling thread;
// 1 once a push is refused.
int push_turn_about(const std::array<bufstream*, 2>& sources, const std::array<bufstream*, 2>& fifos) {
  const std::array<uint32_t, 2> reports{BS_PUSH_DATA, BS_PUSH_AES3};
  Bytes chunk(kPushChunk);
  for (bool any = true; any;) {
    any = false;
    for (size_t k = 0; k < 2; ++k) {
      uint32_t n = sources[k]->copy_bytes(sources[k], chunk.data(), kPushChunk);
      if (n == 0) continue;
      any = true;
      bufstream* reader = fifo_bufstream_reader(fifos[k]);
      if (fifos[k]->copy_bytes(fifos[k], chunk.data(), n) != n ||
          reader->aux(reader, 0, reports[k], &n, sizeof(n)) != 0)
        return 1;
    }
  }
  return 0;
}

// Runs the job on the calling thread, its outputs in dir.
JobOutcome run_job(int job, const std::string& dir) {
  const JobPlan& plan = kPlans[job];
  logs[job] = {};
  logs[job].thread = std::this_thread::get_id();
  logs[job].stop_at_yield = plan.stop_at_yield;
  JobOutcome outcome;
  std::vector<std::string> inputs;
  for (const std::string& input : plan.inputs) inputs.push_back(test::corpus_path(input));
  for (int k = 0; k < plan.outputs; ++k)
    outcome.outputs.push_back(dir + "/job" + std::to_string(job) + "_" + std::to_string(k) + ".mxf");

  mxf_m_settings settings;
  mxfMuxDefaults(&settings, plan.preset);
  mxf_mux_handle* handle = mxfMuxNew(kLookups[job], &settings);
  if (handle == nullptr) return outcome;
  // The host's own bufstreams stay the host's: freed after mxfMuxDone. Pushed
  // inputs are the library's once added; their FIFOs and sources the host's.
  std::vector<bufstream*> host_streams;
  std::array<bufstream*, 2> push_sources{};
  std::array<bufstream*, 2> push_fifos{};
  int result = 0;
  switch (plan.feed) {
    case Feed::kFiles:
      for (const std::string& input : inputs)
        if (result == 0) result = mxfMuxAddInputFile(handle, 0, input.c_str());
      break;
    case Feed::kHostBufstreams:
      host_streams = {file_bufstream_open_read(inputs[0].c_str(), 0x40000, nullptr), open_aes3(inputs[1])};
      for (bufstream* bs : host_streams)
        if (result == 0) result = bs != nullptr ? mxfMuxAddInputFileBS(handle, 0, bs) : 1;
      break;
    case Feed::kPushed:
      push_sources = {file_bufstream_open_read(inputs[0].c_str(), 0x40000, nullptr), open_aes3(inputs[1])};
      for (size_t k = 0; k < 2 && result == 0; ++k) {
        push_fifos[k] = fifo_bufstream_create(1u << 24, 0x10001);
        result = push_sources[k] != nullptr && push_fifos[k] != nullptr
                     ? mxfMuxAddInputStream(handle, 0, fifo_bufstream_reader(push_fifos[k]))
                     : 1;
      }
      break;
  }
  for (const std::string& output : outcome.outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (result == 0 && plan.feed != Feed::kPushed) result = mxfMux(handle);
  if (result == 0 && plan.feed == Feed::kPushed) result = push_turn_about(push_sources, push_fifos);
  outcome.result = result;
  outcome.done_result = mxfMuxDone(handle, 0);
  mxfMuxFree(handle);
  for (bufstream*& bs : host_streams) bufstream_close(&bs, 0);
  for (bufstream*& bs : push_sources) bufstream_close(&bs, 0);
  for (bufstream* fifo : push_fifos) fifo_bufstream_free(fifo);
  return outcome;
}

// ---- Reading the files back ----

struct FileContent {
  std::vector<Bytes> essence;  // every essence element, key and value, in file order
  std::vector<uint32_t> continuity_counts;
};

constexpr uint8_t kEssenceElementPrefix[12] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                               0x0D, 0x01, 0x03, 0x01};
constexpr uint8_t kSystemMetadataPackKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                                0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};

FileContent read_content(const std::string& path) {
  const Bytes file = test::read_file(path);
  FileContent content;
  size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < 17) {
      ADD_FAILURE() << path << ": a KLV is cut at " << at;
      break;
    }
    const uint8_t* key = &file[at];
    size_t length_size = 1;
    uint64_t length = file[at + 16];
    if (length >= 0x80) {
      length_size += length & 0x7F;
      if (length_size > 9 || file.size() - at - 16 < length_size) {
        ADD_FAILURE() << path << ": bad length at " << at;
        break;
      }
      length = 0;
      for (size_t i = 1; i < length_size; ++i) length = length << 8 | file[at + 16 + i];
    }
    const size_t value_at = at + 16 + length_size;
    if (length > file.size() - value_at) {
      ADD_FAILURE() << path << ": a value runs past the end at " << at;
      break;
    }
    if (std::equal(kEssenceElementPrefix, kEssenceElementPrefix + 12, key)) {
      content.essence.emplace_back(key, file.data() + value_at + length);
    } else if (std::equal(kSystemMetadataPackKey, kSystemMetadataPackKey + 16, key) && length >= 7) {
      content.continuity_counts.push_back(static_cast<uint32_t>(file[value_at + 5] << 8 | file[value_at + 6]));
    }
    at = value_at + static_cast<size_t>(length);
  }
  return content;
}

struct JobRecord {
  JobOutcome outcome;
  JobLog log;
  std::vector<FileContent> files;
};

JobRecord record(int job, const JobOutcome& outcome) {
  JobRecord rec{outcome, logs[job], {}};
  for (const std::string& output : outcome.outputs) rec.files.push_back(read_content(output));
  return rec;
}

// Each file of an OP1a job numbers its content packages 0, 1, 2, ...
void expect_own_continuity(const JobRecord& rec, int job) {
  if (kPlans[job].preset != test::kPresetXdcamHd) return;
  for (const FileContent& file : rec.files) {
    ASSERT_FALSE(file.continuity_counts.empty()) << job;
    std::vector<uint32_t> expected(file.continuity_counts.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(file.continuity_counts, expected) << "job " << job;
  }
}

TEST(ManyJobs, EachJobWritesAndHearsWhatItDoesAlone) {
  if (test::read_file(test::corpus_path(kVideo720p50)).empty()) GTEST_SKIP() << "no corpus (scripts/fixtures)";
  const std::string dir = test::scratch_dir();
  std::filesystem::create_directories(dir + "/alone");
  std::filesystem::create_directories(dir + "/together");

  // One after another: the reference of each job.
  std::vector<JobRecord> alone;
  for (int job = 0; job < kJobs; ++job) {
    JobOutcome outcome;
    std::thread([&] { outcome = run_job(job, dir + "/alone"); }).join();
    alone.push_back(record(job, outcome));
  }
  // All at once.
  std::array<JobOutcome, kJobs> outcomes;
  std::vector<std::thread> threads;
  for (int job = 0; job < kJobs; ++job)
    threads.emplace_back([&outcomes, &dir, job] { outcomes[job] = run_job(job, dir + "/together"); });
  for (std::thread& thread : threads) thread.join();

  for (int job = 0; job < kJobs; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    const JobRecord together = record(job, outcomes[job]);
    const bool stopped = kPlans[job].stop_at_yield >= 0;
    for (const JobRecord* rec : {static_cast<const JobRecord*>(&alone[job]), &together}) {
      EXPECT_EQ(rec->outcome.result, stopped ? 1 : 0);
      EXPECT_EQ(rec->outcome.done_result, 0);  // the stopped job's files are completed all the same
      EXPECT_FALSE(rec->log.called_from_another_thread);
      EXPECT_EQ(rec->log.errors, stopped ? std::vector<std::string>{kStopMessage} : std::vector<std::string>{});
      // Every kind of job, pushed too, tells its host and asks it whether to go on.
      EXPECT_GT(rec->log.progress, 0);
      EXPECT_GT(rec->log.yields, 0);
      if (stopped) {
        EXPECT_EQ(rec->log.yields, kPlans[job].stop_at_yield + 1);
      }
      expect_own_continuity(*rec, job);
    }
    EXPECT_EQ(together.log.warnings, alone[job].log.warnings);
    EXPECT_EQ(together.log.progress, alone[job].log.progress);
    EXPECT_EQ(together.log.yields, alone[job].log.yields);
    ASSERT_EQ(together.files.size(), alone[job].files.size());
    for (size_t k = 0; k < together.files.size(); ++k) {
      EXPECT_FALSE(alone[job].files[k].essence.empty()) << k;
      EXPECT_TRUE(together.files[k].essence == alone[job].files[k].essence) << "output " << k;
      EXPECT_EQ(together.files[k].continuity_counts, alone[job].files[k].continuity_counts) << k;
    }
  }
  // The stopped job stopped partway: its file holds fewer pictures than a whole job's.
  EXPECT_LT(alone[3].files[0].continuity_counts.size(), alone[0].files[0].continuity_counts.size());
}

}  // namespace
