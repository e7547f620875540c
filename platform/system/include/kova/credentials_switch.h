// Every change of a process's (or a thread's) effective ids and groups that the platform makes,
// in one place: the effective switch of ResetCredentialsByName, root's groups for a host, the
// switch for good of a tool that takes on the service account, and the store's switch of one
// thread. None of them logs; each leaves the caller to decide what a failure means.
#ifndef KOVA_CREDENTIALS_SWITCH_H_
#define KOVA_CREDENTIALS_SWITCH_H_

#include <sys/types.h>

#include "kova/process_credentials.h"

namespace kova::system {

// Takes on `target`'s effective ids and groups, through root, from the effective user `euid`
// (only root may change groups and take on any user). Returns 0, or the errno of the first step
// that failed (EPERM when every step said yes and the identity in force is another one), the
// process then being anywhere on the way. glibc applies it to every thread of the process.
int SwitchEffective(const Credentials& target, uid_t euid);

// Sets the process's supplementary groups to root's from the user database: the groups that a
// switch back to root gives, so that a process running as root compares equal before a call
// that switches and after it. Needs root. Returns 0 or the error number.
int TakeRootGroups();

// As root, takes on the user `name` for good: its groups, then its real, effective and saved
// gid and uid, read back. Returns 0, ENOENT for an unknown user, EPERM when the ids read back
// are not the user's, or the error number of the step that failed.
int SwitchForGood(const std::string& name);

// Switches the calling thread alone (the raw system call, not the C library's, which switches
// every thread) to the effective uid `uid` for its life, and back. Nothing happens when the
// thread runs as `uid` already or the switch is not allowed. Leaves errno as it was.
class ThreadEffectiveUid {
 public:
  explicit ThreadEffectiveUid(uid_t uid);
  ~ThreadEffectiveUid();
  ThreadEffectiveUid(const ThreadEffectiveUid&) = delete;
  ThreadEffectiveUid& operator=(const ThreadEffectiveUid&) = delete;

 private:
  uid_t previous_;
  bool switched_;
};

}  // namespace kova::system

#endif  // KOVA_CREDENTIALS_SWITCH_H_
