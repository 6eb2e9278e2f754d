// The multiplexer object over a fake engine: states, output queue, statistic.
#include "mux/engine/muxer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/mux/support/fake_engine.h"

namespace {

using test::fake_engine_log;
using test::make_request;

// Gives each test a CMuxer whose engine is the fake one. Tests steer that engine and see what
// reached it through fake_engine_log(), which outlives the muxer. TearDown destroys the muxer
// through its interface, so whatever a test leaves queued is released there as well.
class MuxerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is shared by all tests in the process, so counts and forced results of an earlier
    // test must go before a new muxer is made.
    fake_engine_log() = {};
    muxer_ = new CMuxer(test::fake_engine_factory);
  }
  void TearDown() override {
    IMuxer* base = muxer_;
    // The function clears the pointer it is given, which here is the local copy and not muxer_.
    mxf_muxer_destroy(&base);
    EXPECT_EQ(base, nullptr);
  }
  CMuxer* muxer_ = nullptr;
};

TEST_F(MuxerTest, InitCreatesTheEngineAndMovesFromConstructedToInitialised) {
  EXPECT_EQ(muxer_->get_state(), kMuxerConstructed);
  EXPECT_EQ(muxer_->init(), 0);
  EXPECT_EQ(muxer_->get_state(), kMuxerInitialised);
  EXPECT_EQ(fake_engine_log().created, 1);
  EXPECT_EQ(fake_engine_log().init_calls, 1);
  // The engine can be dropped before the muxer itself, so the count reaches 1 ahead of TearDown.
  EXPECT_EQ(muxer_->release_engine(), 0);
  EXPECT_EQ(fake_engine_log().destroyed, 1);
}

TEST_F(MuxerTest, InitWithoutAnEngineOrWithAFailingEngineReportsAndKeepsTheState) {
  CMuxer without_engine(nullptr);
  // A factory that is missing is reported in the same way as an engine that could not be
  // allocated.
  EXPECT_EQ(without_engine.init(), kMuxNoMemory);
  EXPECT_EQ(without_engine.get_state(), kMuxerConstructed);

  fake_engine_log().init_result = -29;
  EXPECT_EQ(muxer_->init(), -29);
  EXPECT_EQ(muxer_->get_state(), kMuxerConstructed);
  EXPECT_EQ(fake_engine_log().destroyed, 1);  // the half-made engine is dropped
  // The failed init left no engine to forward to, so the call is refused by state.
  EXPECT_EQ(muxer_->add_stream(10000, 0), kMuxWrongState);
}

TEST_F(MuxerTest, EngineOperationsAreForwarded) {
  ASSERT_EQ(muxer_->init(), 0);
  EXPECT_EQ(muxer_->set_stream_count(2), 0);
  EXPECT_EQ(muxer_->add_stream(10000, 0), 0);
  EXPECT_EQ(muxer_->add_stream(10001, 1), 0);
  EXPECT_EQ(fake_engine_log().stream_count, 2u);
  EXPECT_EQ(fake_engine_log().streams, (std::vector<std::pair<uint32_t, uint32_t>>{{10000, 0}, {10001, 1}}));

  // The engine may replace the caller's stream identifier by its track number through the pointer.
  // Here 10000 becomes 1, and end_of_stream then passes on 1.
  fake_engine_log().assigned_track = 1;
  uint32_t stream = 10000;
  uint8_t bytes[5] = {};
  mxf_sample_record sample{bytes, sizeof(bytes), nullptr, 0};
  EXPECT_EQ(muxer_->add_sample(&stream, &sample), 0);
  EXPECT_EQ(stream, 1u);
  EXPECT_EQ(muxer_->end_of_stream(&stream), 0);
  EXPECT_EQ(fake_engine_log().ended_tracks, std::vector<uint32_t>{1});
}

TEST_F(MuxerTest, AddSampleAcceptsInputEvenWhenTheEngineRejectsTheSample) {
  ASSERT_EQ(muxer_->init(), 0);
  uint32_t stream = 10000;
  fake_engine_log().sample_result = -119;
  EXPECT_EQ(muxer_->add_sample(&stream, nullptr), -119);
  // The state changes as soon as a sample is offered, before its result matters, so a refused
  // first sample still ends the initialised state.
  EXPECT_EQ(muxer_->get_state(), kMuxerAccepting);
  fake_engine_log().sample_result = 10;  // positive engine codes are not errors
  EXPECT_EQ(muxer_->add_sample(&stream, nullptr), 0);
  EXPECT_EQ(muxer_->add_sample(nullptr, nullptr), kMuxNullArgument);
}

TEST_F(MuxerTest, QueueHandsOutRequestsFirstInFirstOut) {
  ASSERT_EQ(muxer_->init(), 0);
  mxf_output_request info{};
  // The address of info itself can never be a queued block, so the later comparison shows whether
  // the call wrote to data. Callers may thus keep their own buffer pointer in the structure.
  info.data = reinterpret_cast<uint8_t*>(&info);  // must be left as it is
  EXPECT_EQ(muxer_->has_output_sample(), kMuxNoSample);
  EXPECT_EQ(muxer_->get_output_sample_info(&info), kMuxNoSample);
  EXPECT_EQ(info.size, 0u);

  // The arguments are size, output index, high and low half of the offset, and the fill byte. The
  // checks below read them back.
  ASSERT_EQ(muxer_->append_output(make_request(3, 1, -1, 0xFFFFFFFF, 0x11)), 0);
  ASSERT_EQ(muxer_->append_output(make_request(2, 0, 0, 0x100, 0x22)), 0);
  EXPECT_EQ(muxer_->has_output_sample(), kMuxSampleAvailable);

  ASSERT_EQ(muxer_->get_output_sample_info(&info), 0);
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(info.offset_high, -1);
  EXPECT_EQ(info.output_index, 1u);
  EXPECT_EQ(info.data, reinterpret_cast<uint8_t*>(&info));
  uint8_t* data = nullptr;
  // The pointer leads to the front request's own bytes and the request stays queued. It has to be
  // released explicitly before the next one comes to the front.
  ASSERT_EQ(muxer_->get_output_sample_pointer(&data), 0);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(muxer_->release_output_sample(), 0);

  uint8_t copy[2] = {};
  mxf_output_request dest{};
  dest.data = copy;
  // Asking for the size first tells the caller how large the buffer behind dest must be; here 2
  // bytes.
  ASSERT_EQ(muxer_->get_output_sample_info(&info), 0);
  EXPECT_EQ(info.offset_low, 0x100u);
  EXPECT_EQ(muxer_->get_output_sample(&dest), 0);  // copies, then releases
  EXPECT_EQ(copy[1], 0x22);
  // The engine hears of each release with its size, whether the caller released the request or
  // get_output_sample did.
  EXPECT_EQ(fake_engine_log().released_sizes, (std::vector<uint32_t>{3, 2}));

  EXPECT_EQ(muxer_->release_output_sample(), kMuxNoSample);
  EXPECT_EQ(muxer_->get_output_sample_pointer(&data), kMuxNoSample);
  // On an empty queue the pointer is cleared and does not keep the address of the block released
  // earlier.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(muxer_->get_output_sample(&dest), kMuxNoSample);
}

// A request whose bytes were left in an input file has no pointer: it
// gives its span, and get_output_sample reads the bytes from there.
TEST_F(MuxerTest, ARequestLeftInAFileGivesItsSpan) {
  ASSERT_EQ(muxer_->init(), 0);
  const std::string path = test::scratch_dir() + "/span.bin";
  test::write_file(path, {9, 8, 7, 6, 5, 4});
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  mxf_output_request* in_file = make_request(3, 0);
  // make_request supplies a block, which must go back to the pool before the pointer is cleared. A
  // request in a file is known by its null data and the span passed beside it.
  ReleaseBlock(in_file->data);
  in_file->data = nullptr;
  // The span starts at offset 2 and has 3 bytes: of 9 8 7 6 5 4 that is 7 6 5.
  const FileSpan span{fd, 2, 3};
  ASSERT_EQ(muxer_->append_output(in_file, &span), 0);
  ASSERT_EQ(muxer_->append_output(make_request(1, 0)), 0);

  FileSpan given;
  ASSERT_EQ(muxer_->get_output_sample_span(&given), 0);
  EXPECT_EQ(given.fd, fd);
  EXPECT_EQ(given.offset, 2u);
  EXPECT_EQ(given.size, 3u);
  uint8_t* data = nullptr;
  // Asking for the pointer of such a request fails but does not remove it, so it can still be
  // copied below.
  EXPECT_EQ(muxer_->get_output_sample_pointer(&data), kMuxNoSample);
  uint8_t copy[3] = {};
  mxf_output_request dest{};
  dest.data = copy;
  EXPECT_EQ(muxer_->get_output_sample(&dest), 0);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 3), (std::vector<uint8_t>{7, 6, 5}));
  EXPECT_EQ(muxer_->get_output_sample_span(&given), kMuxNoSample);  // the next has bytes of its own
  EXPECT_EQ(muxer_->get_output_sample_pointer(&data), 0);
  // The test opened the descriptor and closes it itself, only after the span has been read through
  // it.
  close(fd);
}

TEST_F(MuxerTest, GetOutputSampleRefusesAMissingDestinationBuffer) {
  ASSERT_EQ(muxer_->init(), 0);
  ASSERT_EQ(muxer_->append_output(make_request(4, 0)), 0);
  mxf_output_request dest{};
  // The null buffer is noticed before anything is released, so the caller can try again with a
  // proper one.
  EXPECT_EQ(muxer_->get_output_sample(&dest), kMuxNullArgument);
  EXPECT_EQ(muxer_->has_output_sample(), kMuxSampleAvailable);  // not lost
}

TEST_F(MuxerTest, StatisticCountsAppendedBytesPerOutputAndSeconds) {
  ASSERT_EQ(muxer_->init(), 0);
  ASSERT_EQ(muxer_->append_output(make_request(100, 0)), 0);
  ASSERT_EQ(muxer_->append_output(make_request(50, 3)), 0);
  ASSERT_EQ(muxer_->append_output(make_request(70, 3)), 0);
  // This request goes to the fixed offset 16 and overwrites bytes already counted. Its 999 bytes
  // are left out, and output 0 stays at 100.
  ASSERT_EQ(muxer_->append_output(make_request(999, 0, 0, 16)), 0);  // a patch
  // Index 49 is still counted, as the check of appended_bytes[49] shows.
  mxf_output_request* timed = make_request(1, 49);
  // The pair spans 400000 units of 100 ns, which is 0.04 s.
  timed->time = new mxf_time_pair{0, 400000};
  timed->flags = 20;
  ASSERT_EQ(muxer_->append_output(timed), 0);
  mxf_output_request* untimed = make_request(1, 60);  // beyond the counted outputs
  untimed->time = new mxf_time_pair{0, 400000};
  // This request carries the same span of 0.04 s. The total below is 0.04 and not 0.08, so only
  // one of the two pairs adds to the seconds.
  ASSERT_EQ(muxer_->append_output(untimed), 0);

  mxf_mux_statistic statistic{};
  ASSERT_EQ(muxer_->get_statistic(&statistic), 0);
  EXPECT_EQ(statistic.appended_bytes[0], 100u);
  // 50 + 70 bytes, both appended to output 3.
  EXPECT_EQ(statistic.appended_bytes[3], 120u);
  EXPECT_EQ(statistic.appended_bytes2[3], 120u);
  EXPECT_EQ(statistic.appended_bytes[49], 1u);
  EXPECT_FLOAT_EQ(statistic.seconds, 0.04f);
  EXPECT_EQ(muxer_->get_statistic(nullptr), kMuxNullArgument);

  EXPECT_EQ(muxer_->init(), 0);  // a new init zeroes the statistic
  ASSERT_EQ(muxer_->get_statistic(&statistic), 0);
  EXPECT_EQ(statistic.appended_bytes[0], 0u);
}

TEST_F(MuxerTest, LastReleaseAfterTheEngineEndedFinishesTheJob) {
  ASSERT_EQ(muxer_->init(), 0);
  ASSERT_EQ(muxer_->append_output(make_request(1, 0)), 0);
  ASSERT_EQ(muxer_->append_output(make_request(1, 0)), 0);
  // The job is finished only when the engine has ended and the queue is empty. The first release
  // leaves one request, so the state stays; the second empties the queue.
  fake_engine_log().ended = true;
  muxer_->set_state(kMuxerAccepting);
  EXPECT_EQ(muxer_->release_output_sample(), 0);
  EXPECT_EQ(muxer_->get_state(), kMuxerAccepting);
  EXPECT_EQ(muxer_->release_output_sample(), 0);
  EXPECT_EQ(muxer_->get_state(), kMuxerFinished);
}

TEST_F(MuxerTest, SettingsAreCopiedWhole) {
  mxf_muxer_settings settings{};
  settings.muxer_type = kMuxerTypeP2Dvcpro;
  std::memcpy(settings.clip_name, "ABCDEF", 7);
  // Sets the last byte of the identifier, so a copy that stops short of it shows in the
  // comparison.
  settings.umid[31] = 7;
  settings.mpeg2_label_v1 = 1;
  EXPECT_EQ(muxer_->set_settings(nullptr), kMuxNullArgument);
  EXPECT_EQ(muxer_->get_settings(nullptr), kMuxNullArgument);
  ASSERT_EQ(muxer_->set_settings(&settings), 0);
  mxf_muxer_settings out{};
  ASSERT_EQ(muxer_->get_settings(&out), 0);
  EXPECT_EQ(std::memcmp(&out, &settings, sizeof(out)), 0);
}

TEST_F(MuxerTest, DestroyingAnObjectWithEngineAndQueuedSamplesFreesThem) {
  ASSERT_EQ(muxer_->init(), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    mxf_output_request* request = make_request(10, 0);
    // The muxer owns the time pair as well as the request and its block, and must free all three
    // for requests that nobody fetched.
    request->time = new mxf_time_pair{0, 1};
    ASSERT_EQ(muxer_->append_output(request), 0);
  }
  // TearDown destroys it; the sanitizer build finds any leak.
}

TEST_F(MuxerTest, CreateFileTruncatesOrReportsAFileError) {
  std::string path = test::scratch_dir() + "/made.bin";
  // The file starts with three bytes, so finding it empty afterwards proves the truncation.
  test::write_file(path, {1, 2, 3});
  EXPECT_EQ(muxer_->create_file(path.c_str()), 0);
  EXPECT_TRUE(test::read_file(path).empty());
  // The directory "missing" does not exist and is not created on the way, so opening the file
  // fails.
  EXPECT_EQ(muxer_->create_file((test::scratch_dir() + "/missing/x.bin").c_str()), kMuxFileError);
  EXPECT_EQ(muxer_->create_file(nullptr), kMuxNullArgument);
}

TEST(MuxerFactory, CreateUsesTheProcessEngineFactory) {
  // While this object lives, mxf_muxer_create builds its muxers with the fake engine. It is
  // declared first so that it outlives the muxer.
  test::ScopedFakeEngine fake;
  IMuxer* muxer = mxf_muxer_create();
  ASSERT_NE(muxer, nullptr);
  EXPECT_EQ(muxer->init(), 0);
  EXPECT_EQ(fake_engine_log().created, 1);
  mxf_muxer_destroy(&muxer);
  EXPECT_EQ(fake_engine_log().destroyed, 1);
  // The first call set muxer to null, so this one finds nothing to destroy. A null address is
  // accepted too.
  mxf_muxer_destroy(&muxer);  // a cleared pointer is left alone
  mxf_muxer_destroy(nullptr);
}

}  // namespace
