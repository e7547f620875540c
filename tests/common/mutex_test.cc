/*
 * Checks that Mutex shuts out even the thread that holds it, that LockMutex lets go at the end of
 * its scope, and that sdk::SDKMutex() gives racing first callers the same object. Contention is
 * probed with TryLock, which reports failure where Lock would block the test.
 */
#include "common/sdk/mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/sdk/credentials.h"

namespace kovalumo {
namespace {

TEST(Mutex, TryLockFailsWhileAnyThreadHoldsIt) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock());
  EXPECT_FALSE(mutex.TryLock()) << "the holder itself";
  // std::launch::async forces a second thread; a deferred call would run on this one.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get());
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_TRUE(mutex.Unlock());
}

TEST(Mutex, LockMutexHoldsForItsScope) {
  Mutex mutex;
  {
    LockMutex lock(mutex);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get());
  }
  EXPECT_TRUE(mutex.TryLock());
  mutex.Unlock();
}

TEST(SDKMutex, ThreadsCallingFirstTogetherGetOneMutex) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto first = [&] {
    start.wait();
    return &sdk::SDKMutex();
  };
  auto a = std::async(std::launch::async, first);
  auto b = std::async(std::launch::async, first);
  // Both threads wait on one future, so their first calls start close together.
  go.set_value();
  Mutex* from_a = a.get();
  EXPECT_EQ(from_a, b.get());
  EXPECT_EQ(from_a, &sdk::SDKMutex());
}

}  // namespace
}  // namespace kovalumo
