// A served worker's identity over a run of calls: fixed before the first one, whole after each,
// also after calls whose user cannot be taken on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "process_credentials.h"
#include "serve_process.h"
#include "wire_form.h"

namespace reliability {
namespace {

using kova::system::Credentials;

const std::string kNoCredentials = host_testing::ModuleError(503);

// The effective ids and groups of `pid` as /proc shows them.
Credentials CredentialsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
  while (std::getline(status, line)) {
    std::istringstream fields(line.substr(line.find(':') + 1));
    unsigned long real = 0, effective = 0;
    if (line.rfind("Uid:", 0) == 0 && fields >> real >> effective) euid = effective;
    if (line.rfind("Gid:", 0) == 0 && fields >> real >> effective) egid = effective;
    if (line.rfind("Groups:", 0) == 0) {
      for (unsigned long gid; fields >> gid;) groups.push_back(static_cast<gid_t>(gid));
    }
  }
  return Credentials::Of(euid, egid, groups);
}

class WorkerIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    folder_ = std::make_unique<ServeFolder>(std::vector<User>{});
    // Root in a second group, as a system's "shadow" group makes it: a fresh worker has other
    // groups than a switch back to root gives.
    std::ofstream(folder_->path("group"), std::ios::app) << "shadow:x:42:root\n";
    host_ = std::make_unique<ServeProcess>(*folder_, 1);
    worker_ = static_cast<pid_t>(host_->Stats()["worker_pid"].asInt());
    ASSERT_GT(worker_, 0);
  }

  std::unique_ptr<ServeFolder> folder_;
  std::unique_ptr<ServeProcess> host_;
  pid_t worker_ = 0;
};

TEST_F(WorkerIdentity, IsRootsFromTheUserDatabaseBeforeAndAfterEveryCall) {
  const Credentials root = Credentials::Of(0, 0, {0, 42});
  EXPECT_EQ(CredentialsOf(worker_), root) << "before the first call";
  EXPECT_EQ(host_->Call("alice", "get", "{}").status, 200);
  EXPECT_EQ(CredentialsOf(worker_), root) << "after a user's call";
  EXPECT_EQ(host_->Call("carol", "get", "{}").status, 200);
  EXPECT_EQ(CredentialsOf(worker_), root) << "after an administrator's call";
  EXPECT_EQ(host_->Stats()["worker_pid"].asInt(), worker_);
  EXPECT_EQ(host_->Stats()["worker_restarts"].asInt(), 0);
}

// eve's user id and frank's primary group are ids the kernel refuses: their switches stop
// part-way, at the user and at the groups, and are taken back whole.
TEST_F(WorkerIdentity, UsersWhoseIdsCannotBeTakenAre503AndNoWorkerEnds) {
  const Credentials before = CredentialsOf(worker_);
  for (int round = 0; round < 6; ++round) {
    for (const char* user : {"eve", "frank"}) {
      const ServeProcess::Reply reply = host_->Call(user, "get", "{}");
      EXPECT_EQ(reply.status, 200) << user;
      EXPECT_EQ(reply.body, kNoCredentials) << user;
    }
  }
  EXPECT_EQ(CredentialsOf(worker_), before);
  EXPECT_EQ(host_->Call("alice", "get", "{}").status, 200);
  const Json::Value stats = host_->Stats();
  EXPECT_EQ(stats["worker_pid"].asInt(), worker_);
  EXPECT_EQ(stats["worker_restarts"].asInt(), 0);
}

}  // namespace
}  // namespace reliability
