// The real credentials library over scripted id calls (fake_ids.cc), with the tests' user
// database: a switch refused at any of its steps is taken back whole, and the module's call
// answers 503 with the identity it started under.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_system.h"
#include "kova/credentials.h"
#include "log_match.h"
#include "process_credentials.h"
#include "syslog_capture.h"
#include "webapi/lumo_api.h"

namespace {

using kova::system::Credentials;
using testing_support::CapturedLog;

const Credentials kRoot = Credentials::Of(0, 0, {0});
const Credentials kAlice = Credentials::Of(1001, 1001, {1001, 100});

class PlainAPI : public kovalumo::webapi::LumoAPI {
 public:
  using LumoAPI::LumoAPI;
};

class SwitchStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    fake_system::Reset();
    testing_support::ClearLog();
    errno = 0;
  }
  fake_system::State& fake() { return fake_system::Get(); }
  void Become(const Credentials& id) {
    fake().euid = id.euid;
    fake().egid = id.egid;
    fake().groups = id.groups;
  }
};

TEST_F(SwitchStepsTest, AWholeSwitchReadsTheUserBack) {
  ASSERT_TRUE(ResetCredentialsByName("alice", true));
  EXPECT_EQ(Credentials::Current(), kAlice);
  ASSERT_TRUE(ResetCredentialsByName("KovaLumo", true));
  EXPECT_EQ(Credentials::Current(), Credentials::Of(990, 990, {990}));
}

struct StepFailure {
  const char* step;
  const char* call;
  fake_system::State::Refusal refusal;
  Credentials start;
  int expected_errno;
};

void PrintTo(const StepFailure& c, std::ostream* out) { *out << c.step; }

class SwitchStepFailure : public SwitchStepsTest,
                          public ::testing::WithParamInterface<StepFailure> {};

TEST_P(SwitchStepFailure, PutsBackTheIdentityOfTheCallWithTheErrnoOfTheStep) {
  const StepFailure& c = GetParam();
  Become(c.start);
  fake().refusals[c.call] = c.refusal;
  EXPECT_FALSE(ResetCredentialsByName("KovaLumo", true));
  EXPECT_EQ(errno, c.expected_errno);
  EXPECT_EQ(Credentials::Current(), c.start);
}

// Through the module: the login user's switch fails, the call answers 503, and the host's
// identity is whole; the module's line carries the errno of the step, not of the way back.
TEST_P(SwitchStepFailure, TheCallAnswers503UnderTheIdentityItStartedWith) {
  const StepFailure& c = GetParam();
  Become(c.start);
  fake().refusals[c.call] = c.refusal;
  KOVA::APIRequest request(1002, "session", "bob", Json::Value(Json::objectValue));
  KOVA::APIResponse response;
  kovalumo::webapi::HandleAPI<PlainAPI>(&request, &response);
  EXPECT_EQ(response.GetErrorCode(), 503);
  EXPECT_EQ(Credentials::Current(), c.start);
  const auto log = CapturedLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].text.find("Failed [!ResetCredentialsByName(target_username)], reason:  [err: " +
                             std::string(strerror(c.expected_errno)) + "]"),
            std::string::npos)
      << log[0].text;
  EXPECT_TRUE(fake().forked.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SwitchStepFailure,
    ::testing::Values(
        // From a user, root is taken on first.
        StepFailure{"Root", "seteuid", {0, 1, EPERM, false}, kAlice, EPERM},
        StepFailure{"Groups", "setgroups", {0, 1, EINVAL, false}, kRoot, EINVAL},
        StepFailure{"GroupsFromAUser", "setgroups", {0, 1, EINVAL, false}, kAlice, EINVAL},
        StepFailure{"Gid", "setegid", {0, 1, EPERM, false}, kRoot, EPERM},
        StepFailure{"Uid", "seteuid", {0, 1, EINVAL, false}, kRoot, EINVAL},
        StepFailure{"UidFromAUser", "seteuid", {1, 1, EINVAL, false}, kAlice, EINVAL},
        // Every call said yes, but the group did not change.
        StepFailure{"ReadBack", "setegid", {0, 1, 0, true}, kRoot, EPERM}),
    [](const auto& info) { return std::string(info.param.step); });

using SwitchStepsDeathTest = SwitchStepsTest;

TEST_F(SwitchStepsDeathTest, AWayBackThatFailsTooLogsBothIdentitiesAndEnds) {
  // The switch stops at the uid; the way back is refused the groups.
  fake().refusals["seteuid"] = {0, 1, EINVAL, false};
  fake().refusals["setgroups"] = {1, 1, EPERM, false};
  EXPECT_DEATH(
      {
        testing_support::MirrorLogTo(2);
        ResetCredentialsByName("alice", true);
      },
      "switch to alice failed \\(errno 22\\) and the identity before it \\(euid 0, egid 0, "
      "groups \\{0\\}\\) cannot be put back: now euid 0, egid 1001, groups \\{100 1001\\}; the "
      "process ends");
}

}  // namespace
