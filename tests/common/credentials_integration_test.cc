// SDKCredentials against the real system layers: NSS look-ups of the tests' user database and
// real set*id calls (root only).
#include <grp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/error.h"
#include "common/sdk/credentials.h"
#include "kova/credentials.h"
#include "process_credentials.h"
#include "syslog_capture.h"

namespace kovalumo::sdk {
namespace {

using testing_support::Credentials;

Credentials Of(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  return {uid, gid, groups};
}

// A switch back to root gives root the groups that the user database lists for it; a host that
// starts as root with other groups gets those back, not its own. Start the tests from there.
class RealSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TakeRootGroups());
    host_ = Credentials::Current();
  }
  Credentials host_;
};

TEST(TestUserDatabase, IsInForce) {
  EXPECT_TRUE(testing_support::TestUserDatabaseActive())
      << "nss_wrapper is not active: check LD_PRELOAD against the architecture of this test";
}

struct SwitchCase {
  const char* user;
  Credentials expected;
};

class RealSwitch : public RealSwitchTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RealSwitch, TakesOnTheUserAndGivesTheHostBack) {
  {
    SDKCredentials scope(GetParam().user);
    EXPECT_EQ(Credentials::Current(), GetParam().expected);
  }
  EXPECT_EQ(Credentials::Current(), host_);
}

INSTANTIATE_TEST_SUITE_P(Users, RealSwitch,
                         ::testing::Values(SwitchCase{"alice", Of(1001, 1001, {1001, 100})},
                                           SwitchCase{"KovaLumo", Of(990, 990, {990})},
                                           SwitchCase{"carol",
                                                      Of(0, 0, {0})},  // listed in "administrators"
                                           SwitchCase{"dave", Of(0, 0, {0})},  // its primary group
                                           SwitchCase{"erin", Of(100000, 100000, {100000})}),
                         [](const auto& info) { return std::string(info.param.user); });

TEST_F(RealSwitchTest, NestedScopesAsInABookmarkCall) {
  {
    SDKCredentials login("alice");
    {
      SDKCredentials service("KovaLumo");
      EXPECT_EQ(Credentials::Current(), Of(990, 990, {990}));
    }
    EXPECT_EQ(Credentials::Current(), Of(1001, 1001, {1001, 100}));
  }
  EXPECT_EQ(Credentials::Current(), host_);
}

TEST_F(RealSwitchTest, UnknownUserIs503AndLeavesTheIdentityAlone) {
  try {
    SDKCredentials scope("nobody-here");
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 503);
  }
  EXPECT_EQ(Credentials::Current(), host_);
  EXPECT_EQ(testing_support::CapturedLog().size(), 1u);
}

// Users whose ids the kernel refuses: the switch stops part-way and is taken back whole.
struct UntakableCase {
  const char* user;
  const char* step;
};

class UntakableUser : public RealSwitchTest, public ::testing::WithParamInterface<UntakableCase> {};

TEST_P(UntakableUser, Is503AndTheHostIsWhole) {
  errno = 0;
  EXPECT_FALSE(ResetCredentialsByName(GetParam().user, true));
  EXPECT_EQ(errno, EINVAL) << "the step's own error";
  EXPECT_EQ(Credentials::Current(), host_);
  try {
    SDKCredentials scope(GetParam().user);
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 503);
  }
  EXPECT_EQ(Credentials::Current(), host_);
}

// frank's primary group is 4294967295, eve's user id.
INSTANTIATE_TEST_SUITE_P(Users, UntakableUser,
                         ::testing::Values(UntakableCase{"frank", "groups"},
                                           UntakableCase{"eve", "uid"}),
                         [](const auto& info) { return std::string(info.param.step); });

}  // namespace
}  // namespace kovalumo::sdk
