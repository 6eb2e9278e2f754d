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

// ---- Shares found on one processor -----------------------------------------

// Keeps the calling thread on the processor it runs on, for a scope.
class StayOnThisProcessor {
 public:
  StayOnThisProcessor() : processor_(sched_getcpu()) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor_, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~StayOnThisProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  StayOnThisProcessor(const StayOnThisProcessor&) = delete;
  StayOnThisProcessor& operator=(const StayOnThisProcessor&) = delete;
  int processor() const { return processor_; }

 private:
  int processor_;
  cpu_set_t saved_;
};

// Four records of one frame: 0 and 3 run on the caller, 1 and 2 on threads.
struct NotedFrame {
  DVWorkerControl records[4];
  DVWorkerControl* list[4];
  NotedFrame() {
    for (uint32_t i = 0; i < 4; ++i) {
      list[i] = &records[i];
      records[i].frame_workers = list;
      records[i].frame_count = 4;
    }
    records[3].on_caller = true;
  }
};

// The records of one frame whose shares ran on the given processors
// (kDVNoProcessor: not started), every thread allowed the same processors.
struct MovingFrame {
  std::vector<DVWorkerControl> records;
  std::vector<DVWorkerControl*> list;
  MovingFrame(const std::vector<int>& ran_on, const cpu_set_t& allowed) : records(ran_on.size()) {
    for (DVWorkerControl& r : records) list.push_back(&r);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].frame_workers = list.data();
      records[i].frame_count = uint32_t(records.size());
      records[i].processors_allowed = allowed;
      records[i].processor = ran_on[i];
    }
  }
};

TEST(SharedProcessor, TheShareWithAThreadOfItsOwnIsAskedToMoveOff) {
  StayOnThisProcessor here;
  const int elsewhere = here.processor() + 1;
  struct Case {
    const char* what;
    uint32_t noting;  // the share that starts now, on this processor
    int processors[4];
    std::vector<bool> moves;
  };
  const Case cases[] = {
      {"a thread after the caller", 1, {here.processor(), elsewhere, -1, -1}, {false, true, false, false}},
      {"a thread after a thread", 2, {-1, here.processor(), -1, -1}, {false, false, true, false}},
      {"the caller after a thread", 0, {-1, -1, here.processor(), -1}, {false, false, true, false}},
      {"the caller after its own other share", 0, {-1, -1, -1, here.processor()}, {false, false, false, false}},
      {"a thread alone on its processor", 1, {elsewhere, -1, elsewhere + 1, -1}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    NotedFrame frame;
    for (uint32_t i = 0; i < 4; ++i) frame.records[i].processor = c.processors[i];
    dv_note_share_processor(&frame.records[c.noting], c.noting == 1 || c.noting == 2);
    EXPECT_EQ(frame.records[c.noting].processor.load(), here.processor()) << c.what;
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(frame.records[i].move_off.load(), c.moves[i]) << c.what << ", share " << i;
  }
}

// It stays there (pinned): given back every processor, it was packed beside
// another share again by the host, frame after frame.
TEST(SharedProcessor, AMovedThreadGoesWhereNoShareRanAndStaysThere) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  // Every allowed processor but the last is taken by some share of the frame.
  int free_processor = -1;
  std::vector<int> taken;
  for (int p = 0; p < CPU_SETSIZE; ++p) {
    if (!CPU_ISSET(p, &allowed)) continue;
    if (free_processor >= 0) taken.push_back(free_processor);
    free_processor = p;
  }
  std::vector<int> ran_on = taken;
  ran_on.push_back(kDVNoProcessor);
  MovingFrame frame(ran_on, allowed);
  std::thread mover([&] {
    dv_move_to_free_processor(&frame.records.back());
    EXPECT_EQ(sched_getcpu(), free_processor);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
    EXPECT_EQ(CPU_COUNT(&after), 1);
    EXPECT_TRUE(CPU_ISSET(free_processor, &after));
  });
  mover.join();
}

// Two workers moving off after one frame take a free processor each, and no
// processor found busy.
TEST(SharedProcessor, MovedThreadsTakeDifferentProcessorsAndNoneFoundBusy) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "needs three processors";
  std::vector<int> processors;
  for (int p = 0; p < CPU_SETSIZE; ++p) {
    if (CPU_ISSET(p, &allowed)) processors.push_back(p);
  }
  // Shares ran on every processor but the last two.
  std::vector<int> ran_on;
  for (size_t i = 0; i < processors.size(); ++i) {
    ran_on.push_back(i + 2 < processors.size() ? processors[i] : processors[0]);
  }
  MovingFrame frame(ran_on, allowed);
  std::vector<DVWorkerControl>& records = frame.records;
  int landed[2] = {-1, -1};
  for (int mover = 0; mover < 2; ++mover) {
    std::thread thread([&] {
      dv_move_to_free_processor(&records[records.size() - 1 - mover]);
      landed[mover] = sched_getcpu();
    });
    thread.join();
  }
  const int free_a = processors[processors.size() - 2], free_b = processors.back();
  EXPECT_TRUE((landed[0] == free_a && landed[1] == free_b) || (landed[0] == free_b && landed[1] == free_a))
      << landed[0] << " " << landed[1];
  // A processor where a kept thread was found queued behind another program
  // is left out: the mover of the next frame takes the other free one.
  if (free_a >= 64) return;
  records[0].processors_taken = 0;
  records[0].processors_found_busy = uint64_t{1} << free_a;
  std::thread thread([&] {
    dv_move_to_free_processor(&records.back());
    EXPECT_EQ(sched_getcpu(), free_b);
    EXPECT_EQ(records.back().kept_on.load(), free_b);
  });
  thread.join();
}

// Workers that note the processor their share ran on; one can be told to end
// its share on a given processor, free to run anywhere afterwards.
struct PlacedWorker : DVWorkerControl {
  int ran_on_processor = -1;
  int end_on_processor = -1;
  pthread_t ran_on{};
};

void note_placement(DVWorkerControl* control) {
  auto* w = static_cast<PlacedWorker*>(control);
  w->ran_on_processor = sched_getcpu();
  w->ran_on = pthread_self();
  if (w->end_on_processor < 0) return;
  cpu_set_t allowed, one;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  CPU_ZERO(&one);
  CPU_SET(w->end_on_processor, &one);
  sched_setaffinity(0, sizeof(one), &one);
  sched_setaffinity(0, sizeof(allowed), &allowed);
  w->end_on_processor = -1;
}

// A worker thread left on the caller's processor (the two shares then run one
// after the other) is moved off it. A busy machine may place it back at any
// time, so the test asks only that it runs some later frame elsewhere; left
// alone on a quiet machine, it stays beside the caller frame after frame.
// Frames whose share ran on the caller, or whose thread was found queued
// and moved to the caller's processor, do not count.
TEST(SharedProcessor, AWorkerOnTheCallersProcessorRunsLaterFramesElsewhere) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  PlacedWorker pool[2];
  for (PlacedWorker& w : pool) {
    w.persistent = true;
    w.worker_count = 2;
    w.first_phase = note_placement;
  }
  dv_run_pool_frame(pool, 2);  // worker 1's thread starts with every processor allowed
  int frames_elsewhere = 0, frames_on_thread = 0;
  {
    StayOnThisProcessor here;
    pool[1].end_on_processor = here.processor();
    dv_run_pool_frame(pool, 2);  // worker 1 ends this frame on the caller's processor
    for (int frame = 0; frames_on_thread < 8 && frame < 2000; ++frame) {
      dv_run_pool_frame(pool, 2);
      const bool moved_to_caller = pool[1].frames_on_caller > 0;
      if (pthread_equal(pool[1].ran_on, pthread_self()) || moved_to_caller) continue;
      ++frames_on_thread;
      if (pool[1].ran_on_processor != here.processor()) ++frames_elsewhere;
    }
  }
  if (frames_on_thread < 8) {
    dv_stop_worker(&pool[1]);
    GTEST_SKIP() << "the machine is too busy: the worker's thread was found queued frame after frame";
  }
  EXPECT_GT(frames_elsewhere, 0);
  dv_stop_worker(&pool[1]);
}

// ---- A worker thread queued behind another program's ----------------------

// Another program's thread: spins on one processor until the scope ends.
class ProcessorHog {
 public:
  explicit ProcessorHog(int processor)
      : thread_([this, processor] {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(processor, &one);
          sched_setaffinity(0, sizeof(one), &one);
          while (!stop_.load(std::memory_order_relaxed)) {
          }
        }) {}
  ~ProcessorHog() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Worker 1's thread, held on the hog's processor, works until it runs
// somewhere else (two seconds at most): only worker 0 can move it there.
// Every share notes the thread it ran on.
struct QueuedWorker : DVWorkerControl {
  int queued_on = -1;  // none: the share only notes its thread
  int ended_on = -1;
  pthread_t ran_on{};
};

void queued_share(DVWorkerControl* control) {
  auto* w = static_cast<QueuedWorker*>(control);
  w->ran_on = pthread_self();
  if (w->queued_on < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sched_getcpu() == w->queued_on && std::chrono::steady_clock::now() < until) {
  }
  w->ended_on = sched_getcpu();
  w->queued_on = -1;
}

void nothing_more(DVWorkerControl*) {}

// Worker 0 finds the thread not running while it waits, at the barrier or
// at the frame's end, moves it to its own processor and sleeps there; after
// the frame the thread may run on every processor it started with, and the
// processor it was kept on counts as busy. The share then runs on the caller
// for a frame, for two after a second rescue in a row, and on its thread
// again after.
TEST(QueuedThread, IsMovedToTheWaitingCallersProcessorThenLeftOutForSomeFrames) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  for (const bool barrier : {true, false}) {
    const char* where = barrier ? "at the barrier" : "at the frame's end";
    QueuedWorker pool[2];
    for (QueuedWorker& w : pool) {
      w.persistent = true;
      w.worker_count = 2;
      w.first_phase = queued_share;
      w.second_phase = barrier ? nothing_more : nullptr;
    }
    dv_run_pool_frame(pool, 2);  // starts worker 1's thread, free to run anywhere
    // A thread slow to start (under a sanitizer) may have looked queued.
    pool[1].frames_on_caller = 0;
    pool[1].rescue_backoff = 1;
    StayOnThisProcessor here;
    int hogged = 0;
    while (!CPU_ISSET(hogged, &allowed) || hogged == here.processor()) ++hogged;
    // A frame with worker 1's thread queued on the hog's processor.
    const auto queued_frame = [&] {
      pool[1].queued_on = hogged;
      pool[1].kept_on = hogged;  // as after moving off there
      pool[0].processors_found_busy = 0;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(hogged, &one);
      ASSERT_EQ(pthread_setaffinity_np(pool[1].thread, sizeof(one), &one), 0);
      {
        ProcessorHog hog(hogged);
        dv_run_pool_frame(pool, 2);
      }
      EXPECT_EQ(pool[1].ended_on, here.processor()) << where;
      cpu_set_t after;
      ASSERT_EQ(pthread_getaffinity_np(pool[1].thread, sizeof(after), &after), 0);
      EXPECT_TRUE(CPU_EQUAL(&after, &allowed)) << where;
      EXPECT_EQ(pool[1].kept_on.load(), kDVNoProcessor) << where;
      if (hogged < 64) {
        EXPECT_EQ(pool[0].processors_found_busy.load(), uint64_t{1} << hogged) << where;
      }
    };
    const auto on_caller = [&] {
      dv_run_pool_frame(pool, 2);
      return pthread_equal(pool[1].ran_on, pthread_self()) != 0;
    };
    queued_frame();
    EXPECT_TRUE(on_caller()) << where;
    queued_frame();  // the second in a row
    EXPECT_TRUE(on_caller()) << where;
    EXPECT_TRUE(on_caller()) << where;
    EXPECT_FALSE(on_caller()) << where;
    dv_stop_worker(&pool[1]);
  }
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
