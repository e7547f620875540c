// A plain POSIX mutex (neither recursive nor error-checking) and its scoped lock.
#ifndef KOVALUMO_COMMON_SDK_MUTEX_H_
#define KOVALUMO_COMMON_SDK_MUTEX_H_

#include <pthread.h>

namespace kovalumo {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Each returns true exactly when the POSIX call returned 0. Locking a mutex that the calling
  // thread holds already deadlocks; TryLock then returns false.
  bool Lock();
  bool TryLock();
  bool Unlock();

 private:
  pthread_mutex_t mutex_;
};

// Locks on construction and unlocks on destruction; a failure of either goes unnoticed.
class LockMutex {
 public:
  explicit LockMutex(Mutex& mutex);
  ~LockMutex();
  LockMutex(const LockMutex&) = delete;
  LockMutex& operator=(const LockMutex&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace kovalumo

#endif  // KOVALUMO_COMMON_SDK_MUTEX_H_
