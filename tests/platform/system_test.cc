// The system layers over NSS with the tests' user database.
#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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

// A list longer than the first read makes room for is read whole, at its own size.
TEST(Identity, CurrentHoldsEveryGroupOfALongList) {
  SKIP_UNLESS_ROOT();
  const auto before = testing_support::Identity::Current();
  std::vector<gid_t> many;
  for (gid_t gid = 300; gid > 200; --gid) many.push_back(gid);
  ASSERT_EQ(setgroups(many.size(), many.data()), 0);
  const auto now = testing_support::Identity::Current();
  ASSERT_EQ(setgroups(before.groups.size(), before.groups.data()), 0);
  std::sort(many.begin(), many.end());
  EXPECT_EQ(now.groups, many);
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

std::vector<int> DescriptorsOf(pid_t pid) {
  std::vector<int> fds;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return {-1};
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// What a host holds when it forks for a call: a listening socket, a file open for writing, a
// pipe, a descriptor far above the rest. The child, stopped before it does anything of its own,
// holds none of them.
TEST(ProcFork, ChildHoldsOnlyTheStandardDescriptors) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  char path[] = "/tmp/kovalumo-fork-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(dup2(file, 900), 900);

  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(DescriptorsOf(pid), (std::vector<int>{0, 1, 2}));
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (const int fd : {listener, file, pipe_fds[0], pipe_fds[1], 900}) close(fd);
}

}  // namespace
