#include "kova/credentials.h"

#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kova/core.h"
#include "kova/credentials_switch.h"
#include "kova/process_credentials.h"

namespace {

using kova::system::Credentials;

}  // namespace

// glibc's set*id wrappers apply to every thread of the process and use the 32-bit id system calls
// on i386, so ids above 65535 survive.
bool ResetCredentialsByName(std::string name, bool effective_only) {
  if (!effective_only) {
    errno = EINVAL;
    return false;
  }
  Credentials target;
  const int lookup = kova::system::CredentialsOf(name, &target);
  if (lookup != 0) {
    KLIBCErrSet(lookup);
    errno = lookup == ENOENT ? 0 : lookup;
    return false;
  }
  const Credentials before = Credentials::Current();
  const int failure = kova::system::SwitchEffective(target, before.euid);
  if (failure == 0) return true;
  // A switch that stopped part-way is taken back whole: no caller may ever run under an identity
  // that is neither the one it had nor the one it asked for.
  if (kova::system::SwitchEffective(before, geteuid()) != 0 && Credentials::Current() != before) {
    const Credentials now = Credentials::Current();
    syslog(LOG_CRIT,
           "switch to %s failed (errno %d) and the identity before it (%s) cannot be put back: "
           "now %s; the process ends",
           name.c_str(), failure, before.Describe().c_str(), now.Describe().c_str());
    abort();
  }
  errno = failure;
  return false;
}
