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

cpu_set_t only_processor(int processor) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  return one;
}

}  // namespace

namespace {
std::atomic<bool> placement_enabled{true};
}  // namespace

void dv_set_worker_placement(bool enabled) { placement_enabled.store(enabled, std::memory_order_relaxed); }

void dv_note_share_processor(DVWorkerControl* self, bool own_thread) {
  if (!placement_enabled.load(std::memory_order_relaxed)) return;
  const int32_t processor = sched_getcpu();
  if (processor < 0) return;
  self->processor.store(processor, std::memory_order_relaxed);
  for (uint32_t i = 0; i < self->frame_count; ++i) {
    DVWorkerControl* other = self->frame_workers[i];
    if (other == self || other->processor.load(std::memory_order_relaxed) != processor) continue;
    if (own_thread) {
      self->move_off.store(true, std::memory_order_relaxed);
      return;
    }
    if (i != 0 && !other->on_caller) {
      other->move_off.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void dv_move_to_free_processor(DVWorkerControl* self) {
  const cpu_set_t& allowed = self->processors_allowed;
  cpu_set_t used;
  CPU_ZERO(&used);
  for (uint32_t i = 0; i < self->frame_count; ++i) {
    const int32_t processor = self->frame_workers[i]->processor.load(std::memory_order_relaxed);
    if (processor >= 0 && processor < CPU_SETSIZE) CPU_SET(processor, &used);
  }
  // Workers flagged in one frame move at the same time: each takes a
  // processor of its own, else they would all land on the first free one.
  DVWorkerControl* const first = self->frame_workers[0];
  const uint64_t busy = first->processors_found_busy.load(std::memory_order_relaxed);
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (!CPU_ISSET(processor, &allowed) || CPU_ISSET(processor, &used)) continue;
    if (processor < 64) {
      const uint64_t bit = uint64_t{1} << processor;
      if ((busy & bit) || (first->processors_taken.fetch_or(bit, std::memory_order_relaxed) & bit)) continue;
    }
    const cpu_set_t one = only_processor(processor);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) self->kept_on.store(processor, std::memory_order_relaxed);
    return;
  }
}

namespace {

// Worker 0 watches a worker in windows of this length, and takes a thread
// that ran less than three quarters of one as queued behind another
// program's (or sharing a processor with one).
constexpr std::chrono::microseconds kRunWindow{100};
// Once the spin time is spent, worker 0 sleeps in windows of this length.
constexpr int32_t kSleepingWindowMs = 1;

// Processor time the worker's thread has used, in nanoseconds; -1 unknown.
int64_t thread_run_time(const DVWorkerControl* worker) {
  timespec t{};
  if (!worker->has_cpu_clock || clock_gettime(worker->cpu_clock, &t) != 0) return -1;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Pins the worker's thread to the calling thread's processor for the rest of
// the frame; false when it could not.
bool move_to_this_processor(DVWorkerControl* worker) {
  const int processor = sched_getcpu();
  if (processor < 0 || processor >= CPU_SETSIZE) return false;
  const int32_t kept_on = worker->kept_on.load(std::memory_order_relaxed);
  if (kept_on >= 0 && kept_on < 64) {
    worker->frame_workers[0]->processors_found_busy.fetch_or(uint64_t{1} << kept_on, std::memory_order_relaxed);
  }
  const cpu_set_t one = only_processor(processor);
  worker->rescued = pthread_setaffinity_np(worker->thread, sizeof(one), &one) == 0;
  if (worker->rescued) {
    worker->frames_on_caller = worker->rescue_backoff;
    worker->rescue_backoff = std::min(2 * worker->rescue_backoff, kDVMostFramesOnCaller);
  }
  return worker->rescued;
}

void give_back_processors(DVWorkerControl* worker) {
  if (!worker->rescued) {
    worker->rescue_backoff = std::max(worker->rescue_backoff / 2, uint32_t{1});
    return;
  }
  worker->rescued = false;
  worker->kept_on.store(kDVNoProcessor, std::memory_order_relaxed);
  pthread_setaffinity_np(worker->thread, sizeof(cpu_set_t), &worker->processors_allowed);
}

// Worker 0's wait for an event of a worker thread. On a busy machine the
// thread may sit queued behind another program's thread, for time slices of
// milliseconds, while every other share is done: the frame waits for it, and
// the host does not move it while our watchers keep the other processors
// busy. So worker 0 checks, window by window, that the thread runs (watching
// while the spin time lasts, sleeping after); one that ran less than three
// quarters of a window is moved to worker 0's processor, and worker 0 sleeps
// until the event, leaving the processor to it. Its next share runs on the
// caller, then its thread tries again; each rescue in a row doubles the
// frames on the caller (a busy program stays), and each frame the thread
// runs without one halves them again (the host only held it up a moment).
void wait_for_worker(DVWorkerControl* worker, DVEvent* event) {
  if (!placement_enabled.load(std::memory_order_relaxed)) {
    dv_event_wait(event, -1);
    return;
  }
  if (worker->rescued) {
    dv_event_sleep(event);
    return;
  }
  // Most waits end within the first window; they ask for no run time, a
  // system call.
  Clock::time_point window_start = Clock::now();
  const Clock::time_point watch_end = window_start + kSpinBeforeSleep;
  if (watch_until(event, window_start + kRunWindow)) return;
  window_start = Clock::now();
  int64_t ran = thread_run_time(worker);
  while (ran >= 0) {
    const bool signalled = window_start < watch_end
                               ? watch_until(event, std::min(watch_end, window_start + kRunWindow))
                               : dv_event_wait(event, kSleepingWindowMs) == kDVWaitSignalled;
    if (signalled) return;
    const Clock::time_point now = Clock::now();
    const int64_t ran_now = thread_run_time(worker);
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - window_start).count();
    if (ran_now >= 0 && 4 * (ran_now - ran) < 3 * window && move_to_this_processor(worker)) break;
    ran = ran_now;
    window_start = now;
  }
  dv_event_sleep(event);
}

// One frame's work as a worker thread does it.
void run_worker_frame(DVWorkerControl* worker) {
  dv_note_share_processor(worker, true);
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
    if (worker->move_off.exchange(false, std::memory_order_relaxed)) dv_move_to_free_processor(worker);
    dv_event_set(&worker->frame_done);
    dv_event_wait(&worker->next_frame, -1);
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
  // The thread starts with the caller's processors. Read here, not by the
  // thread: worker 0 may pin a thread slow to start before it runs.
  if (sched_getaffinity(0, sizeof(worker->processors_allowed), &worker->processors_allowed) != 0) {
    CPU_ZERO(&worker->processors_allowed);
  }
  worker->quit = false;
  worker->thread_started = true;
  if (dv_thread_create(&worker->thread, worker_main, worker) != 0) {
    worker->thread_started = false;
    destroy_events(worker);
    return false;
  }
  worker->has_cpu_clock = pthread_getcpuclockid(worker->thread, &worker->cpu_clock) == 0;
  return true;
}

void finish_worker(DVWorkerControl* worker) {
  if (worker->persistent) {
    wait_for_worker(worker, &worker->frame_done);
    dv_event_reset(&worker->frame_done);
    give_back_processors(worker);
    return;
  }
  dv_thread_join(worker->thread);
  worker->rescued = false;
  worker->thread_started = false;
  destroy_events(worker);
}

}  // namespace

namespace {

// Barrier, then every second phase: no worker starts its second phase before
// every first phase ended.
void run_second_phases(DVWorkerControl* const* workers, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) {
    if (workers[i]->on_caller) continue;
    wait_for_worker(workers[i], &workers[i]->first_phase_done);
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
  for (uint32_t i = 0; i < count; ++i) {
    workers[i]->frame_workers = workers;
    workers[i]->frame_count = count;
    workers[i]->processor.store(kDVNoProcessor, std::memory_order_relaxed);
  }
  workers[0]->processors_taken.store(0, std::memory_order_relaxed);
  if (++workers[0]->frames_busy_remembered == kDVFramesBusyRemembered) {
    workers[0]->frames_busy_remembered = 0;
    workers[0]->processors_found_busy.store(0, std::memory_order_relaxed);
  }
  for (uint32_t i = 1; i < count; ++i) {
    if (workers[i]->frames_on_caller > 0) {
      --workers[i]->frames_on_caller;
      workers[i]->on_caller = true;
    } else {
      workers[i]->on_caller = !start_worker(workers[i]);
    }
  }

  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0 && !workers[i]->on_caller) continue;
    dv_note_share_processor(workers[i], false);
    workers[i]->first_phase(workers[i]);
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
  destroy_events(worker);
}
