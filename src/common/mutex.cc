/*
 * Wraps a pthread mutex with default attributes, set up and destroyed with its object, and a scope
 * guard that locks on construction and unlocks on destruction.
 */
#include "common/sdk/mutex.h"

#include <cstring>

namespace kovalumo {

Mutex::Mutex() {
  memset(&mutex_, 0, sizeof(mutex_));
  pthread_mutex_init(&mutex_, nullptr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

bool Mutex::Lock() { return pthread_mutex_lock(&mutex_) == 0; }

bool Mutex::TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

bool Mutex::Unlock() { return pthread_mutex_unlock(&mutex_) == 0; }

LockMutex::LockMutex(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }

LockMutex::~LockMutex() { mutex_.Unlock(); }

}  // namespace kovalumo
