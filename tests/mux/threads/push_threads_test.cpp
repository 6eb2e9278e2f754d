// Pushed inputs fed from two threads at once: the push steps never
// interleave, and the files equal those of a pull job.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/host_callbacks.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

// Pushes the whole source into the FIFO in random chunks; false on a refusal.
bool push_all(bufstream* source, bufstream* fifo, uint32_t report, unsigned seed) {
  // A fixed seed makes the chunk sizes the same in each run, so that what varies between runs is
  // how the two threads meet.
  std::mt19937 random(seed);
  std::vector<uint8_t> chunk;
  bufstream* reader = fifo_bufstream_reader(fifo);
  for (;;) {
    // Sizes run from 1 to 50000. A size of 0 would make the read return 0, which the loop takes
    // for the end of the source.
    chunk.resize(1 + random() % 50000);
    uint32_t n = source->copy_bytes(source, chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (n == 0) return true;
    // The bytes go into the FIFO before they are reported. A short read is passed on with its real
    // count n, and a FIFO that takes fewer than n bytes counts as a refusal.
    if (fifo->copy_bytes(fifo, chunk.data(), n) != n) return false;
    // The report goes to the reader, the very object the mux was given as its input, and carries
    // the number of bytes just added.
    if (reader->aux(reader, 0, report, &n, sizeof(n)) != 0) return false;
  }
}

TEST(PushThreads, TwoThreadsPushingGiveThePullJobsFiles) {
  const std::string dv = test::corpus_path("dv/dv25_pal_411_4x3.dv");
  const std::string wav = test::corpus_path("wav/plain_16bit_2ch.wav");
  if (test::read_file(dv).empty()) GTEST_SKIP() << "no corpus (scripts/fixtures)";
  const std::string dir = test::scratch_dir();
  const std::vector<std::string> pulled{dir + "/p0.mxf", dir + "/p1.mxf", dir + "/p2.mxf"};
  const std::vector<std::string> pushed{dir + "/q0.mxf", dir + "/q1.mxf", dir + "/q2.mxf"};
  {
    // The inner scope ends this object before the push job makes its own, so both jobs start from
    // a fresh one and their files can be compared.
    test::DeterministicIds ids;
    ASSERT_EQ(test::run_pull_job(test::kPresetP2, {dv, wav}, pulled).result, 0);
  }
  test::DeterministicIds ids;
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, test::kPresetP2);
  mxf_mux_handle* handle = mxfMuxNew(test::host_lookup, &settings);
  ASSERT_NE(handle, nullptr);
  bufstream* video_fifo = fifo_bufstream_create(1u << 24, 0x10001);
  bufstream* sound_fifo = fifo_bufstream_create(1u << 24, 0x10001);
  ASSERT_EQ(mxfMuxAddInputStream(handle, 0, fifo_bufstream_reader(video_fifo)), 0);
  ASSERT_EQ(mxfMuxAddInputStream(handle, 0, fifo_bufstream_reader(sound_fifo)), 0);
  for (const std::string& output : pushed) ASSERT_EQ(mxfMuxAddOutputFile(handle, 0, output.c_str()), 0);
  bufstream* video = file_bufstream_open_read(dv.c_str(), 0x40000, nullptr);
  const uint16_t mode_and_rate = kWavPackingPlanar | (3 << 8);  // 25 frames per second
  bufstream* sound = wav_aes3_bufstream_open(wav.c_str(), 0x40000, &mode_and_rate);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(sound, nullptr);
  // Each thread writes its own flag, and the flags are read after both joins, so they need no
  // lock.
  bool video_ok = false;
  bool sound_ok = false;
  std::thread video_thread([&] { video_ok = push_all(video, video_fifo, BS_PUSH_DATA, 1); });
  std::thread sound_thread([&] { sound_ok = push_all(sound, sound_fifo, BS_PUSH_AES3, 2); });
  // Both pushes must have ended before mxfMuxDone finishes the job.
  video_thread.join();
  sound_thread.join();
  EXPECT_TRUE(video_ok);
  EXPECT_TRUE(sound_ok);
  EXPECT_EQ(mxfMuxDone(handle, 0), 0) << ::testing::PrintToString(test::host_log().errors);
  // The handle goes first, since its inputs are readers of the two FIFOs freed below.
  mxfMuxFree(handle);
  bufstream_close(&video, 0);
  bufstream_close(&sound, 0);
  fifo_bufstream_free(video_fifo);
  fifo_bufstream_free(sound_fifo);
  for (size_t k = 0; k < pulled.size(); ++k)
    EXPECT_TRUE(test::read_file(pushed[k]) == test::read_file(pulled[k])) << k;
}

}  // namespace
