#include "kova/process_credentials.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "user_db.h"

namespace kova::system {

namespace {

// Room on the stack for the groups of most users: every switch reads them back, and one call
// into it reads them whole.
constexpr int kUsualGroups = 32;

}  // namespace

Credentials Credentials::Current() {
  gid_t room[kUsualGroups];
  const int fits = getgroups(kUsualGroups, room);
  if (fits >= 0) return Of(geteuid(), getegid(), std::vector<gid_t>(room, room + fits));
  std::vector<gid_t> groups;
  // A longer list is counted, then read; it may grow in between when another thread changes
  // it: then again. Never a room of 0: getgroups(0, ...) counts instead of reading, and the
  // count of a list that grew would stand for groups never read.
  for (;;) {
    const int count = getgroups(0, nullptr);
    if (count < 0) break;
    groups.resize(static_cast<size_t>(std::max(count, 1)));
    const int got = getgroups(static_cast<int>(groups.size()), groups.data());
    if (got >= 0) {
      groups.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != EINVAL) {
      groups.clear();
      break;
    }
  }
  return Of(geteuid(), getegid(), std::move(groups));
}

Credentials Credentials::Of(uid_t euid, gid_t egid, std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return Credentials{euid, egid, std::move(groups)};
}

std::string Credentials::Describe() const {
  std::string text =
      "euid " + std::to_string(euid) + ", egid " + std::to_string(egid) + ", groups {";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(groups[i]);
  }
  return text + "}";
}

int CredentialsOf(const std::string& name, Credentials* out) {
  UserEntry user;
  std::vector<gid_t> groups;
  int err = LookupUserByName(name, &user);
  if (err == 0) err = LookupGroupList(user, &groups);
  if (err == 0) *out = Credentials::Of(user.uid, user.gid, std::move(groups));
  return err;
}
}  // namespace kova::system
