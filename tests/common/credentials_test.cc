/*
 * Checks the order and outcome of the system calls that SDKCredentials makes, over a fake that
 * holds one set of ids, can be told to refuse or answer in a given way, and records calls on
 * demand. The fixture resets the fake, the captured log and errno before each test; the fake then
 * stands at user and group 0, while alice is user 1001 and KovaLumo 990. A scope records the
 * identity it finds, switches, and gives the recorded one back when destroyed. A failure on the
 * way in is Error 503; one on the way back ends the process.
 */
#include "common/sdk/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "fake_system.h"
#include "log_match.h"
#include "syslog_capture.h"

namespace kovalumo::sdk {
namespace {

using testing_support::CapturedLog;
using testing_support::IsLogLine;

constexpr char kSource[] = "src/common/credentials.cc";

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_system::Reset();
    testing_support::ClearLog();
    // A leftover errno would add its text to the next logged line and break the exact comparisons.
    errno = 0;
  }
  fake_system::State& fake() { return fake_system::Get(); }

  // Calls recorded while `body` runs.
  template <typename Body>
  std::vector<std::string> CallsDuring(Body body) {
    fake().calls.clear();
    fake().recording = true;
    body();
    fake().recording = false;
    return fake().calls;
  }
};

TEST_F(CredentialsTest, DefaultConstructorRecordsTheEffectiveUserWithoutSwitching) {
  fake().euid = 1001;
  fake().egid = 1001;
  // The lambda spans the object's whole life: the first four calls are the constructor's, the last
  // two the destructor's.
  const auto calls = CallsDuring([] { SDKCredentials recorder; });
  // Destroyed with the ids unchanged: no switch back.
  EXPECT_EQ(calls, (std::vector<std::string>{"geteuid", "getegid", "KOVAUserGetByUID 1001",
                                             "KOVAUserFree", "geteuid", "getegid"}));
  EXPECT_TRUE(CapturedLog().empty());
}

// The constructor fails on a negative result or on a null record, even with result 0. The
// library's error goes into the Error's reason and the log; errno shows in the log alone.
struct LookupFailure {
  const char* label;
  int result;
  bool null_record;
  int library_error;
  int errno_value;
  const char* log_tail;
};

class LookupFailureTest : public CredentialsTest,
                          public ::testing::WithParamInterface<LookupFailure> {};

TEST_P(LookupFailureTest, Throws503WithTheLibraryErrorAndLogsIt) {
  const LookupFailure& c = GetParam();
  fake().euid = 1001;
  fake().lookup_fails = true;
  fake().lookup_result = c.result;
  fake().lookup_null_record = c.null_record;
  fake().lookup_error = c.library_error;
  fake().lookup_errno = c.errno_value;
  const std::string reason = "KOVAUserGetByUID failed, err=" + std::to_string(c.library_error);
  try {
    SDKCredentials recorder;
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 503);
    EXPECT_EQ(e.reason(), reason);
  }
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].priority, 3);
  EXPECT_TRUE(IsLogLine(log[0].text, kSource, 1001,
                        "Failed [0 > KOVAUserGetByUID(euid_, &user_info) || !user_info], reason: " +
                            reason + c.log_tail))
      << log[0].text;
  EXPECT_EQ(errno, 0);
  // A constructor that throws leaves the caller no object to free the lock through, so it must
  // have freed the lock itself.
  EXPECT_TRUE(SDKMutex().TryLock()) << "lock kept after the failure";
  SDKMutex().Unlock();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupFailureTest,
    ::testing::Values(LookupFailure{"NegativeResult", -1, false, 2, 0, ""},
                      LookupFailure{"OtherNegativeResult", -42, false, 1234, 0, ""},
                      LookupFailure{"NullRecord", 0, true, 0, 0, ""},
                      LookupFailure{"WithErrno", -1, false, 5, EIO, " [err: Input/output error]"}),
    [](const auto& info) { return std::string(info.param.label); });

struct GroupTestCase {
  int result;
  const char* switched_to;
};

class AdminGroupTest : public CredentialsTest,
                       public ::testing::WithParamInterface<GroupTestCase> {};

// The results -1 and 2 are there because a plain truth test would take them for membership and
// give alice root.
TEST_P(AdminGroupTest, OnlyAResultOfOneSwitchesToRoot) {
  fake().admin_result["alice"] = GetParam().result;
  const auto calls = CallsDuring([] {
    SDKCredentials as_alice("alice");
    EXPECT_EQ(fake_system::Get().euid, GetParam().result == 1 ? 0u : 1001u);
  });
  // Calls 0 to 3 record the present user, as in the default constructor; the group question and
  // the switch follow.
  EXPECT_EQ(calls[4], "KLIBGroupIsAdminGroupMem alice 0");
  EXPECT_EQ(calls[5], std::string("ResetCredentialsByName ") + GetParam().switched_to);
}

INSTANTIATE_TEST_SUITE_P(Results, AdminGroupTest,
                         ::testing::Values(GroupTestCase{1, "root"}, GroupTestCase{0, "alice"},
                                           GroupTestCase{-1, "alice"}, GroupTestCase{2, "alice"}));

TEST_F(CredentialsTest, AdministratorSwitchedToRootIsGivenBackToThePriorUser) {
  fake().admin_result["alice"] = 1;
  // Starting as 990 makes the way back visible: from root, the ids would be unchanged and no
  // switch would follow.
  fake().euid = 990;
  fake().egid = 990;
  {
    SDKCredentials as_admin("alice");
    // Root has the ids recorded before: the destructor must compare both ids, not names.
    EXPECT_EQ(fake().euid, 0u);
  }
  EXPECT_EQ(fake().euid, 990u);
  EXPECT_EQ(fake().egid, 990u);
}

TEST_F(CredentialsTest, NestedScopesEachGiveBackTheIdentityBeforeThem) {
  std::vector<uid_t> seen;
  {
    SDKCredentials login("alice");
    seen.push_back(fake().euid);
    {
      // This scope finds alice in force and records her, so its end leads to 1001, not to 0.
      SDKCredentials service("KovaLumo");
      seen.push_back(fake().euid);
    }
    seen.push_back(fake().euid);
  }
  seen.push_back(fake().euid);
  EXPECT_EQ(seen, (std::vector<uid_t>{1001, 990, 1001, 0}));
  EXPECT_EQ(fake().egid, 0u);
}

TEST_F(CredentialsTest, DestructorReadsTheGroupOnlyWhenTheUserMatches) {
  // The objects live on the heap so that delete alone is recorded, without the constructor's
  // calls.
  auto* unchanged = new SDKCredentials("root");
  EXPECT_EQ(CallsDuring([&] { delete unchanged; }),
            (std::vector<std::string>{"geteuid", "getegid"}));

  // User 1001 differs from the recorded 0, which settles it: the group need not be read.
  auto* switched = new SDKCredentials("alice");
  EXPECT_EQ(CallsDuring([&] { delete switched; }),
            (std::vector<std::string>{"geteuid", "ResetCredentialsByName root"}));

  // Same user, other group: still switched back.
  auto* regrouped = new SDKCredentials("root");
  fake().egid = 1001;
  EXPECT_EQ(CallsDuring([&] { delete regrouped; }),
            (std::vector<std::string>{"geteuid", "getegid", "ResetCredentialsByName root"}));
  EXPECT_EQ(fake().egid, 0u);
}

struct SwitchFailure {
  const char* label;
  int errno_value;
  const char* log_tail;
};

class SwitchFailureTest : public CredentialsTest,
                          public ::testing::WithParamInterface<SwitchFailure> {};

// The Error's reason stays empty, unlike after a failed look-up; the log line carries the failed
// condition and, when errno is set, its text.
TEST_P(SwitchFailureTest, Throws503WithoutReasonAndLogsTheCondition) {
  fake().refuse_switch_to.insert("alice");
  fake().switch_errno = GetParam().errno_value;
  try {
    SDKCredentials as_alice("alice");
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 503);
    EXPECT_EQ(e.reason(), "");
  }
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(IsLogLine(log[0].text, kSource, 0,
                        std::string("Failed [!ResetCredentialsByName(target_username)], reason: ") +
                            GetParam().log_tail))
      << log[0].text;
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(SDKMutex().TryLock()) << "lock kept after the failure";
  SDKMutex().Unlock();
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchFailureTest,
                         ::testing::Values(SwitchFailure{"Plain", 0, ""},
                                           SwitchFailure{"WithErrno", EPERM,
                                                         " [err: Operation not permitted]"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CredentialsTest, AsUserLeavesTheRecordedUserAlone) {
  {
    SDKCredentials scope("alice");
    // AsUser switches but records nothing, so the destructor goes from 990 straight to root, not
    // to alice.
    scope.AsUser("KovaLumo");
    EXPECT_EQ(fake().euid, 990u);
  }
  EXPECT_EQ(fake().euid, 0u);
}

// The process-wide lock is all that keeps threads from switching over each other: threads that
// switch in a loop must never be inside the credential calls together.
TEST_F(CredentialsTest, ThreadsSwitchingAtOnceNeverMeetInsideTheCredentialCalls) {
  fake_system::WatchForOverlap(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        // At the same i, even and odd threads ask for different users, so the threads compete with
        // unlike switches.
        SDKCredentials scope((i + t) % 2 == 0 ? "alice" : "KovaLumo");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  fake_system::WatchForOverlap(false);
  EXPECT_FALSE(fake_system::Overlapped());
  EXPECT_TRUE(CapturedLog().empty());
}

// The module makes no attempt of its own to go back from a switch that stopped part-way: the
// system library's switch is all or nothing, and a second one would only hide its fault.
TEST_F(CredentialsTest, ASwitchStoppedPartWayIs503WithoutAnotherSwitch) {
  fake().refusals["seteuid"] = {};
  const auto calls = CallsDuring([] {
    try {
      SDKCredentials as_alice("alice");
      FAIL() << "no Error thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 503);
    }
  });
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) {
                            // Matches the name at the start, whoever the target, so a switch back
                            // to root would be counted as well.
                            return call.rfind("ResetCredentialsByName", 0) == 0;
                          }),
            1);
  // The group was set before the user id was refused, which leaves root's user with alice's group.
  EXPECT_EQ(fake().euid, 0u);
  EXPECT_EQ(fake().egid, 1001u) << "left where the fake stopped";
}

using CredentialsDeathTest = CredentialsTest;

TEST_F(CredentialsDeathTest, FailedSwitchBackLogsAndEndsTheProcess) {
  // The block runs in a process of its own. Root is refused only once alice is in force, so it is
  // the destructor's switch back that fails; the log is mirrored to descriptor 2 because the
  // pattern is matched against standard error.
  EXPECT_DEATH(
      {
        testing_support::MirrorLogTo(2);
        SDKCredentials scope("alice");
        fake_system::Get().refuse_switch_to.insert("root");
      },
      "Failed \\[!ResetCredentialsByName\\(username_\\)\\], reason: ");
}

}  // namespace
}  // namespace kovalumo::sdk
