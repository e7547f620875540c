// A scripted stand-in for the system libraries, linked into a test in place of the real ones:
// a user database of its own, effective ids that only ResetCredentialsByName changes (the test
// executable's geteuid and getegid report them), scripted failures with errno, and a record of
// the calls made.
#ifndef TESTS_SUPPORT_FAKE_SYSTEM_H_
#define TESTS_SUPPORT_FAKE_SYSTEM_H_

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake_system {

struct User {
  std::string name;
  uid_t uid;
  gid_t gid;
};

struct State {
  std::vector<User> users;
  uid_t euid = 0;
  gid_t egid = 0;

  // KOVAUserGetByUID: a scripted failure returns `lookup_result` (negative), or 0 with a null
  // record when `lookup_null_record`; `lookup_error` is what KLIBCErrGet then reports.
  bool lookup_fails = false;
  int lookup_result = -1;
  bool lookup_null_record = false;
  int lookup_error = 0;
  int lookup_errno = 0;

  // KLIBGroupIsAdminGroupMem result per name; 0 for any other name.
  std::map<std::string, int> admin_result;

  // ResetCredentialsByName refuses these names, leaving the ids alone and setting errno.
  std::set<std::string> refuse_switch_to;
  int switch_errno = 0;

  // KLIBCProcForkEx: a real fork, unless `fork_result` is negative, which it returns with
  // `fork_errno` set. `forked` holds the pids of the children made.
  int fork_result = 0;
  int fork_errno = 0;
  std::vector<pid_t> forked;

  // Calls in order: "geteuid", "getegid", "KOVAUserGetByUID <uid>", "KOVAUserFree",
  // "KLIBGroupIsAdminGroupMem <name> <flags>", "ResetCredentialsByName <name>",
  // "KLIBCProcForkEx <flags>". Recorded only while `recording` is true.
  bool recording = false;
  std::vector<std::string> calls;
};

// The state; Reset() brings back the default users (root 0, alice 1001, KovaLumo 990) with
// the process running as root, and clears everything else.
State& Get();
void Reset();

// Waits for every child in `forked` and returns their exit statuses (-1 for one that did not
// exit normally).
std::vector<int> ReapForked();

}  // namespace fake_system

#endif  // TESTS_SUPPORT_FAKE_SYSTEM_H_
