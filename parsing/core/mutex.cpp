/*
 * Wraps a pthread mutex with default attributes, so a thread must not lock it again while holding
 * it.
 */
#include "parsing/core/mutex.h"

CMutex::CMutex() {
  pthread_mutexattr_init(&attributes_);
  pthread_mutex_init(&mutex_, &attributes_);
}

CMutex::~CMutex() {
  pthread_mutex_destroy(&mutex_);
  pthread_mutexattr_destroy(&attributes_);
}

int CMutex::Lock() { return pthread_mutex_lock(&mutex_); }

int CMutex::Unlock() { return pthread_mutex_unlock(&mutex_); }
