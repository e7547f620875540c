// The brake on guessing passwords: after kFreeSignInFailures refused sign-ins in a row for one
// user name, or from one client address, every further attempt for it is refused for a while
// (its own password included), kFirstThrottleSeconds at first and twice as long after each
// further refusal, up to kLongestThrottleSeconds. A sign-in that succeeds clears its user
// name's count (not its address's: one good password does not vouch for the rest of a
// crowd's guesses); a name or address with no refusal for kThrottleMemorySeconds starts afresh.
// Times are milliseconds of a monotonic clock shared by the processes (the boot-time clock).
#ifndef HOST_AUTH_THROTTLE_H_
#define HOST_AUTH_THROTTLE_H_

#include <pthread.h>

#include <cstdint>
#include <string_view>

#include "limits/host_limits.h"

namespace kovalumo::host {

// What is known of one name or address.
struct ThrottleCount {
  int failures = 0;  // in a row
  long long last_failure = 0;
  long long blocked_until = 0;

  // Milliseconds until an attempt is taken again; 0 when it is taken now.
  long long Wait(long long now) const;
  void Failed(long long now);
};

// The counts of every name and address, in memory shared by the processes forked after Map.
class Throttle {
 public:
  // nullptr when the memory cannot be had. Never freed.
  static Throttle* Map();

  // Milliseconds of the boot-time clock.
  static long long Now();

  // How long an attempt for `user` from `address` must wait (the longer of the two), in whole
  // seconds rounded up; 0 when it may go ahead. An empty address is not counted.
  int RetryAfterSeconds(std::string_view user, std::string_view address, long long now);
  void Failed(std::string_view user, std::string_view address, long long now);
  void Succeeded(std::string_view user);

 private:
  struct Entry {
    std::uint64_t key;  // 0: free
    ThrottleCount count;
  };

  Throttle() = default;
  void Lock();
  // The entry of `key`, or null when none is kept (`make`: one is made, replacing the entry
  // refused longest ago when all are taken).
  Entry* Find(std::uint64_t key, bool make, long long now);

  pthread_mutex_t mutex_;
  Entry entries_[kThrottleEntries];
};

}  // namespace kovalumo::host

#endif  // HOST_AUTH_THROTTLE_H_
