// The job steps of the C API over a fake engine: stream routing, pushed
// input, and the stops that keep a job from waiting or looping for ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mux/api/mux_handle.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/engine/muxer.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/fake_engine.h"
#include "tests/mux/support/host_callbacks.h"

namespace {

using test::fake_engine_log;
using test::host_log;

class MuxJob : public ::testing::Test {
 protected:
  void SetUp() override {
    host_log() = {};
    dir_ = test::scratch_dir();
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      mxfMuxDone(handle_, 1);
      mxfMuxFree(handle_);
    }
    for (bufstream* fifo : fifos_) fifo_bufstream_free(fifo);
    EXPECT_EQ(host_log().live_blocks, 0);
  }
  mxf_mux_handle* make(int preset) {
    mxf_m_settings settings;
    mxfMuxDefaults(&settings, preset);
    handle_ = mxfMuxNew(test::host_lookup, &settings);
    return handle_;
  }
  void add_outputs(int count) {
    for (int k = 0; k < count; ++k)
      ASSERT_EQ(mxfMuxAddOutputFile(handle_, 0, (dir_ + "/out" + std::to_string(k) + ".mxf").c_str()), 0);
  }
  std::string input_file(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    test::write_file(path, std::vector<uint8_t>(size, 0x11));
    return path;
  }
  // A FIFO whose reading face is a pushed input.
  bufstream* pushed_input() {
    bufstream* fifo = fifo_bufstream_create(1 << 20, 0x10001);
    fifos_.push_back(fifo);
    EXPECT_EQ(mxfMuxAddInputStream(handle_, 0, fifo_bufstream_reader(fifo)), 0);
    return fifo;
  }
  static uint32_t push(bufstream* fifo, std::vector<uint8_t> bytes, uint32_t code, uint32_t reported) {
    if (!bytes.empty()) fifo->copy_bytes(fifo, bytes.data(), static_cast<uint32_t>(bytes.size()));
    bufstream* reader = fifo_bufstream_reader(fifo);
    return reader->aux(reader, 0, code, &reported, sizeof(reported));
  }

  test::ScopedFakeEngine engine_;
  mxf_mux_handle* handle_ = nullptr;
  std::vector<bufstream*> fifos_;
  std::string dir_;
};

// Four channels: 16-bit, channel code 3, 25 frames per second.
std::vector<uint8_t> aes3_header_four_channels() {
  return {'A', 'E', 'S', '3', 12, static_cast<uint8_t>((2 << 5) | 3), 0, 0};
}

TEST_F(MuxJob, P2GivesEveryStreamItsOwnOutputSplitChannelsIncluded) {
  ASSERT_NE(make(100), nullptr);
  bufstream* sound = pushed_input();
  bufstream* video = pushed_input();
  add_outputs(5);
  EXPECT_EQ(push(sound, aes3_header_four_channels(), BS_PUSH_AES3, 8), 0u);
  EXPECT_TRUE(fake_engine_log().streams.empty());  // the video input has not reported yet
  EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 10), 0u);
  const std::vector<std::pair<uint32_t, uint32_t>> expected{
      {10000, 0}, {10002, 1}, {10003, 2}, {10004, 3}, {10001, 4}};
  EXPECT_EQ(fake_engine_log().streams, expected);
  EXPECT_EQ(fake_engine_log().stream_count, 5u);
}

TEST_F(MuxJob, AnAES3HeaderPushedInPiecesIsStillReadAsOne) {
  ASSERT_NE(make(100), nullptr);
  bufstream* sound = pushed_input();
  add_outputs(4);
  const std::vector<uint8_t> header = aes3_header_four_channels();
  EXPECT_EQ(push(sound, {header.begin(), header.begin() + 3}, BS_PUSH_AES3, 3), 0u);
  EXPECT_EQ(push(sound, {header.begin() + 3, header.end()}, BS_PUSH_AES3, 5), 0u);
  EXPECT_EQ(fake_engine_log().streams.size(), 4u);
  // Eight bytes of audio are data, not a second header.
  EXPECT_EQ(push(sound, std::vector<uint8_t>(8, 0), BS_PUSH_AES3, 8), 0u);
  EXPECT_TRUE(host_log().errors.empty());
}

TEST_F(MuxJob, PushedBytesThatCannotBeReadFailTheJobInsteadOfARetryLoop) {
  ASSERT_NE(make(32), nullptr);
  bufstream* video = pushed_input();
  add_outputs(1);
  EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 100), 0xFFFFFFFFu);
  ASSERT_EQ(host_log().errors.size(), 1u);
  EXPECT_EQ(host_log().errors[0].rfind("M439:", 0), 0u);
  EXPECT_EQ(push(video, {}, BS_PUSH_DATA, 0), 0xFFFFFFFFu);  // the job has failed
}

// Reported byte counts wait in a signed count until the job starts; a count
// it cannot hold fails the job instead of dropping the bytes.
TEST_F(MuxJob, ReportsBeyondWhatThePendingCountHoldsFailTheJob) {
  using Report = std::pair<std::vector<uint8_t>, uint32_t>;  // bytes written, bytes reported
  const std::vector<uint8_t> header = aes3_header_four_channels();
  const struct {
    const char* what;
    uint32_t code;
    std::vector<Report> reports;
  } cases[] = {
      {"one report of 2 GB", BS_PUSH_DATA, {{{}, 0x80000000u}}},
      {"reports adding up to 2 GB", BS_PUSH_DATA, {{{}, 0x7FFFFFFFu}, {{}, 1}}},
      {"an AES3 header completed by a 4 GB report",
       BS_PUSH_AES3,
       {{{header.begin(), header.begin() + 3}, 3}, {{header.begin() + 3, header.end()}, 0xFFFFFFFEu}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(make(32), nullptr);
    bufstream* input = pushed_input();
    pushed_input();  // never reports, so the job does not start
    add_outputs(1);
    std::vector<uint32_t> answers;
    for (const Report& report : c.reports)
      answers.push_back(push(input, report.first, c.code, report.second));
    std::vector<uint32_t> expected(c.reports.size() - 1, 0u);
    expected.push_back(0xFFFFFFFFu);
    EXPECT_EQ(answers, expected);
    ASSERT_EQ(host_log().errors.size(), 1u);
    EXPECT_EQ(host_log().errors[0].rfind("M439:", 0), 0u) << host_log().errors[0];
    mxfMuxDone(handle_, 1);
    mxfMuxFree(handle_);
    handle_ = nullptr;
    host_log().errors.clear();
  }
}

TEST_F(MuxJob, AnOutputSampleForAMissingOutputStopsTheJob) {
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 10).c_str()), 0);
  add_outputs(1);
  static_cast<CMuxer*>(handle_->muxer)->append_output(test::make_request(16, 7));
  EXPECT_EQ(mxfMux(handle_), 1);
  ASSERT_FALSE(host_log().errors.empty());
  EXPECT_EQ(host_log().errors[0], "M421:Output sample for output 7, which was not added");
  EXPECT_EQ(handle_->muxer->has_output_sample(), kMuxNoSample);
}

TEST_F(MuxJob, InputsThatEndWithoutCompleteOutputsFailInsteadOfWaiting) {
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("a.m2v", 65536 * 2 + 17).c_str()), 0);
  add_outputs(1);
  EXPECT_EQ(mxfMux(handle_), 1);  // the fake engine never completes its files
  EXPECT_EQ(host_log().errors,
            std::vector<std::string>{
                "M437:Every input has ended, but the multiplexer could not complete the outputs"});
  // Two whole pieces, the rest found below 64 KB, then the end.
  EXPECT_EQ(fake_engine_log().sample_sizes, (std::vector<uint32_t>{65536, 65536, 17}));
  EXPECT_EQ(fake_engine_log().ended_tracks, std::vector<uint32_t>{10000});
}

TEST_F(MuxJob, AnInputAheadOfTheOthersWaitsUntilTheyCatchUp) {
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("video.m2v", 65536 * 3).c_str()), 0);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("sound.aes", 65536 * 2).c_str()), 0);
  add_outputs(1);
  fake_engine_log().units_ahead[10001] = 2;  // the sound holds two units more than it needs
  EXPECT_EQ(mxfMux(handle_), 1);             // M437: the fake engine completes nothing
  // The video is read to its end first; the sound only once nothing else can be read.
  const std::vector<uint32_t> expected{10000, 10000, 10000, 10001, 10001};
  EXPECT_EQ(fake_engine_log().sample_streams, expected);
}

TEST_F(MuxJob, P2NeedsAnOutputPerStream) {
  ASSERT_NE(make(100), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("a.dv", 10).c_str()), 0);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("b.dv", 10).c_str()), 0);
  add_outputs(1);
  EXPECT_EQ(mxfMux(handle_), 1);
  EXPECT_EQ(host_log().errors,
            std::vector<std::string>{
                "M411:P2 DVCPRO writes one file per stream: 2 streams need as many outputs, 1 given"});
}

// The job's own failures, each with its message and result 1.
TEST_F(MuxJob, FailingStepsReportTheirMessages) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    bool pushed;  // finished by mxfMuxDone, not run by mxfMux
    std::vector<std::string> errors;
  };
  auto file_input = [this] {
    ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 10).c_str()), 0);
  };
  const Case cases[] = {
      {"no output", file_input, false, {"M407:No output streams were specified"}},
      {"stream refused",
       [&] {
         file_input();
         add_outputs(1);
         fake_engine_log().stream_result = -3;
       },
       false,
       {"M417:add_stream failed, code -3"}},
      {"sample refused",
       [&] {
         file_input();
         add_outputs(1);
         fake_engine_log().sample_result = -3;
       },
       false,
       {"M418:add_sample failed, code -3"}},
      {"end refused",
       [&] {
         file_input();
         add_outputs(1);
         fake_engine_log().end_result = -3;
       },
       false,
       {"M419:end_of_stream failed, code -3"}},
      {"pushed sample refused",
       [this] {
         bufstream* video = pushed_input();
         add_outputs(1);
         fake_engine_log().sample_result = -3;
         EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 10), 0xFFFFFFFFu);
       },
       true,
       {"M415:add_sample failed, code -3"}},
      {"pushed channel end refused",
       [this] {
         bufstream* sound = pushed_input();
         add_outputs(4);
         EXPECT_EQ(push(sound, aes3_header_four_channels(), BS_PUSH_AES3, 8), 0u);
         fake_engine_log().end_result = -3;
       },
       true,
       {"M419:end_of_stream failed, channel 0, code -3", "M419:end_of_stream failed, channel 1, code -3",
        "M419:end_of_stream failed, channel 2, code -3", "M419:end_of_stream failed, channel 3, code -3"}},
      {"pushed input silent",
       [this] {
         pushed_input();
         add_outputs(1);
       },
       true,
       {"M440:A pushed input never reported data; the job was not started"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedFakeEngine engine;
    host_log() = {};
    ASSERT_NE(make(32), nullptr);
    c.set_up();
    EXPECT_EQ(c.pushed ? mxfMuxDone(handle_, 0) : mxfMux(handle_), 1);
    EXPECT_EQ(host_log().errors, c.errors);
    if (!c.pushed) {
      EXPECT_EQ(mxfMuxDone(handle_, 0), 0);
    }
    mxfMuxFree(handle_);
    handle_ = nullptr;
    EXPECT_EQ(host_log().live_blocks, 0);
  }
}

// Writing to a full device: an append too large for the buffer fails at
// once, a buffered one when the file is completed; either way the output is
// named with the system's reason, once.
TEST_F(MuxJob, OutputsThatCannotBeWrittenFailTheJob) {
  if (test::run_command("test -w /dev/full").exit_code != 0) GTEST_SKIP() << "no /dev/full";
  const struct {
    uint32_t size;
    const char* job_error;
    std::vector<std::string> done_errors;
  } cases[] = {
      {1u << 20,
       "M422:Output 1 (/dev/full) could not be written (1048576 bytes): No space left on device",
       {}},
      // The fake engine never completes its files.
      {16,
       "M437:Every input has ended, but the multiplexer could not complete the outputs",
       {"M427:Output 1 (/dev/full) could not be completed: No space left on device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    host_log() = {};
    ASSERT_NE(make(32), nullptr);
    ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 10).c_str()), 0);
    ASSERT_EQ(mxfMuxAddOutputFile(handle_, 0, "/dev/full"), 0);
    static_cast<CMuxer*>(handle_->muxer)->append_output(test::make_request(c.size, 0));
    EXPECT_EQ(mxfMux(handle_), 1);
    EXPECT_EQ(host_log().errors, std::vector<std::string>{c.job_error});
    host_log().errors.clear();
    EXPECT_EQ(mxfMuxDone(handle_, 0), 1);
    EXPECT_EQ(host_log().errors, c.done_errors);
    mxfMuxFree(handle_);
    handle_ = nullptr;
  }
}

// The pieces after a failed write (the rest of the queue, the closing ones)
// fail on that output too: the host hears of the failure once.
TEST_F(MuxJob, AFailedOutputIsReportedOnce) {
  if (test::run_command("test -w /dev/full").exit_code != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 10).c_str()), 0);
  ASSERT_EQ(mxfMuxAddOutputFile(handle_, 0, "/dev/full"), 0);
  for (int k = 0; k < 3; ++k)
    static_cast<CMuxer*>(handle_->muxer)->append_output(test::make_request(1u << 20, 0));
  EXPECT_EQ(mxfMux(handle_), 1);
  EXPECT_EQ(mxfMuxDone(handle_, 0), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{
                                   "M422:Output 1 (/dev/full) could not be written (1048576 bytes): No space "
                                   "left on device"});
}

// A host's output that takes no more after a budget of bytes: once an
// append to it failed, no rewrite of its header reaches it (the file must
// not claim the bytes it lacks), and the failure is told once.
struct BudgetedOutput {
  uint32_t budget_left;
  uint32_t appended = 0;
  int patches = 0;

  static BudgetedOutput& of(bufstream* bs) { return *static_cast<BudgetedOutput*>(bs->state); }
  static uint32_t copy(bufstream* bs, uint8_t*, uint32_t n) {
    BudgetedOutput& out = of(bs);
    if (n > out.budget_left) return 0;
    out.budget_left -= n;
    out.appended += n;
    return n;
  }
  static uint32_t aux(bufstream* bs, uint32_t, uint32_t code, void*, uint32_t) {
    if (code == BS_PATCH) ++of(bs).patches;
    return 0;
  }
};

TEST_F(MuxJob, AHostOutputThatTookNoMoreGetsNoHeaderRewrite) {
  test::ScopedFakeEngine engine;
  BudgetedOutput budget{100};
  bufstream output{};
  output.copy_bytes = BudgetedOutput::copy;
  output.aux = BudgetedOutput::aux;
  output.state = &budget;
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 10).c_str()), 0);
  ASSERT_EQ(mxfMuxAddOutputFileBS(handle_, 0, &output), 0);
  auto* muxer = static_cast<CMuxer*>(handle_->muxer);
  muxer->append_output(test::make_request(64, 0));
  muxer->append_output(test::make_request(64, 0));       // past the budget
  muxer->append_output(test::make_request(8, 0, 0, 0));  // the header's rewrite
  EXPECT_EQ(mxfMux(handle_), 1);
  EXPECT_EQ(mxfMuxDone(handle_, 0), 0);
  EXPECT_EQ(budget.appended, 64u);
  EXPECT_EQ(budget.patches, 0);
  EXPECT_EQ(host_log().errors,
            std::vector<std::string>{
                "M422:Output 1 could not be written (64 bytes): the stream took no more bytes"});
}

// A file that is gone when its header is to be patched: the output that
// could not be completed is named, with the system's reason.
TEST_F(MuxJob, AnOutputThatCannotBePatchedIsNamed) {
  ASSERT_NE(make(100), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.dv", 10).c_str()), 0);
  add_outputs(2);
  auto* muxer = static_cast<CMuxer*>(handle_->muxer);
  muxer->append_output(test::make_request(64, 1));
  muxer->append_output(test::make_request(8, 1, 0, 16));
  EXPECT_EQ(mxfMux(handle_), 1);
  ASSERT_EQ(std::remove((dir_ + "/out1.mxf").c_str()), 0);
  host_log().errors.clear();
  EXPECT_EQ(mxfMuxDone(handle_, 0), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M427:Output 2 (" + dir_ +
                                                        "/out1.mxf) could not be completed: No such file or "
                                                        "directory"});
}

// Outputs the library cannot open are named with the system's reason.
TEST_F(MuxJob, OutputsThatCannotBeOpenedAreNamedWithTheReason) {
  const std::string file = input_file("in.dv", 10);
  const struct {
    std::string output;
    std::string error;
  } cases[] = {
      {dir_ + "/missing/out.mxf",
       "M425:Unable to open output file " + dir_ + "/missing/out.mxf: No such file or directory"},
      {file + "/out.mxf", "M425:Unable to open output file " + file + "/out.mxf: Not a directory"},
      {dir_, "M425:Unable to open output file " + dir_ + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_NE(make(32), nullptr);
    host_log().errors.clear();
    EXPECT_EQ(mxfMuxAddOutputFile(handle_, 0, c.output.c_str()), 1);
    EXPECT_EQ(host_log().errors, std::vector<std::string>{c.error});
    mxfMuxFree(handle_);
    handle_ = nullptr;
  }
}

TEST_F(MuxJob, AJobAfterDoneFailsWithAMessage) {
  ASSERT_NE(make(32), nullptr);
  EXPECT_EQ(mxfMuxDone(handle_, 0), 0);
  EXPECT_NE(handle_->muxer, nullptr);
  EXPECT_NE(handle_->err_printf, nullptr);
  EXPECT_EQ(mxfMux(handle_), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M410:No input streams were specified"});
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("a.m2v", 10).c_str()), 0);
  add_outputs(1);
  EXPECT_EQ(mxfMux(handle_), 1);
  ASSERT_EQ(host_log().errors.size(), 2u);
  EXPECT_EQ(host_log().errors[1], "M409:The multiplexer is finished, code -25");
}

const char* const kStopMessage =
    "M449:The job was stopped by the host; the output files keep the whole edit units accepted before the "
    "stop";
const char* const kStopBeforeFilesMessage =
    "M449:The job was stopped by the host before its first edit unit; no output file holds anything";

// A stop asked by the host's yield fails the job and is said once, pulled
// or pushed, with what the files keep; a pushing host hears of output
// samples and is asked to go on like a pulling one.
TEST_F(MuxJob, AStopOfTheHostIsSaidOnce) {
  ASSERT_NE(make(32), nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, input_file("in.m2v", 65536 * 3).c_str()), 0);
  add_outputs(1);
  host_log().stop_at_yield = 1;
  EXPECT_EQ(mxfMux(handle_), 1);
  // No edit unit was written: no file is left.
  EXPECT_EQ(host_log().errors, std::vector<std::string>{kStopBeforeFilesMessage});
  EXPECT_EQ(host_log().yields, 2);
  EXPECT_EQ(fake_engine_log().sample_sizes.size(), 2u);  // the input read before each yield
  EXPECT_EQ(mxfMuxDone(handle_, 0), 1);  // and none is left
  mxfMuxFree(handle_);
  handle_ = nullptr;

  host_log() = {};
  ASSERT_NE(make(32), nullptr);
  bufstream* video = pushed_input();
  add_outputs(1);
  static_cast<CMuxer*>(handle_->muxer)->append_output(test::make_request(16, 0));
  static_cast<CMuxer*>(handle_->muxer)->statistic().edit_units = 1;  // the files hold one
  host_log().stop_at_yield = 2;
  EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 10), 0u);
  EXPECT_EQ(host_log().progress, std::vector<std::string>{"Multiplexing access unit 1"});
  EXPECT_EQ(host_log().yields, 2);  // after the input was taken and after the output sample
  EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 10), 0xFFFFFFFFu);
  EXPECT_EQ(push(video, std::vector<uint8_t>(10, 1), BS_PUSH_DATA, 10), 0xFFFFFFFFu);
  EXPECT_EQ(mxfMuxDone(handle_, 0), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{kStopMessage});
}

}  // namespace
