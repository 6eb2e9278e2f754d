// The thin layer over POSIX threads (mutex, events, threads, processor
// count), the worker records of both directions, how a frame is split over
// them, and the two-phase frame protocol the workers follow.
//
// The calling thread is worker 0 and works its own share; workers 1 to n-1
// run on threads of their own. A frame runs in two phases separated by a
// barrier: the decoder decodes segments, then converts rows; the encoder
// prepares rows, then encodes sequences. A frame without a second phase
// (an output written wholly by the segment phase, or an encode with no rows
// to prepare) has no barrier. Workers of a handle are persistent
// (they park between frames until DVDone); the handle-less calls start
// per-call workers and join them before returning.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "dv/core/converters.h"
#include "dv/core/placement.h"

struct DVHDWeightTable;

inline constexpr uint32_t kDVMaxWorkers = 8;

// ---- Mutex -----------------------------------------------------------------

struct DVMutex {
  pthread_mutexattr_t attributes;
  pthread_mutex_t mutex;
};

int dv_mutex_init(DVMutex* m);
int dv_mutex_destroy(DVMutex* m);
int dv_mutex_lock(DVMutex* m);
int dv_mutex_unlock(DVMutex* m);

// ---- Events ----------------------------------------------------------------

inline constexpr uint32_t kDVWaitSignalled = 4;
inline constexpr uint32_t kDVWaitTimedOut = 60;

// Manual- or auto-reset event over a condition variable on the monotonic clock.
// A wait without limit first watches `signalled` for up to a millisecond,
// yielding the processor as it goes, before it sleeps: the
// workers of a frame meet within that when the machine is free, and waking a
// sleeping thread costs tens of microseconds.
struct DVEvent {
  uint32_t manual_reset;
  std::atomic<uint32_t> signalled;  // set (and cleared by an auto-reset wait) under the mutex
  pthread_cond_t condition;
  pthread_mutex_t mutex;
};

// False when the mutex or condition variable could not be created (nothing
// is left to destroy then).
bool dv_event_init(DVEvent* event, bool manual_reset, bool initially_signalled);
void dv_event_set(DVEvent* event);
void dv_event_reset(DVEvent* event);
// kDVWaitSignalled or kDVWaitTimedOut. Negative milliseconds wait without
// limit; 0 only looks. A successful wait on an auto-reset event clears it.
uint32_t dv_event_wait(DVEvent* event, int32_t milliseconds);
// Waits without limit and without watching first.
void dv_event_sleep(DVEvent* event);
void dv_event_destroy(DVEvent* event);

// ---- Threads ---------------------------------------------------------------

// Processors this process may run on (sched_getaffinity, else sysconf),
// clamped to 1..8; asked of the host on the first call only.
int32_t dv_get_cpu_count();
// Asks the host again, after the process's processors changed.
int32_t dv_refresh_cpu_count();
// 0 on success, the POSIX error otherwise.
int dv_thread_create(pthread_t* thread, void* (*start)(void*), void* argument);
int dv_thread_join(pthread_t thread);

// ---- Splitting a frame -----------------------------------------------------

struct DVRange {
  uint32_t first;
  uint32_t end;  // exclusive
  uint32_t count() const { return end - first; }
};

// Workers for a frame: 1 with kDVFlagSingleThread, else the processor count.
uint32_t dv_worker_count(uint32_t flags);
// Decoder segments: equal shares, the last worker takes the remainder.
DVRange dv_split_segments(uint32_t segments, uint32_t workers, uint32_t worker);
// Rows (both directions) and encoder sequences: equal shares, one extra to
// each of workers 1 to the remainder (worker 0 never gets one), in order
// from `offset`.
DVRange dv_split_evenly(uint32_t total, uint32_t workers, uint32_t worker, uint32_t offset = 0);

// ---- Worker records and the frame protocol -------------------------------

struct DVWorkerControl;
using DVWorkerPhase = void (*)(DVWorkerControl* worker);

// The part of a worker record that the frame protocol uses. Records start
// on their own cache line: a worker watching its events must not share a line
// with its neighbour's record.
struct alignas(64) DVWorkerControl {
  // The frame's two phases for this worker; set with the rest of the record
  // before the frame starts. A null second phase (in every record of the
  // frame) leaves out the barrier.
  DVWorkerPhase first_phase = nullptr;
  DVWorkerPhase second_phase = nullptr;
  uint32_t worker_count = 0;  // the same in every record of a frame

  pthread_t thread{};
  bool persistent = false;      // belongs to a handle
  bool thread_started = false;  // its thread runs (and its events exist)
  bool on_caller = false;       // this frame, worker 0 runs its share (no thread could start)
  bool quit = false;
  // Whether the thread's last wait for a frame ended within the watch of a
  // wait without limit (frames come back to back): only then does the next
  // one watch before it sleeps. Touched by the worker's thread alone.
  bool frames_back_to_back = true;

  // The events on a line of their own: the worker's neighbours in the record
  // are read all through the frame.
  alignas(64) DVEvent first_phase_done{};  // worker sets (segments decoded / rows prepared)
  DVEvent second_phase_go{};   // worker 0 sets (convert go / encode go)
  DVEvent frame_done{};        // worker sets; persistent only
  DVEvent next_frame{};        // worker 0 or DVDone sets; persistent only
  DVEvent thread_exited{};     // worker sets; persistent only
};

struct DVDecoderWorker : DVWorkerControl {
  uint32_t first_segment = 0;
  uint32_t end_segment = 0;
  uint32_t half_size = 0;
  uint32_t flags = 0;  // the call's DVCodecFlags after the decoder's adjustment
  const DVMacroblockPosition* placement = nullptr;
  const uint32_t* block_offsets = nullptr;  // kDVVideoBlockOffsets150 or 149
  const uint8_t* frame = nullptr;
  DVOutputConverter* converter = nullptr;
  uint32_t first_row = 0;
  uint32_t row_count = 0;
  uint32_t damaged_macroblocks = 0;
  const DVHDWeightTable* hd_dequant_table = nullptr;  // null for 25 and 50 Mb/s
};

struct DVEncoderWorker : DVWorkerControl {
  uint8_t* output = nullptr;  // where this worker's first DIF sequence starts
  uint32_t first_sequence = 0;
  uint32_t end_sequence = 0;
  uint32_t header_blocks = 0;  // 1 = 150-block sequences, 0 = 149
  uint32_t selector = 0;
  uint32_t flags = 0;
  const DVMacroblockPosition* placement = nullptr;
  uint32_t stream_type = 0;
  DVInputConverter* converter = nullptr;
  uint32_t first_row = 0;
  uint32_t row_count = 0;
};

// Runs one frame over workers[0..count): starts or wakes workers 1 to
// count-1, runs worker 0's share on the calling thread, meets the others at
// the barrier between the phases and waits until all are done. A worker
// whose thread cannot be started has its share run on the calling thread.
// Per-call workers are joined before it returns.
void dv_run_frame(DVWorkerControl* const* workers, uint32_t count);

// Ends a persistent worker's thread (quit, wake, wait, join) and destroys
// its events; does nothing when no thread was started.
void dv_stop_worker(DVWorkerControl* worker);

// The records of one pool as the protocol sees them.
template <class Worker>
void dv_run_pool_frame(Worker* pool, uint32_t count) {
  DVWorkerControl* workers[kDVMaxWorkers];
  if (count > kDVMaxWorkers) count = kDVMaxWorkers;
  for (uint32_t i = 0; i < count; ++i) workers[i] = &pool[i];
  dv_run_frame(workers, count);
}
