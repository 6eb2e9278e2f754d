// Events, the frame split and the two-phase worker protocol: persistent
// pools park between frames and stop on DVDone, per-call pools are joined,
// the barrier holds, and a share whose thread cannot start runs on the
// caller. The stress test at the end also runs under ThreadSanitizer.
#include <pthread.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "dv/core/handle.h"
#include "dv/core/threads.h"
#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"

namespace {

TEST(Split, DecoderSegmentsGiveTheRemainderToTheLastWorker) {
  std::vector<uint32_t> counts;
  uint32_t next = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const DVRange r = dv_split_segments(324, 8, i);
    EXPECT_EQ(r.first, next);
    next = r.end;
    counts.push_back(r.count());
  }
  EXPECT_EQ(next, 324u);
  EXPECT_EQ(counts, (std::vector<uint32_t>{40, 40, 40, 40, 40, 40, 40, 44}));
}

TEST(Split, RowsAndSequencesGiveExtrasToWorkersFromOne) {
  struct Case {
    uint32_t total, workers, offset;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {1080, 7, 0, {154, 155, 155, 154, 154, 154, 154}},
      {480, 8, 0, {60, 60, 60, 60, 60, 60, 60, 60}},
      {20, 8, 20, {2, 3, 3, 3, 3, 2, 2, 2}},  // second frame of a 720-line pair
      {5, 8, 0, {0, 1, 1, 1, 1, 1, 0, 0}},
      {576, 1, 0, {576}},
  };
  for (const auto& c : cases) {
    uint32_t next = c.offset;
    for (uint32_t i = 0; i < c.workers; ++i) {
      const DVRange r = dv_split_evenly(c.total, c.workers, i, c.offset);
      EXPECT_EQ(r.first, next) << c.total << "/" << c.workers << " worker " << i;
      EXPECT_EQ(r.count(), c.counts[i]) << c.total << "/" << c.workers << " worker " << i;
      next = r.end;
    }
    EXPECT_EQ(next, c.offset + c.total);
  }
}

TEST(WorkerCount, SingleThreadFlagAndProcessorClamp) {
  EXPECT_EQ(dv_worker_count(kDVFlagSingleThread), 1u);
  const int32_t cpus = dv_get_cpu_count();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, 8);
  EXPECT_EQ(dv_worker_count(0), static_cast<uint32_t>(cpus));
  // A narrower affinity mask counts once the count is asked for again.
  {
    dvtest::CpuLimit limit(1);
    EXPECT_EQ(dv_worker_count(0), 1u);
  }
  EXPECT_EQ(dv_worker_count(0), static_cast<uint32_t>(cpus));
}

TEST(Event, WaitResults) {
  DVEvent event;
  ASSERT_TRUE(dv_event_init(&event, true, false));
  EXPECT_EQ(dv_event_wait(&event, 0), kDVWaitTimedOut);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dv_event_wait(&event, 30), kDVWaitTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  dv_event_set(&event);
  EXPECT_EQ(dv_event_wait(&event, 0), kDVWaitSignalled);
  EXPECT_EQ(dv_event_wait(&event, -1), kDVWaitSignalled);  // manual reset: stays set
  EXPECT_EQ(dv_event_wait(&event, 10), kDVWaitSignalled);
  dv_event_reset(&event);
  EXPECT_EQ(dv_event_wait(&event, 0), kDVWaitTimedOut);
  dv_event_destroy(&event);

  DVEvent automatic;
  ASSERT_TRUE(dv_event_init(&automatic, false, true));
  EXPECT_EQ(dv_event_wait(&automatic, 0), kDVWaitSignalled);  // a look changes nothing
  EXPECT_EQ(dv_event_wait(&automatic, -1), kDVWaitSignalled);
  EXPECT_EQ(dv_event_wait(&automatic, 0), kDVWaitTimedOut);  // the wait cleared it
  dv_event_destroy(&automatic);
}

TEST(Event, SetFromAnotherThreadWakesATimedWait) {
  DVEvent event;
  ASSERT_TRUE(dv_event_init(&event, true, false));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    dv_event_set(&event);
  });
  EXPECT_EQ(dv_event_wait(&event, 60000), kDVWaitSignalled);
  setter.join();
  dv_event_destroy(&event);
}

// A wait without limit first watches the flag for a while before it sleeps:
// a set early in that time, or long after it, ends the wait, the setter's
// earlier writes are visible (a plain variable, checked by ThreadSanitizer),
// and an auto-reset event is cleared by the wait.
TEST(Event, SetFromAnotherThreadEndsAWaitWithoutLimit) {
  for (const bool manual_reset : {true, false}) {
    for (const auto delay :
         {std::chrono::microseconds(0), std::chrono::microseconds(200), std::chrono::microseconds(20000)}) {
      SCOPED_TRACE(testing::Message()
                   << "manual reset " << manual_reset << ", set after " << delay.count() << " us");
      DVEvent event;
      ASSERT_TRUE(dv_event_init(&event, manual_reset, false));
      uint32_t written_before_set = 0;
      std::thread setter([&] {
        std::this_thread::sleep_for(delay);
        written_before_set = 1234;
        dv_event_set(&event);
      });
      EXPECT_EQ(dv_event_wait(&event, -1), kDVWaitSignalled);
      EXPECT_EQ(written_before_set, 1234u);
      setter.join();
      EXPECT_EQ(dv_event_wait(&event, 0), manual_reset ? kDVWaitSignalled : kDVWaitTimedOut);
      dv_event_destroy(&event);
    }
  }
}

// A worker of the tests: each frame it fills its own slice of a shared array
// in the first phase and, in the second, checks every slice of the frame.
struct Frame {
  uint32_t workers = 0;
  uint32_t stamp = 0;
  std::vector<uint32_t> slices;  // one per worker
  std::atomic<uint32_t> barrier_breaches{0};
  std::atomic<uint32_t> second_phases{0};
};

std::atomic<uint32_t> threads_exited{0};

struct ExitCounter {
  bool armed = false;
  ~ExitCounter() {
    if (armed) ++threads_exited;
  }
};
thread_local ExitCounter exit_counter;

struct TestWorker : DVWorkerControl {
  Frame* frame = nullptr;
  uint32_t index = 0;
  pthread_t ran_on{};
};

void first_phase(DVWorkerControl* control) {
  auto* w = static_cast<TestWorker*>(control);
  if (w->index != 0) exit_counter.armed = true;
  w->ran_on = pthread_self();
  w->frame->slices[w->index] = w->frame->stamp + w->index;
}

void second_phase(DVWorkerControl* control) {
  auto* w = static_cast<TestWorker*>(control);
  for (uint32_t i = 0; i < w->frame->workers; ++i) {
    if (w->frame->slices[i] != w->frame->stamp + i) ++w->frame->barrier_breaches;
  }
  ++w->frame->second_phases;
}

// Without a second phase the frame has no barrier; every first phase still
// ends before the frame returns.
template <class Worker>
void run(Worker* pool, uint32_t workers, uint32_t stamp, bool persistent, bool with_second_phase = true) {
  Frame frame;
  frame.workers = workers;
  frame.stamp = stamp;
  frame.slices.assign(workers, 0);
  for (uint32_t i = 0; i < workers; ++i) {
    pool[i].frame = &frame;
    pool[i].index = i;
    pool[i].persistent = persistent;
    pool[i].worker_count = workers;
    pool[i].first_phase = first_phase;
    pool[i].second_phase = with_second_phase ? second_phase : nullptr;
  }
  dv_run_pool_frame(pool, workers);
  EXPECT_EQ(frame.barrier_breaches.load(), 0u);
  EXPECT_EQ(frame.second_phases.load(), with_second_phase ? workers : 0u);
  for (uint32_t i = 0; i < workers; ++i) EXPECT_EQ(frame.slices[i], stamp + i) << "worker " << i;
}

TEST(WorkerPool, PersistentWorkersParkBetweenFramesAndAreReused) {
  TestWorker pool[kDVMaxWorkers];
  run(pool, 8, 100, true);
  pthread_t first_threads[kDVMaxWorkers];
  for (uint32_t i = 0; i < 8; ++i) first_threads[i] = i == 0 ? pool[0].ran_on : pool[i].thread;
  EXPECT_TRUE(pthread_equal(pool[0].ran_on, pthread_self()));

  run(pool, 8, 200, true);
  for (uint32_t i = 1; i < 8; ++i) {
    EXPECT_TRUE(pool[i].thread_started);
    EXPECT_TRUE(pthread_equal(pool[i].thread, first_threads[i])) << "worker " << i;
    // On a loaded machine a queued thread's share may run on the caller.
    EXPECT_TRUE(pthread_equal(pool[i].ran_on, first_threads[i]) || pthread_equal(pool[i].ran_on, pthread_self()))
        << "worker " << i;
  }
  // Fewer workers: the others stay parked.
  run(pool, 3, 300, true);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_TRUE(pool[i].thread_started) << i;
  for (uint32_t i = 1; i < 8; ++i) dv_stop_worker(&pool[i]);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_FALSE(pool[i].thread_started) << i;
}

TEST(WorkerPool, FramesWithoutSecondPhaseMixWithTwoPhaseFrames) {
  TestWorker pool[kDVMaxWorkers];
  for (uint32_t n = 0; n < 20; ++n) run(pool, 2 + n % 7, 1000 * n, true, n % 3 != 0);
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) dv_stop_worker(&pool[i]);
  TestWorker per_call[kDVMaxWorkers];
  run(per_call, 6, 5, false, false);
  for (uint32_t i = 1; i < 6; ++i) EXPECT_FALSE(per_call[i].thread_started) << i;
}

TEST(WorkerPool, PerCallWorkersAreJoinedBeforeReturning) {
  TestWorker pool[kDVMaxWorkers];
  const uint32_t exited_before = threads_exited;
  run(pool, 5, 7, false);
  EXPECT_EQ(threads_exited - exited_before, 4u);
  for (uint32_t i = 1; i < 5; ++i) EXPECT_FALSE(pool[i].thread_started) << i;
}

TEST(WorkerPool, OneWorkerRunsOnTheCaller) {
  TestWorker pool[kDVMaxWorkers];
  run(pool, dv_worker_count(kDVFlagSingleThread), 1, true);
  EXPECT_TRUE(pthread_equal(pool[0].ran_on, pthread_self()));
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) EXPECT_FALSE(pool[i].thread_started);
}

// Phases for a handle's own decoder records: each worker marks its record.
void mark_record(DVWorkerControl* control) {
  auto* w = static_cast<DVDecoderWorker*>(control);
  if (w->first_segment != 0) exit_counter.armed = true;
  w->damaged_macroblocks = w->first_segment + 1;
}
void no_second_phase(DVWorkerControl*) {}

TEST(WorkerPool, DVDoneStopsTheHandlesThreads) {
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  const uint32_t exited_before = threads_exited;
  for (int frame = 0; frame < 2; ++frame) {
    DVHandleLock lock(handle);
    for (uint32_t i = 0; i < 6; ++i) {
      DVDecoderWorker& w = handle->decoder_pool[i];
      w.persistent = true;
      w.first_segment = i;
      w.damaged_macroblocks = 0;
      w.first_phase = mark_record;
      w.second_phase = no_second_phase;
    }
    dv_run_pool_frame(handle->decoder_pool, 6);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(handle->decoder_pool[i].damaged_macroblocks, i + 1);
  }
  for (uint32_t i = 1; i < 6; ++i) EXPECT_TRUE(handle->decoder_pool[i].thread_started);
  EXPECT_EQ(threads_exited, exited_before);  // parked, not ended
  DVDone(handle);
  EXPECT_EQ(threads_exited - exited_before, 5u);
}

#ifndef SELVIT_SANITIZED
// Runs a frame with no address space left for thread stacks, so that every
// thread creation fails; 0 when all shares still ran, on the caller.
int frame_without_room_for_threads() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = (pages + 256) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
  TestWorker pool[kDVMaxWorkers];
  Frame frame;
  frame.workers = 4;
  frame.slices.assign(4, 0);
  for (uint32_t i = 0; i < 4; ++i) {
    pool[i].frame = &frame;
    pool[i].index = i;
    pool[i].persistent = true;
    pool[i].first_phase = first_phase;
    pool[i].second_phase = second_phase;
  }
  dv_run_pool_frame(pool, 4);
  bool all_on_caller = true;
  for (uint32_t i = 0; i < 4; ++i) all_on_caller &= pthread_equal(pool[i].ran_on, pthread_self()) != 0;
  const bool done = frame.second_phases == 4 && frame.barrier_breaches == 0 && all_on_caller &&
                    !pool[1].thread_started;
  return done ? 0 : 1;
}
#endif

TEST(WorkerPool, ShareRunsOnTheCallerWhenNoThreadCanStart) {
#ifdef SELVIT_SANITIZED
  GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
  // A fresh process, so no thread stack of an earlier test is cached for reuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(frame_without_room_for_threads()), ::testing::ExitedWithCode(0), "");
#endif
}

// Many frames on persistent and per-call pools from several caller threads at
// once, with worker counts changing from frame to frame, some callers
// sharing one handle under its lock.
TEST(WorkerPool, Stress) {
  DVHandle* shared = DVNew();
  ASSERT_NE(shared, nullptr);
  TestWorker shared_pool[kDVMaxWorkers];
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      TestWorker own_pool[kDVMaxWorkers];
      for (uint32_t n = 0; n < 40; ++n) {
        const uint32_t workers = 1 + (n * 3 + t) % kDVMaxWorkers;
        run(own_pool, workers, n * 16, true, n % 4 != 1);
        if (n % 5 == 0) {
          TestWorker per_call[kDVMaxWorkers];
          run(per_call, workers, n, false);
        }
        if (n % 3 == 0) {
          DVHandleLock lock(shared);
          run(shared_pool, workers, n * 32 + t, true);
        }
      }
      for (uint32_t i = 1; i < kDVMaxWorkers; ++i) dv_stop_worker(&own_pool[i]);
    });
  }
  for (auto& caller : callers) caller.join();
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) dv_stop_worker(&shared_pool[i]);
  DVDone(shared);
}

}  // namespace
