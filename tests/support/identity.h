// The process's effective identity, for tests that make real credential switches.
#ifndef TESTS_SUPPORT_IDENTITY_H_
#define TESTS_SUPPORT_IDENTITY_H_

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct Identity {
  uid_t euid;
  gid_t egid;
  std::vector<gid_t> groups;  // sorted

  static Identity Current() {
    Identity id{geteuid(), getegid(), {}};
    const int count = getgroups(0, nullptr);
    id.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0) id.groups.resize(static_cast<size_t>(getgroups(count, id.groups.data())));
    std::sort(id.groups.begin(), id.groups.end());
    id.groups.erase(std::unique(id.groups.begin(), id.groups.end()), id.groups.end());
    return id;
  }

  bool operator==(const Identity& other) const {
    return euid == other.euid && egid == other.egid && groups == other.groups;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Identity& id) {
  out << "euid " << id.euid << ", egid " << id.egid << ", groups {";
  for (gid_t gid : id.groups) out << ' ' << gid;
  return out << " }";
}

// Gives this process root's groups as the tests' user database lists them, {0}: the groups that
// a switch back to root restores, so that a host's identity before and after a call compare
// equal. Needs root.
inline bool TakeRootGroups() {
  const gid_t root_groups[] = {0};
  return setgroups(1, root_groups) == 0;
}

// The uid of `user` in the user database in force, (uid_t)-1 for a name it does not know.
inline uid_t UidOf(const std::string& user) {
  const passwd* pw = getpwnam(user.c_str());
  return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// True when the tests' own user database is in force (a 32-bit process ignores a 64-bit
// preload without a word, and would then see the machine's users instead).
inline bool TestUserDatabaseActive() {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  return getpwnam_r("KovaLumo", &pw, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
         pw.pw_uid == 990;
}

}  // namespace testing_support

#define SKIP_UNLESS_ROOT()                                                              \
  do {                                                                                  \
    if (getuid() != 0) GTEST_SKIP() << "needs root: this test makes real set*id calls"; \
  } while (0)

#endif  // TESTS_SUPPORT_IDENTITY_H_
