#include "kova/credentials.h"

#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kova/core.h"
#include "kova/identity.h"

namespace {

using kova::system::Identity;

// Takes on `target` through root, from the effective user `euid`: only root may change groups and
// take on any user. Returns 0, or the errno of the first step that failed, the process then being
// anywhere on the way.
int TakeOn(const Identity& target, uid_t euid) {
  if (euid != 0 && seteuid(0) != 0) return errno;
  if (setgroups(target.groups.size(), target.groups.data()) != 0) return errno;
  if (setegid(target.egid) != 0) return errno;
  // Root is the user already in force by now.
  if (target.euid != 0 && seteuid(target.euid) != 0) return errno;
  // Every call said yes, yet the identity is not the one asked for: the system did not let it.
  return Identity::Current() == target ? 0 : EPERM;
}

}  // namespace

// glibc's set*id wrappers apply to every thread of the process and use the 32-bit id system calls
// on i386, so ids above 65535 survive.
bool ResetCredentialsByName(std::string name, bool effective_only) {
  if (!effective_only) {
    errno = EINVAL;
    return false;
  }
  Identity target;
  const int lookup = kova::system::IdentityOf(name, &target);
  if (lookup != 0) {
    KLIBCErrSet(lookup);
    errno = lookup == ENOENT ? 0 : lookup;
    return false;
  }
  const Identity before = Identity::Current();
  const int failure = TakeOn(target, before.euid);
  if (failure == 0) return true;
  // A switch that stopped part-way is taken back whole: no caller may ever run under an identity
  // that is neither the one it had nor the one it asked for.
  if (TakeOn(before, geteuid()) != 0 && Identity::Current() != before) {
    const Identity now = Identity::Current();
    syslog(LOG_CRIT,
           "switch to %s failed (errno %d) and the identity before it (%s) cannot be put back: "
           "now %s; the process ends",
           name.c_str(), failure, before.Describe().c_str(), now.Describe().c_str());
    abort();
  }
  errno = failure;
  return false;
}
