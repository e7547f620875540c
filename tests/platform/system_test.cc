// The system layers over NSS with the tests' user database.
#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kova/core.h"
#include "kova/credentials.h"
#include "kova/sdk.h"
#include "process_credentials.h"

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
  const auto erin = testing_support::Credentials::Current();
  EXPECT_EQ(erin, (testing_support::Credentials{100000, 100000, {100000}}));
  ASSERT_TRUE(ResetCredentialsByName("root", true));
  EXPECT_EQ(geteuid(), 0u);
}

// A list longer than the first read makes room for is read whole, at its own size.
TEST(Credentials, CurrentHoldsEveryGroupOfALongList) {
  SKIP_UNLESS_ROOT();
  const auto before = testing_support::Credentials::Current();
  std::vector<gid_t> many;
  for (gid_t gid = 300; gid > 200; --gid) many.push_back(gid);
  ASSERT_EQ(setgroups(many.size(), many.data()), 0);
  const auto now = testing_support::Credentials::Current();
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
// pipe, a descriptor far above the rest. The fork function closes none of them, since it cannot
// know whose they are (a library's open file among them); each part closes its own in a fork
// handler. The child, stopped before it does anything of its own, holds what the handlers left.
int forked_listener = -1;
void CloseListenerInChild() { close(forked_listener); }

TEST(ProcFork, ChildHoldsWhatTheForkHandlersLeave) {
  forked_listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(forked_listener, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(forked_listener, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
  ASSERT_EQ(listen(forked_listener, 1), 0);
  char path[] = "/tmp/kovalumo-fork-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(dup2(file, 900), 900);
  ASSERT_EQ(pthread_atfork(nullptr, nullptr, &CloseListenerInChild), 0);

  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::vector<int> held = DescriptorsOf(pid);
  for (const int fd : {0, 1, 2, file, pipe_fds[0], pipe_fds[1], 900}) {
    EXPECT_NE(std::find(held.begin(), held.end(), fd), held.end()) << fd;
  }
  EXPECT_EQ(std::find(held.begin(), held.end(), forked_listener), held.end());
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (const int fd : {forked_listener, file, pipe_fds[0], pipe_fds[1], 900}) close(fd);
  forked_listener = -1;  // the handler stays registered: closing -1 is harmless
}

// A child's first failure line reports errno: the fork must not leave one of its own there,
// in the child or in the parent.
TEST(ProcFork, LeavesErrnoAsTheForkLeftIt) {
  errno = EDOM;
  const int pid = KLIBCProcForkEx(1);
  if (pid == 0) _exit(errno == EDOM ? 0 : 1);
  const int parents = errno;
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(parents, EDOM) << "errno changed in the parent";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "errno changed in the child";
}

// A fork while another thread works with the system log: the C library's syslog lock is then
// held in the child by a thread that is not there. A child that takes it never returns from the
// fork. (This executable captures syslog() itself; openlog() and closelog() are the library's
// and take its lock.)
TEST(ProcFork, AChildOfAThreadedLoggerIsNotBlocked) {
  constexpr int kChildren = 100;
  std::atomic<bool> logging{true};
  std::thread logger([&] {
    while (logging) {
      openlog("system_layer_test", LOG_NDELAY, LOG_USER);
      closelog();
    }
  });
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const int pid = KLIBCProcForkEx(1);
    if (pid == 0) _exit(0);
    if (pid > 0) children.push_back(pid);
  }
  logging = false;
  logger.join();
  ASSERT_EQ(children.size(), static_cast<size_t>(kChildren));
  // A hang is not a matter of speed: 10 s is beyond any child's time to _exit by far.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int blocked = 0;
  for (const pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == pid) continue;
    ++blocked;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(blocked, 0) << "of " << kChildren << " children";
}

}  // namespace
