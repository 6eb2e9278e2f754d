#include "dv/core/threads.h"

#include <emmintrin.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "korvan/korvan.h"

// ---- Mutex -----------------------------------------------------------------

int dv_mutex_init(DVMutex* m) {
  const int result = pthread_mutexattr_init(&m->attributes);
  if (result != 0) return result;
  return pthread_mutex_init(&m->mutex, &m->attributes);
}

int dv_mutex_destroy(DVMutex* m) {
  const int result = pthread_mutex_destroy(&m->mutex);
  pthread_mutexattr_destroy(&m->attributes);
  return result;
}

int dv_mutex_lock(DVMutex* m) { return pthread_mutex_lock(&m->mutex); }
int dv_mutex_unlock(DVMutex* m) { return pthread_mutex_unlock(&m->mutex); }

// ---- Events ----------------------------------------------------------------

namespace {

using Flag = std::atomic_ref<uint32_t>;

long futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// Sleeps while the flag reads 0, at most `timeout` (relative; null: no limit).
void futex_wait(DVEvent* event, const timespec* timeout) {
  futex(&event->signalled, FUTEX_WAIT_PRIVATE, 0, timeout);
}

// The wait's own part of a signal: a manual-reset event stays set, an
// auto-reset one is taken by exactly one waiter.
bool take_signal(DVEvent* event) {
  Flag flag(event->signalled);
  if (event->manual_reset) return flag.load(std::memory_order_acquire) != 0;
  uint32_t expected = 1;
  return flag.compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

// How long a wait without limit watches the flag before it sleeps. The
// workers of a frame meet within microseconds of each other when the machine
// is free, and waking a sleeping thread costs tens of microseconds (more in a
// virtual machine); a worker done early waits up to a frame's time (an
// 8-thread SD encode: about 0.3 ms) for the next one. While it watches, the
// waiter yields its processor between short runs of pauses: on a busy
// machine a waiter that only paused (or only looked) would hold a processor
// that the workers it waits for are queued for, and in a virtual machine
// long runs of pauses make the host take the processor away.
constexpr std::chrono::microseconds kSpinBeforeSleep{1000};
constexpr int kPausesBeforeYield = 16;

bool looks_signalled(DVEvent* event) { return Flag(event->signalled).load(std::memory_order_relaxed) != 0; }

// Watches the event until it looks signalled or the spin time is spent.
void spin_until_signalled(DVEvent* event) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + kSpinBeforeSleep;
  while (!looks_signalled(event)) {
    for (int i = 0; i < kPausesBeforeYield; ++i) {
      if (looks_signalled(event)) return;
      _mm_pause();
    }
    sched_yield();
    if (Clock::now() >= until) return;
  }
}

timespec as_timespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

// Sleeps until the event is signalled or, with a deadline, until it passes.
// The sleeper count and the flag are read and written in one total order
// (sequentially consistent), so a setter either sees the sleeper and wakes it
// or the sleeper sees the flag before it sleeps.
template <class Deadline>
void sleep_until_signalled(DVEvent* event, const Deadline* deadline) {
  Flag sleepers(event->sleepers);
  Flag flag(event->signalled);
  sleepers.fetch_add(1);
  while (flag.load() == 0) {
    if (!deadline) {
      futex_wait(event, nullptr);
      continue;
    }
    const auto left = *deadline - Deadline::clock::now();
    if (left <= Deadline::duration::zero()) break;
    const timespec timeout = as_timespec(left);
    futex_wait(event, &timeout);
  }
  sleepers.fetch_sub(1);
}

}  // namespace

void dv_event_init(DVEvent* event, bool manual_reset, bool initially_signalled) {
  event->manual_reset = manual_reset ? 1 : 0;
  event->signalled = initially_signalled ? 1 : 0;
  event->sleepers = 0;
}

void dv_event_set(DVEvent* event) {
  Flag(event->signalled).store(1);
  if (Flag(event->sleepers).load() != 0) futex(&event->signalled, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
}

void dv_event_reset(DVEvent* event) { Flag(event->signalled).store(0, std::memory_order_release); }

uint32_t dv_event_wait(DVEvent* event, int32_t milliseconds) {
  // A look (0 ms) changes nothing.
  if (milliseconds == 0) {
    return Flag(event->signalled).load(std::memory_order_acquire) != 0 ? kDVWaitSignalled : kDVWaitTimedOut;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  if (milliseconds < 0) spin_until_signalled(event);
  for (;;) {
    if (take_signal(event)) return kDVWaitSignalled;
    // An auto-reset event taken by another waiter first: wait again.
    if (milliseconds > 0 && Clock::now() >= deadline) return kDVWaitTimedOut;
    sleep_until_signalled(event, milliseconds < 0 ? nullptr : &deadline);
  }
}

// ---- Threads ---------------------------------------------------------------

namespace {

int32_t query_cpu_count() {
  long count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
  if (count < 1) count = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int32_t>(std::clamp(count, 1L, static_cast<long>(kDVMaxWorkers)));
}

}  // namespace

namespace {

// Asked once (then again only on request): the query is a system call, and
// every frame asks. 0 until first asked.
std::atomic<int32_t> cpu_count{0};

}  // namespace

int32_t dv_get_cpu_count() {
  int32_t count = cpu_count.load(std::memory_order_relaxed);
  if (count == 0) {
    count = query_cpu_count();
    cpu_count.store(count, std::memory_order_relaxed);
  }
  return count;
}

int32_t dv_refresh_cpu_count() {
  const int32_t count = query_cpu_count();
  cpu_count.store(count, std::memory_order_relaxed);
  return count;
}

int dv_thread_create(pthread_t* thread, void* (*start)(void*), void* argument) {
  return pthread_create(thread, nullptr, start, argument);
}

int dv_thread_join(pthread_t thread) { return pthread_join(thread, nullptr); }

// ---- Splitting -------------------------------------------------------------

uint32_t dv_worker_count(uint32_t flags) {
  if (flags & kDVFlagSingleThread) return 1;
  return static_cast<uint32_t>(dv_get_cpu_count());
}

DVRange dv_split_segments(uint32_t segments, uint32_t workers, uint32_t worker) {
  const uint32_t per = segments / workers;
  const uint32_t first = worker * per;
  return {first, worker + 1 == workers ? segments : first + per};
}

DVRange dv_split_evenly(uint32_t total, uint32_t workers, uint32_t worker, uint32_t offset) {
  const uint32_t base = total / workers;
  const uint32_t extra = total % workers;
  // Workers 1..extra get one more each; worker 0 never does.
  const uint32_t extras_before = worker == 0 ? 0 : std::min(worker - 1, extra);
  const uint32_t first = offset + worker * base + extras_before;
  const uint32_t count = base + ((worker >= 1 && worker <= extra) ? 1 : 0);
  return {first, first + count};
}

// ---- Frame protocol --------------------------------------------------------

namespace {

// One frame's work as a worker thread does it.
void run_worker_frame(DVWorkerControl* worker) {
  worker->first_phase(worker);
  if (!worker->second_phase) return;
  dv_event_set(&worker->first_phase_done);
  dv_event_wait(&worker->second_phase_go, -1);
  dv_event_reset(&worker->second_phase_go);
  worker->second_phase(worker);
}

void* worker_main(void* argument) {
  auto* worker = static_cast<DVWorkerControl*>(argument);
  if (!worker->persistent) {
    run_worker_frame(worker);
    return nullptr;
  }
  for (;;) {
    if (!worker->quit) run_worker_frame(worker);
    dv_event_set(&worker->frame_done);
    dv_event_wait(&worker->next_frame, -1);
    dv_event_reset(&worker->next_frame);
    if (worker->quit) break;
  }
  dv_event_set(&worker->thread_exited);
  return nullptr;
}

// Clears the worker's events before its thread starts.
void clear_events(DVWorkerControl* worker) {
  for (DVEvent* event : {&worker->first_phase_done, &worker->second_phase_go, &worker->frame_done,
                         &worker->next_frame, &worker->thread_exited}) {
    dv_event_init(event, true, false);
  }
}

// Hands the frame to a worker's thread, starting it when needed; false when
// no thread could take it, so the caller works the share itself.
bool start_worker(DVWorkerControl* worker) {
  if (worker->persistent && worker->thread_started) {
    dv_event_set(&worker->next_frame);
    return true;
  }
  clear_events(worker);
  worker->quit = false;
  worker->thread_started = true;
  if (dv_thread_create(&worker->thread, worker_main, worker) != 0) {
    worker->thread_started = false;
    return false;
  }
  return true;
}

void finish_worker(DVWorkerControl* worker) {
  if (worker->persistent) {
    dv_event_wait(&worker->frame_done, -1);
    dv_event_reset(&worker->frame_done);
    return;
  }
  dv_thread_join(worker->thread);
  worker->thread_started = false;
}

}  // namespace

namespace {

// Barrier, then every second phase: no worker starts its second phase before
// every first phase ended.
void run_second_phases(DVWorkerControl* const* workers, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) {
    if (workers[i]->on_caller) continue;
    dv_event_wait(&workers[i]->first_phase_done, -1);
    dv_event_reset(&workers[i]->first_phase_done);
  }
  for (uint32_t i = 1; i < count; ++i) {
    if (!workers[i]->on_caller) dv_event_set(&workers[i]->second_phase_go);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (i == 0 || workers[i]->on_caller) workers[i]->second_phase(workers[i]);
  }
}

}  // namespace

void dv_run_frame(DVWorkerControl* const* workers, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) workers[i]->on_caller = !start_worker(workers[i]);

  for (uint32_t i = 0; i < count; ++i) {
    if (i == 0 || workers[i]->on_caller) workers[i]->first_phase(workers[i]);
  }
  if (workers[0]->second_phase) run_second_phases(workers, count);
  for (uint32_t i = 1; i < count; ++i) {
    if (!workers[i]->on_caller) finish_worker(workers[i]);
  }
}

void dv_stop_worker(DVWorkerControl* worker) {
  if (!worker->thread_started) return;
  worker->quit = true;
  dv_event_set(&worker->next_frame);
  dv_event_wait(&worker->thread_exited, -1);
  dv_thread_join(worker->thread);
  worker->thread_started = false;
}
