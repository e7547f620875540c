// The system layers over NSS with the tests' user database.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "identity.h"
#include "kova/core.h"
#include "kova/credentials.h"
#include "kova/sdk.h"

namespace {

TEST(UserLookup, FindsTheTestUserDatabase) {
  ASSERT_TRUE(testing_support::TestUserDatabaseActive())
      << "nss_wrapper is not active: check LD_PRELOAD against the architecture of this test";
  KOVAUSER* user = nullptr;
  ASSERT_EQ(KOVAUserGetByUID(100000, &user), 0);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->szName, "erin");
  EXPECT_EQ(user->uid, 100000u);
  EXPECT_EQ(user->gid, 100000u);
  EXPECT_STREQ(user->szHome, "/home/erin");
  KOVAUserFree(user);
}

TEST(UserLookup, UnknownIdFailsWithENOENTAndLeavesTheRecordAlone) {
  KOVAUSER* user = nullptr;
  EXPECT_LT(KOVAUserGetByUID(4242, &user), 0);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(KLIBCErrGet(), ENOENT);
}

struct AdminCase {
  const char* name;
  int expected;
};

class AdminGroupMember : public ::testing::TestWithParam<AdminCase> {};

TEST_P(AdminGroupMember, ListedOrPrimaryOnly) {
  EXPECT_EQ(KLIBGroupIsAdminGroupMem(GetParam().name, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Users, AdminGroupMember,
                         ::testing::Values(AdminCase{"carol", 1}, AdminCase{"dave", 1},
                                           AdminCase{"alice", 0}, AdminCase{"root", 0},
                                           AdminCase{"KovaLumo", 0}, AdminCase{"nobody_here", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResetCredentials, RefusesUnknownUsersAndPermanentChanges) {
  const uid_t before = geteuid();
  errno = 0;
  EXPECT_FALSE(ResetCredentialsByName("nobody-here", true));
  EXPECT_EQ(KLIBCErrGet(), ENOENT);
  EXPECT_FALSE(ResetCredentialsByName("alice", false));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(geteuid(), before);
}

TEST(ResetCredentials, PassesThroughRootFromOneUserToAnother) {
  SKIP_UNLESS_ROOT();
  ASSERT_TRUE(ResetCredentialsByName("alice", true));
  EXPECT_EQ(geteuid(), 1001u);
  ASSERT_TRUE(ResetCredentialsByName("erin", true));
  const auto erin = testing_support::Identity::Current();
  EXPECT_EQ(erin, (testing_support::Identity{100000, 100000, {100000}}));
  ASSERT_TRUE(ResetCredentialsByName("root", true));
  EXPECT_EQ(geteuid(), 0u);
}

TEST(ProcFork, ForksLikeFork) {
  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) _exit(7);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
