/*
 * Answers the account lookup, admin group, credential switch and fork calls from the state behind
 * Get(), so a test chooses each result and can read back the calls made. Credential switches
 * change the same groups and ids that the fake id calls report. Forks are real, and their pids are
 * kept until ReapForked collects them. A separate watch notices when two threads are inside the
 * lookup or switch calls at once.
 */
#include "fake_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kova/core.h"
#include "kova/credentials.h"
#include "kova/sdk.h"

namespace fake_system {
namespace {

std::atomic<bool> watching{false};
std::atomic<bool> overlapped{false};
std::atomic<int> inside{0};

// Marks a library call of the credential code from start to end while watching.
class Inside {
 public:
  Inside() {
    if (!watching) return;
    // fetch_add returns the count before the addition: the first caller gets 0, and a second
    // arriving during its sleep gets 1 and sets the flag.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Long enough that an unserialised caller in another thread is all but sure to arrive.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ~Inside() {
    if (watching) inside.fetch_sub(1);
  }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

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

// Switch only while no watched call is running: entry and exit each test the flag, so a change in
// between would leave the count unbalanced. Switching off keeps the result for Overlapped.
void WatchForOverlap(bool on) {
  if (on) overlapped = false;
  watching = on;
}

bool Overlapped() { return overlapped; }

std::vector<int> ReapForked() {
  std::vector<int> statuses;
  for (pid_t pid : Get().forked) {
    int status = 0;
    // A child that was killed or cannot be waited for counts as -1, so exits of 0, a kill and 3
    // give {0, -1, 3}.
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

extern "C" int KLIBCErrGet(void) { return Get().lookup_error; }

extern "C" void KLIBCErrSet(int err) { Get().lookup_error = err; }

extern "C" int KOVAUserGetByUID(uid_t uid, KOVAUSER** user) {
  const fake_system::Inside inside;
  fake_system::Record("KOVAUserGetByUID " + std::to_string(uid));
  const fake_system::User* found = fake_system::Find(uid);
  if (Get().lookup_fails || found == nullptr) {
    errno = Get().lookup_errno;
    // Imitates a lookup that reports success yet leaves the caller's pointer untouched.
    if (Get().lookup_null_record) return 0;
    // Keeps the result negative: a lookup_result of -5 is returned as it is, while 0 becomes -1.
    return Get().lookup_result < 0 ? Get().lookup_result : -1;
  }
  // The caller owns the record and its copied name, and releases both through KOVAUserFree.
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
  const fake_system::Inside inside;
  fake_system::Record("KLIBGroupIsAdminGroupMem " + std::string(name) + " " +
                      std::to_string(flags));
  const auto found = Get().admin_result.find(name);
  return found == Get().admin_result.end() ? 0 : found->second;
}

bool ResetCredentialsByName(std::string name, bool /*effective_only*/) {
  const fake_system::Inside inside;
  fake_system::Record("ResetCredentialsByName " + name);
  const fake_system::User* user = fake_system::Find(name);
  if (user == nullptr || Get().refuse_switch_to.count(name) != 0) {
    errno = Get().switch_errno;
    return false;
  }
  // The user id changes last, and a refused step stops the chain with the earlier changes still in
  // place. A silent refusal counts as success, so the chain goes on with that id unchanged.
  return fake_system::SetGroups({user->gid}) && fake_system::SetEgid(user->gid) &&
         fake_system::SetEuid(user->uid);
}

extern "C" int KLIBCProcForkEx(int flags) {
  fake_system::Record("KLIBCProcForkEx " + std::to_string(flags));
  if (Get().fork_result < 0) {
    errno = Get().fork_errno;
    return Get().fork_result;
  }
  const pid_t pid = fork();
  // Only the parent notes the pid; the child gets 0 and has its own copy of the state.
  if (pid > 0) Get().forked.push_back(pid);
  return pid;
}
