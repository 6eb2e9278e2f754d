// The library's mutex and its scope guard. The multiplexer object and its
// engine lock the mutex directly; the parsing library's object registry uses
// the guard.
#pragma once

#include <pthread.h>

class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Blocks until the mutex is free. Returns the POSIX result code.
  int Lock();
  // Returns the POSIX result code.
  int Unlock();

 private:
  pthread_mutexattr_t attributes_;
  pthread_mutex_t mutex_;
};

// Holds a CMutex locked for its own lifetime, on every way out of the scope.
class CScopedLock {
 public:
  explicit CScopedLock(CMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~CScopedLock() { mutex_->Unlock(); }
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  CMutex* mutex_;
};
