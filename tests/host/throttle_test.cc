#include "auth/throttle.h"

#include <gtest/gtest.h>

#include <vector>

#include "limits/host_limits.h"

namespace kovalumo::host {
namespace {

constexpr long long kSecond = 1000;

TEST(ThrottleCount, WaitsOnlyAfterTheFreeFailuresAndDoublesToTheLongest) {
  struct Case {
    int failures;          // in a row, one a second apart
    long long wait_after;  // the wait right after the last one, in ms
  };
  const std::vector<Case> cases = {
      {1, 0},
      {kFreeSignInFailures - 1, 0},
      {kFreeSignInFailures, kFirstThrottleSeconds * kSecond},
      {kFreeSignInFailures + 1, 2 * kFirstThrottleSeconds * kSecond},
      {kFreeSignInFailures + 3, 8 * kFirstThrottleSeconds * kSecond},
      {kFreeSignInFailures + 40, kLongestThrottleSeconds * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    ThrottleCount count;
    long long now = 10 * kSecond;
    for (int i = 0; i < c.failures; ++i) {
      now += kSecond;
      count.Failed(now);
    }
    EXPECT_EQ(count.Wait(now), c.wait_after);
    EXPECT_EQ(count.Wait(now + c.wait_after), 0);
  }
}

TEST(ThrottleCount, ForgetsAfterTheMemoryTime) {
  ThrottleCount count;
  long long now = kSecond;
  for (int i = 0; i < kFreeSignInFailures + 2; ++i) count.Failed(now += kSecond);
  const long long later = now + kThrottleMemorySeconds * kSecond;
  EXPECT_EQ(count.Wait(later), 0);
  // A failure after the memory time is a first failure again.
  count.Failed(later);
  EXPECT_EQ(count.failures, 1);
  EXPECT_EQ(count.Wait(later), 0);
}

TEST(Throttle, CountsNamesAndAddressesApartAndASuccessClearsTheName) {
  Throttle* throttle = Throttle::Map();
  ASSERT_NE(throttle, nullptr);
  long long now = 1000 * kSecond;
  // alice fails from many addresses: alice waits, the addresses do not.
  for (int i = 0; i < kFreeSignInFailures; ++i) {
    throttle->Failed("alice", "192.0.2." + std::to_string(i), ++now);
  }
  EXPECT_EQ(throttle->RetryAfterSeconds("alice", "198.51.100.1", now), kFirstThrottleSeconds);
  EXPECT_EQ(throttle->RetryAfterSeconds("bob", "192.0.2.0", now), 0);
  // Many names fail from one address: the address waits, for every name.
  for (int i = 0; i < kFreeSignInFailures; ++i) {
    throttle->Failed("user" + std::to_string(i), "203.0.113.7", ++now);
  }
  EXPECT_EQ(throttle->RetryAfterSeconds("bob", "203.0.113.7", now), kFirstThrottleSeconds);
  EXPECT_EQ(throttle->RetryAfterSeconds("bob", "", now), 0);
  // A success clears alice's count, not the address's.
  throttle->Succeeded("alice");
  EXPECT_EQ(throttle->RetryAfterSeconds("alice", "198.51.100.1", now), 0);
  throttle->Succeeded("user0");
  EXPECT_EQ(throttle->RetryAfterSeconds("carol", "203.0.113.7", now), kFirstThrottleSeconds);
  // An address left empty (none known) is never counted.
  for (int i = 0; i < 2 * kFreeSignInFailures; ++i) {
    throttle->Failed("x" + std::to_string(i), "", ++now);
  }
  EXPECT_EQ(throttle->RetryAfterSeconds("y", "", now), 0);
}

TEST(Throttle, WhenFullTheEntryRefusedLongestAgoGoes) {
  Throttle* throttle = Throttle::Map();
  ASSERT_NE(throttle, nullptr);
  long long now = 1000 * kSecond;
  for (int i = 0; i < kFreeSignInFailures; ++i) throttle->Failed("alice", "", ++now);
  ASSERT_GT(throttle->RetryAfterSeconds("alice", "", now), 0);
  // As many other names as the throttle holds, each failing later than alice.
  for (size_t i = 0; i < kThrottleEntries; ++i) {
    throttle->Failed("name" + std::to_string(i), "", now + 1);
  }
  EXPECT_EQ(throttle->RetryAfterSeconds("alice", "", now + 1), 0);
  EXPECT_EQ(throttle->RetryAfterSeconds("name0", "", now + 1), 0);  // one failure: no wait
}

}  // namespace
}  // namespace kovalumo::host
