// The process's identity, for tests that make real credential switches.
#ifndef TESTS_SUPPORT_PROCESS_CREDENTIALS_H_
#define TESTS_SUPPORT_PROCESS_CREDENTIALS_H_

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "kova/credentials_switch.h"
#include "kova/process_credentials.h"

namespace kova::system {
// How gtest prints an Credentials in a failed comparison.
inline void PrintTo(const Credentials& id, std::ostream* out) { *out << id.Describe(); }
}  // namespace kova::system

namespace testing_support {

using kova::system::Credentials;

// Gives this process root's groups as the tests' user database lists them: the groups that a
// switch back to root restores, so that a host's identity before and after a call compare
// equal. Needs root.
inline bool TakeRootGroups() { return kova::system::TakeRootGroups() == 0; }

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

#endif  // TESTS_SUPPORT_PROCESS_CREDENTIALS_H_
