// The codec handle: worker pools that outlive a frame, and the lock that
// keeps two frames from using them at once.
#pragma once

#include "dv/core/threads.h"

struct DVHandle {
  DVEncoderWorker* encoder_pool = nullptr;  // kDVMaxWorkers records
  DVDecoderWorker* decoder_pool = nullptr;  // kDVMaxWorkers records
  DVMutex lock{};
};

// Holds a handle's lock for a scope.
class DVHandleLock {
 public:
  explicit DVHandleLock(DVHandle* handle) : handle_(handle) { dv_mutex_lock(&handle_->lock); }
  ~DVHandleLock() { dv_mutex_unlock(&handle_->lock); }
  DVHandleLock(const DVHandleLock&) = delete;
  DVHandleLock& operator=(const DVHandleLock&) = delete;

 private:
  DVHandle* handle_;
};
