/*
 * Takes a snapshot of the process identity before a call and compares a fresh one with it
 * afterwards. As root, the supplementary groups are set first, so that the snapshot includes them.
 * A mismatch is logged and reported, not repaired: the caller decides what follows.
 */
#include "call/host_credentials.h"

#include <unistd.h>

#include <cstring>

#include "call/host_log.h"
#include "kova/credentials_switch.h"

namespace kovalumo::host {

bool FixHostCredentials(Credentials* fixed) {
  if (geteuid() == 0) {
    const int err = kova::system::TakeRootGroups();
    if (err != 0) {
      HostLog(LOG_ERR, "cannot give the process root's groups from the user database: %s",
              std::strerror(err));
      return false;
    }
  }
  *fixed = Credentials::Current();
  return true;
}

bool CredentialsKept(const Credentials& fixed, const std::string& what, const char* consequence) {
  const Credentials now = Credentials::Current();
  if (now == fixed) return true;
  HostLog(LOG_CRIT, "%s returned under %s instead of %s%s", what.c_str(), now.Describe().c_str(),
          fixed.Describe().c_str(), consequence);
  return false;
}

}  // namespace kovalumo::host
