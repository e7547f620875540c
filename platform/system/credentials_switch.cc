#include "kova/credentials_switch.h"

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "user_db.h"

namespace kova::system {
namespace {

bool SetThreadEffectiveUid(uid_t uid) {
  constexpr uid_t kUnchanged = static_cast<uid_t>(-1);
#ifdef SYS_setresuid32
  return syscall(SYS_setresuid32, kUnchanged, uid, kUnchanged) == 0;
#else
  return syscall(SYS_setresuid, kUnchanged, uid, kUnchanged) == 0;
#endif
}

}  // namespace

int SwitchEffective(const Credentials& target, uid_t euid) {
  if (euid != 0 && seteuid(0) != 0) return errno;
  if (setgroups(target.groups.size(), target.groups.data()) != 0) return errno;
  if (setegid(target.egid) != 0) return errno;
  // Root is the user already in force by now.
  if (target.euid != 0 && seteuid(target.euid) != 0) return errno;
  // Every call said yes, yet the identity is not the one asked for: the system did not let it.
  return Credentials::Current() == target ? 0 : EPERM;
}

int TakeRootGroups() {
  Credentials root;
  const int err = CredentialsOf("root", &root);
  if (err != 0) return err;
  return setgroups(root.groups.size(), root.groups.data()) == 0 ? 0 : errno;
}

int SwitchForGood(const std::string& name) {
  UserEntry user;
  std::vector<gid_t> groups;
  int err = LookupUserByName(name, &user);
  if (err == 0) err = LookupGroupList(user, &groups);
  if (err != 0) return err;
  // Groups and gid while still root, the uid last: once it is given up nothing else may change.
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(user.gid, user.gid, user.gid) != 0 ||
      setresuid(user.uid, user.uid, user.uid) != 0) {
    return errno;
  }
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || real != user.uid || effective != user.uid ||
      saved != user.uid) {
    return EPERM;
  }
  return 0;
}

ThreadEffectiveUid::ThreadEffectiveUid(uid_t uid) : previous_(geteuid()) {
  const int saved_errno = errno;
  switched_ = previous_ != uid && SetThreadEffectiveUid(uid);
  errno = saved_errno;
}

ThreadEffectiveUid::~ThreadEffectiveUid() {
  const int saved_errno = errno;
  if (switched_) SetThreadEffectiveUid(previous_);
  errno = saved_errno;
}

}  // namespace kova::system
