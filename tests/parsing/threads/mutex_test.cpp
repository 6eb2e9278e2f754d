/*
 * Checks that CScopedLock holds a CMutex for just its scope, with threads contending for one
 * counter and with a throw out of the guarded block.
 */
#include "parsing/core/mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(MutexThreads, ScopedLockSerialisesIncrements) {
  CMutex mutex;
  // Not atomic, so only the lock keeps the total at 160000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CScopedLock lock(&mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(MutexThreads, ScopedLockUnlocksWhenScopeLeftByException) {
  CMutex mutex;
  try {
    CScopedLock lock(&mutex);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  // Another thread can take the mutex, so the guard released it.
  bool taken = false;
  std::thread other([&] {
    CScopedLock lock(&mutex);
    taken = true;
  });
  // A mutex still held would hang here rather than fail an expectation.
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(mutex.Lock(), 0);
  EXPECT_EQ(mutex.Unlock(), 0);
}

}  // namespace
