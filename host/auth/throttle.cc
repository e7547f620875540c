/*
 * Counts refused sign-ins per user name and per client address in one table of shared memory, and
 * turns each count into a wait. Map must run before the fork, so that the children inherit the
 * memory. RetryAfterSeconds only reads the counts; Failed and Succeeded change them. All three
 * hold the shared mutex while they use an entry that Find returned.
 */
#include "auth/throttle.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

namespace kovalumo::host {
namespace {

constexpr long long kSecond = 1000;

// FNV-1a over a kind letter and the text: names and addresses never meet, and no text is kept.
std::uint64_t KeyOf(char kind, std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  mix(static_cast<unsigned char>(kind));
  for (const char c : text) mix(static_cast<unsigned char>(c));
  // Zero marks a free entry, so no text may have it as its key.
  return hash == 0 ? 1 : hash;
}

}  // namespace

long long ThrottleCount::Wait(long long now) const {
  // Forgetting goes before blocking: a block longer than kThrottleMemorySeconds would end when
  // that time is up.
  if (now - last_failure >= kThrottleMemorySeconds * kSecond) return 0;
  return std::max(0LL, blocked_until - now);
}

void ThrottleCount::Failed(long long now) {
  if (now - last_failure >= kThrottleMemorySeconds * kSecond) failures = 0;
  ++failures;
  last_failure = now;
  if (failures < kFreeSignInFailures) return;
  // The failure that reaches the limit gives 0 doublings, the next ones 1 and 2: waits of 1, 2 and
  // 4 times the first, up to the longest. The bound of 30 keeps the shift in range.
  const int doublings = std::min(failures - kFreeSignInFailures, 30);
  const long long seconds = std::min<long long>(
      static_cast<long long>(kFirstThrottleSeconds) << doublings, kLongestThrottleSeconds);
  blocked_until = now + seconds * kSecond;
}

Throttle* Throttle::Map() {
  void* memory =
      mmap(nullptr, sizeof(Throttle), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  Throttle* throttle = new (memory) Throttle();
  // Robust: a sign-in process killed while it counts must not leave the counts locked.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int failed = pthread_mutex_init(&throttle->mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (failed != 0) {
    munmap(memory, sizeof(Throttle));
    return nullptr;
  }
  return throttle;
}

long long Throttle::Now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * kSecond + now.tv_nsec / 1000000;
}

void Throttle::Lock() {
  // A holder changed one entry's plain fields under it; at worst one count is off by one.
  if (pthread_mutex_lock(&mutex_) == EOWNERDEAD) pthread_mutex_consistent(&mutex_);
}

Throttle::Entry* Throttle::Find(std::uint64_t key, bool make, long long now) {
  Entry* free = nullptr;
  Entry* oldest = nullptr;
  // The search covers the whole table before an entry is made, since the key may lie behind a free
  // one.
  for (Entry& entry : entries_) {
    if (entry.key == key) return &entry;
    if (entry.key == 0 || now - entry.count.last_failure >= kThrottleMemorySeconds * kSecond) {
      if (free == nullptr) free = &entry;
    } else if (oldest == nullptr || entry.count.last_failure < oldest->count.last_failure) {
      oldest = &entry;
    }
  }
  if (!make) return nullptr;
  Entry* taken = free != nullptr ? free : oldest;
  *taken = Entry{key, ThrottleCount{}};
  return taken;
}

int Throttle::RetryAfterSeconds(std::string_view user, std::string_view address, long long now) {
  Lock();
  long long wait = 0;
  if (const Entry* entry = Find(KeyOf('u', user), false, now)) wait = entry->count.Wait(now);
  if (!address.empty()) {
    if (const Entry* entry = Find(KeyOf('a', address), false, now)) {
      wait = std::max(wait, entry->count.Wait(now));
    }
  }
  pthread_mutex_unlock(&mutex_);
  // Rounds up: 1 ms gives 1 second, 1000 ms gives 1, 1001 ms gives 2.
  return static_cast<int>((wait + kSecond - 1) / kSecond);
}

void Throttle::Failed(std::string_view user, std::string_view address, long long now) {
  Lock();
  // The name's failure is recorded before the second Find: a new entry with no failure time yet
  // could be taken for the address.
  Find(KeyOf('u', user), true, now)->count.Failed(now);
  if (!address.empty()) Find(KeyOf('a', address), true, now)->count.Failed(now);
  pthread_mutex_unlock(&mutex_);
}

void Throttle::Succeeded(std::string_view user) {
  Lock();
  // The time 0 has no effect, as without `make` the key alone decides. An empty Entry has key 0
  // and is free again.
  if (Entry* entry = Find(KeyOf('u', user), false, 0)) *entry = Entry{};
  pthread_mutex_unlock(&mutex_);
}

}  // namespace kovalumo::host
