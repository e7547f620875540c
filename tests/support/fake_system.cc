#include "fake_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kova/core.h"
#include "kova/credentials.h"
#include "kova/sdk.h"

namespace fake_system {
namespace {

void Record(const std::string& call) {
  if (Get().recording) Get().calls.push_back(call);
}

const User* Find(uid_t uid) {
  for (const User& user : Get().users) {
    if (user.uid == uid) return &user;
  }
  return nullptr;
}

const User* Find(const std::string& name) {
  for (const User& user : Get().users) {
    if (user.name == name) return &user;
  }
  return nullptr;
}

}  // namespace

State& Get() {
  static State state;
  return state;
}

void Reset() {
  Get() = State();
  Get().users = {{"root", 0, 0}, {"alice", 1001, 1001}, {"KovaLumo", 990, 990}};
}

std::vector<int> ReapForked() {
  std::vector<int> statuses;
  for (pid_t pid : Get().forked) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      statuses.push_back(-1);
    } else {
      statuses.push_back(WEXITSTATUS(status));
    }
  }
  Get().forked.clear();
  return statuses;
}

}  // namespace fake_system

using fake_system::Get;

extern "C" uid_t geteuid(void) {
  fake_system::Record("geteuid");
  return Get().euid;
}

extern "C" gid_t getegid(void) {
  fake_system::Record("getegid");
  return Get().egid;
}

extern "C" int KLIBCErrGet(void) { return Get().lookup_error; }

extern "C" void KLIBCErrSet(int err) { Get().lookup_error = err; }

extern "C" int KOVAUserGetByUID(uid_t uid, KOVAUSER** user) {
  fake_system::Record("KOVAUserGetByUID " + std::to_string(uid));
  const fake_system::User* found = fake_system::Find(uid);
  if (Get().lookup_fails || found == nullptr) {
    errno = Get().lookup_errno;
    if (Get().lookup_null_record) return 0;
    return Get().lookup_result < 0 ? Get().lookup_result : -1;
  }
  auto* record = static_cast<KOVAUSER*>(calloc(1, sizeof(KOVAUSER)));
  record->szName = strdup(found->name.c_str());
  record->uid = found->uid;
  record->gid = found->gid;
  *user = record;
  return 0;
}

extern "C" int KOVAUserFree(KOVAUSER* user) {
  fake_system::Record("KOVAUserFree");
  if (user != nullptr) free(user->szName);
  free(user);
  return 0;
}

extern "C" int KLIBGroupIsAdminGroupMem(const char* name, int flags) {
  fake_system::Record("KLIBGroupIsAdminGroupMem " + std::string(name) + " " +
                      std::to_string(flags));
  const auto found = Get().admin_result.find(name);
  return found == Get().admin_result.end() ? 0 : found->second;
}

bool ResetCredentialsByName(std::string name, bool /*effective_only*/) {
  fake_system::Record("ResetCredentialsByName " + name);
  const fake_system::User* user = fake_system::Find(name);
  if (user == nullptr || Get().refuse_switch_to.count(name) != 0) {
    errno = Get().switch_errno;
    return false;
  }
  Get().euid = user->uid;
  Get().egid = user->gid;
  return true;
}

extern "C" int KLIBCProcForkEx(int flags) {
  fake_system::Record("KLIBCProcForkEx " + std::to_string(flags));
  if (Get().fork_result < 0) {
    errno = Get().fork_errno;
    return Get().fork_result;
  }
  const pid_t pid = fork();
  if (pid > 0) Get().forked.push_back(pid);
  return pid;
}
