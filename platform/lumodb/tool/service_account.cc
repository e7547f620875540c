/*
 * Settles which user the process runs as. The service account's uid is looked up first, a process
 * already under it is left alone, and root alone goes on to the switch.
 */
#include "service_account.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kova/credentials_switch.h"
#include "user_db.h"

namespace kovalumo::store_tool {

bool BecomeServiceAccount(std::string* error) {
  kova::system::UserEntry account;
  const int found = kova::system::LookupUserByName(kServiceAccount, &account);
  // The result is an errno value; ENOENT gets words of its own, as strerror would speak of a
  // missing file.
  if (found != 0) {
    *error = std::string("cannot look up the service account ") + kServiceAccount + ": " +
             (found == ENOENT ? "no such user" : strerror(found));
    return false;
  }
  const uid_t euid = geteuid();
  if (euid == account.uid) return true;
  if (euid != 0) {
    *error = std::string("run as root or as the service account ") + kServiceAccount + " (uid " +
             std::to_string(account.uid) + "), not as uid " + std::to_string(euid);
    return false;
  }
  const int failed = kova::system::SwitchForGood(kServiceAccount);
  if (failed != 0) {
    *error = std::string("cannot take on the service account ") + kServiceAccount + ": " +
             strerror(failed);
    return false;
  }
  return true;
}

}  // namespace kovalumo::store_tool
