/*
 * Looks the account up, compares it with the effective uid and, for root, changes the groups and
 * ids, then reads the uids back. Both lookups come before the first change. After a false return
 * the caller must stop, since some of the ids may have changed already.
 */
#include "service_account.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "user_db.h"

namespace kovalumo::store_tool {

bool BecomeServiceAccount(std::string* error) {
  kova::system::UserEntry account;
  const int found = kova::system::LookupUserByName(kServiceAccount, &account);
  if (found != 0) {
    *error = std::string("cannot look up the service account ") + kServiceAccount + ": " +
             (found == ENOENT ? "no such user" : strerror(found));
    return false;
  }
  const uid_t euid = geteuid();
  // Returns before setgroups, which needs root's rights and would fail for the account itself.
  if (euid == account.uid) return true;
  if (euid != 0) {
    *error = std::string("run as root or as the service account ") + kServiceAccount + " (uid " +
             std::to_string(account.uid) + "), not as uid " + std::to_string(euid);
    return false;
  }
  std::vector<gid_t> groups;
  const int listed = kova::system::LookupGroupList(account, &groups);
  if (listed != 0) {
    *error = std::string("cannot list the groups of ") + kServiceAccount + ": " + strerror(listed);
    return false;
  }
  // Groups and gid while still root, the uid last: once it is given up nothing else may change.
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(account.gid, account.gid, account.gid) != 0 ||
      setresuid(account.uid, account.uid, account.uid) != 0) {
    *error = std::string("cannot take on the service account ") + kServiceAccount + ": " +
             strerror(errno);
    return false;
  }
  // The saved uid is checked too: left at 0, it would let the process become root again.
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || real != account.uid ||
      effective != account.uid || saved != account.uid) {
    *error = std::string("the switch to ") + kServiceAccount + " did not hold";
    return false;
  }
  return true;
}

}  // namespace kovalumo::store_tool
