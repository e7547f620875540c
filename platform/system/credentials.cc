#include "kova/credentials.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kova/core.h"
#include "user_db.h"

namespace {

bool GroupsAre(std::vector<gid_t> wanted) {
  const int count = getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> actual(static_cast<size_t>(count));
  if (getgroups(count, actual.data()) != count) return false;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::sort(actual.begin(), actual.end());
  actual.erase(std::unique(actual.begin(), actual.end()), actual.end());
  return wanted == actual;
}

}  // namespace

// glibc's set*id wrappers apply to every thread of the process and use the 32-bit id system calls
// on i386, so ids above 65535 survive.
bool ResetCredentialsByName(std::string name, bool effective_only) {
  if (!effective_only) {
    errno = EINVAL;
    return false;
  }
  kova::system::UserEntry user;
  std::vector<gid_t> groups;
  int err = kova::system::LookupUserByName(name, &user);
  if (err == 0) err = kova::system::LookupGroupList(user, &groups);
  if (err != 0) {
    KLIBCErrSet(err);
    errno = err == ENOENT ? 0 : err;
    return false;
  }
  // Only root may change groups and take on any user: pass through it on every switch.
  if (geteuid() != 0 && seteuid(0) != 0) return false;
  if (setgroups(groups.size(), groups.data()) != 0) return false;
  if (setegid(user.gid) != 0) return false;
  if (seteuid(user.uid) != 0) return false;
  return geteuid() == user.uid && getegid() == user.gid && GroupsAre(groups);
}
