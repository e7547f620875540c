// A scripted stand-in for the system libraries, linked into a test in place of the real ones:
// a user database of its own, effective ids and groups that only the test executable's own id
// calls (fake_ids.cc: geteuid, getegid, getgroups, setgroups, setegid, seteuid) report and change,
// scripted failures with errno, and a record of the calls made. fake_ids.cc alone may also sit
// under the real credentials library, whose set*id calls then land here.
#ifndef TESTS_SUPPORT_FAKE_SYSTEM_H_
#define TESTS_SUPPORT_FAKE_SYSTEM_H_

#include <sys/types.h>

#include <cerrno>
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
  std::vector<gid_t> groups;  // in the order set
  // getgroups: before its call number N (from 1; getgroups_calls counts them), the groups become
  // regroup[N], as when another thread changes them between two reads.
  std::map<int, std::vector<gid_t>> regroup;
  int getgroups_calls = 0;

  // The id calls "setgroups", "setegid" and "seteuid", by name: after `after` calls that pass,
  // the next `times` change nothing and fail with `err`, or, `silently`, report success.
  // ResetCredentialsByName below takes its steps (groups, gid, uid) through them, so it stops
  // part-way at a refused one, as a real switch that met a refusal would.
  struct Refusal {
    int after = 0;
    int times = 1;
    int err = EPERM;
    bool silently = false;
  };
  std::map<std::string, Refusal> refusals;

  // KOVAUserGetByUID: a scripted failure returns `lookup_result` (negative), or 0 with a null
  // record when `lookup_null_record`; `lookup_error` is what KLIBCErrGet then reports.
  bool lookup_fails = false;
  int lookup_result = -1;
  bool lookup_null_record = false;
  int lookup_error = 0;
  int lookup_errno = 0;

  // KLIBGroupIsAdminGroupMem result per name; 0 for any other name.
  std::map<std::string, int> admin_result;

  // ResetCredentialsByName refuses these names outright, leaving the ids alone and setting
  // errno.
  std::set<std::string> refuse_switch_to;
  int switch_errno = 0;

  // KLIBCProcForkEx: a real fork, unless `fork_result` is negative, which it returns with
  // `fork_errno` set. `forked` holds the pids of the children made.
  int fork_result = 0;
  int fork_errno = 0;
  std::vector<pid_t> forked;

  // Calls in order: "geteuid", "getegid", "getgroups", "setgroups <gid>,...", "setegid <gid>",
  // "seteuid <uid>", "KOVAUserGetByUID <uid>", "KOVAUserFree",
  // "KLIBGroupIsAdminGroupMem <name> <flags>", "ResetCredentialsByName <name>",
  // "KLIBCProcForkEx <flags>". Recorded only while `recording` is true. The steps that
  // ResetCredentialsByName takes are not recorded apart.
  bool recording = false;
  std::vector<std::string> calls;
};

// The state; Reset() brings back the default users (root 0, alice 1001, KovaLumo 990) with
// the process running as root with groups {0}, and clears everything else.
State& Get();
void Reset();

// The id calls' effect, as the test executable's set*id calls make it, without recording: false
// with errno set when scripted to fail.
bool SetGroups(const std::vector<gid_t>& groups);
bool SetEgid(gid_t gid);
bool SetEuid(uid_t uid);

// While watching, every library call that the credential code makes under its lock
// (KOVAUserGetByUID, KLIBGroupIsAdminGroupMem, ResetCredentialsByName) lingers a moment and
// notes whether another thread is inside one of them at the same time; Overlapped() tells, also
// after the watch has ended. Thread-safe.
void WatchForOverlap(bool on);
bool Overlapped();

// Waits for every child in `forked` and returns their exit statuses (-1 for one that did not
// exit normally).
std::vector<int> ReapForked();

}  // namespace fake_system

#endif  // TESTS_SUPPORT_FAKE_SYSTEM_H_
