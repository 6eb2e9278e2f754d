#include "dv/core/threads.h"

#include <emmintrin.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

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

bool dv_event_init(DVEvent* event, bool manual_reset, bool initially_signalled) {
  event->manual_reset = manual_reset ? 1 : 0;
  event->signalled.store(initially_signalled ? 1 : 0, std::memory_order_relaxed);
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) return false;
  // Deadlines run on the monotonic clock, so a change of the wall clock
  // neither cuts a wait short nor stretches it.
  pthread_condattr_t attributes;
  bool ok = pthread_condattr_init(&attributes) == 0;
  if (ok) {
    ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
         pthread_cond_init(&event->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
  }
  if (!ok) pthread_mutex_destroy(&event->mutex);
  return ok;
}

// The flag is stored with release order (and read with acquire order by the
// waits' fast path), so a waiter that sees it set also sees everything the
// setter wrote before.
void dv_event_set(DVEvent* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled.store(1, std::memory_order_release);
  pthread_cond_broadcast(&event->condition);
  pthread_mutex_unlock(&event->mutex);
}

// Clearing wakes nobody, so it needs no mutex: a waiter that saw the flag set
// a moment before has its answer, and one about to sleep checks the flag under
// the mutex. Without the mutex, the worker just released by a set does not
// queue behind the setter, which may still hold it.
void dv_event_reset(DVEvent* event) { event->signalled.store(0, std::memory_order_release); }

namespace {

timespec deadline_after(int32_t milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr long kNanosPerSecond = 1000000000L;
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= kNanosPerSecond) {
    now.tv_sec += 1;
    now.tv_nsec -= kNanosPerSecond;
  }
  return now;
}

// How long a wait without limit watches the flag before it sleeps. The
// workers of a frame meet within microseconds of each other when the machine
// is free, and waking a sleeping thread costs tens of microseconds; a worker
// done early waits up to a frame's time (an 8-thread SD encode: about
// 0.3 ms) for the next one, and sleeping through that gap halved 8-thread
// encoding. While it
// watches, the waiter yields its processor between short runs of pauses:
// on a busy machine a waiter that only paused would hold a processor that
// the workers it waits for are queued for.
constexpr std::chrono::microseconds kSpinBeforeSleep{1000};
constexpr int kPausesBeforeYield = 16;
// A yield is a system call of about a microsecond, and a waiter inside one
// answers that much later. One that came straight back found nobody else
// wanting the processor, so the watch pauses longer (some microseconds)
// before it yields again; one that took longer gave the processor away, and
// the watch goes back to yielding often.
constexpr int kPausesWhenAlone = 256;
constexpr std::chrono::microseconds kQuickYield{5};

bool looks_signalled(const DVEvent* event) { return event->signalled.load(std::memory_order_acquire) != 0; }

using Clock = std::chrono::steady_clock;

// Watches the event until it looks signalled (true) or `until` has passed.
bool watch_until(const DVEvent* event, Clock::time_point until) {
  int pauses = kPausesBeforeYield;
  while (!looks_signalled(event)) {
    for (int i = 0; i < pauses; ++i) {
      if (looks_signalled(event)) return true;
      _mm_pause();
    }
    const Clock::time_point yielded = Clock::now();
    sched_yield();
    const Clock::time_point now = Clock::now();
    if (now >= until) return looks_signalled(event);
    pauses = now - yielded < kQuickYield ? kPausesWhenAlone : kPausesBeforeYield;
  }
  return true;
}

}  // namespace

uint32_t dv_event_wait(DVEvent* event, int32_t milliseconds) {
  if (milliseconds < 0) {
    watch_until(event, Clock::now() + kSpinBeforeSleep);
    dv_event_sleep(event);
    return kDVWaitSignalled;
  }
  if (event->manual_reset && looks_signalled(event)) return kDVWaitSignalled;
  pthread_mutex_lock(&event->mutex);
  if (milliseconds > 0) {
    const timespec deadline = deadline_after(milliseconds);
    // Loop over spurious wake-ups until signalled or past the deadline.
    while (event->signalled.load(std::memory_order_relaxed) == 0) {
      if (pthread_cond_timedwait(&event->condition, &event->mutex, &deadline) == ETIMEDOUT) break;
    }
  }
  const bool signalled = event->signalled.load(std::memory_order_relaxed) != 0;
  // A look (0 ms) changes nothing.
  if (signalled && milliseconds != 0 && !event->manual_reset) {
    event->signalled.store(0, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&event->mutex);
  return signalled ? kDVWaitSignalled : kDVWaitTimedOut;
}

void dv_event_sleep(DVEvent* event) {
  // A manual-reset event seen set stays set for this wait: no need to take
  // the mutex, which the setter may still hold. An auto-reset one is
  // cleared under it, so that one set releases one waiter.
  if (event->manual_reset && looks_signalled(event)) return;
  pthread_mutex_lock(&event->mutex);
  while (event->signalled.load(std::memory_order_relaxed) == 0) pthread_cond_wait(&event->condition, &event->mutex);
  if (!event->manual_reset) event->signalled.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&event->mutex);
}

void dv_event_destroy(DVEvent* event) {
  pthread_cond_destroy(&event->condition);
  pthread_mutex_destroy(&event->mutex);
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

// A parked worker waits for its handle's next frame. While the host calls
// back to back, the next frame comes within the watch and the worker watches
// for it as within a frame; a host calling at the stream's rate (a frame
// every 40 ms) would pay for that watch after every frame on every worker,
// so a worker whose last wait outlasted the watch sleeps at once. Its next
// short wait brings the watch back.
void wait_for_next_frame(DVWorkerControl* worker) {
  const Clock::time_point start = Clock::now();
  if (worker->frames_back_to_back) watch_until(&worker->next_frame, start + kSpinBeforeSleep);
  dv_event_sleep(&worker->next_frame);
  worker->frames_back_to_back = Clock::now() - start < kSpinBeforeSleep;
}

// Within a frame the shares are of about equal work, so a wait for the
// others watches for at most twice as long as the waiter's own share took;
// one still waiting then is for a thread that the host has not run (on a busy
// machine, for milliseconds), and watching would only take a processor from
// it.
void wait_within_frame(DVEvent* event, Clock::duration own_share) {
  watch_until(event, Clock::now() + std::min<Clock::duration>(2 * own_share, kSpinBeforeSleep));
  dv_event_sleep(event);
}

// Runs a phase of a share; returns how long it took.
Clock::duration timed_phase(DVWorkerPhase phase, DVWorkerControl* worker) {
  const Clock::time_point start = Clock::now();
  phase(worker);
  return Clock::now() - start;
}

// One frame's work as a worker thread does it.
void run_worker_frame(DVWorkerControl* worker) {
  if (!worker->second_phase) {
    worker->first_phase(worker);
    return;
  }
  const Clock::duration share = timed_phase(worker->first_phase, worker);
  dv_event_set(&worker->first_phase_done);
  wait_within_frame(&worker->second_phase_go, share);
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
    wait_for_next_frame(worker);
    dv_event_reset(&worker->next_frame);
    if (worker->quit) break;
  }
  dv_event_set(&worker->thread_exited);
  return nullptr;
}

// The events a worker thread needs: the barrier pair always, the parking
// trio only when it belongs to a handle.
bool create_events(DVWorkerControl* worker) {
  DVEvent* events[] = {&worker->first_phase_done, &worker->second_phase_go, &worker->frame_done,
                       &worker->next_frame, &worker->thread_exited};
  const size_t needed = worker->persistent ? 5 : 2;
  for (size_t i = 0; i < needed; ++i) {
    if (!dv_event_init(events[i], true, false)) {
      while (i > 0) dv_event_destroy(events[--i]);
      return false;
    }
  }
  return true;
}

void destroy_events(DVWorkerControl* worker) {
  dv_event_destroy(&worker->first_phase_done);
  dv_event_destroy(&worker->second_phase_go);
  if (!worker->persistent) return;
  dv_event_destroy(&worker->frame_done);
  dv_event_destroy(&worker->next_frame);
  dv_event_destroy(&worker->thread_exited);
}

// Hands the frame to a worker's thread, starting it when needed; false when
// no thread could take it, so the caller works the share itself.
bool start_worker(DVWorkerControl* worker) {
  if (worker->persistent && worker->thread_started) {
    dv_event_set(&worker->next_frame);
    return true;
  }
  if (!create_events(worker)) return false;
  worker->quit = false;
  worker->thread_started = true;
  if (dv_thread_create(&worker->thread, worker_main, worker) != 0) {
    worker->thread_started = false;
    destroy_events(worker);
    return false;
  }
  return true;
}

void finish_worker(DVWorkerControl* worker, Clock::duration own_share) {
  if (worker->persistent) {
    wait_within_frame(&worker->frame_done, own_share);
    dv_event_reset(&worker->frame_done);
    return;
  }
  dv_thread_join(worker->thread);
  worker->thread_started = false;
  destroy_events(worker);
}

// Barrier, then every second phase: no worker starts its second phase before
// every first phase ended. Returns how long the caller's second phases took.
Clock::duration run_second_phases(DVWorkerControl* const* workers, uint32_t count, Clock::duration first_phases) {
  for (uint32_t i = 1; i < count; ++i) {
    if (workers[i]->on_caller) continue;
    wait_within_frame(&workers[i]->first_phase_done, first_phases);
    dv_event_reset(&workers[i]->first_phase_done);
  }
  for (uint32_t i = 1; i < count; ++i) {
    if (!workers[i]->on_caller) dv_event_set(&workers[i]->second_phase_go);
  }
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    if (i == 0 || workers[i]->on_caller) workers[i]->second_phase(workers[i]);
  }
  return Clock::now() - start;
}

}  // namespace

void dv_run_frame(DVWorkerControl* const* workers, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) workers[i]->on_caller = !start_worker(workers[i]);
  Clock::duration own_share = timed_phase(workers[0]->first_phase, workers[0]);
  for (uint32_t i = 1; i < count; ++i) {
    if (workers[i]->on_caller) workers[i]->first_phase(workers[i]);
  }
  if (workers[0]->second_phase) own_share = run_second_phases(workers, count, own_share);
  for (uint32_t i = 1; i < count; ++i) {
    if (!workers[i]->on_caller) finish_worker(workers[i], own_share);
  }
}

void dv_stop_worker(DVWorkerControl* worker) {
  if (!worker->thread_started) return;
  worker->quit = true;
  dv_event_set(&worker->next_frame);
  dv_event_wait(&worker->thread_exited, -1);
  dv_thread_join(worker->thread);
  worker->thread_started = false;
  destroy_events(worker);
}
