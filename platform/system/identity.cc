#include "kova/identity.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "user_db.h"

namespace kova::system {

namespace {

// Room for the groups of most users at the first read: every switch reads them back.
constexpr size_t kUsualGroups = 32;

}  // namespace

Identity Identity::Current() {
  std::vector<gid_t> groups(kUsualGroups);
  // A list too long for the room is counted and read again; it may grow in between when another
  // thread changes it: then again.
  for (;;) {
    const int got = getgroups(static_cast<int>(groups.size()), groups.data());
    if (got >= 0) {
      groups.resize(static_cast<size_t>(got));
      break;
    }
    const int count = errno == EINVAL ? getgroups(0, nullptr) : -1;
    if (count < 0) {
      groups.clear();
      break;
    }
    // Never a room of 0: getgroups(0, ...) counts without reading.
    groups.resize(std::max<size_t>(static_cast<size_t>(count), 1));
  }
  return Of(geteuid(), getegid(), std::move(groups));
}

Identity Identity::Of(uid_t euid, gid_t egid, std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return Identity{euid, egid, std::move(groups)};
}

std::string Identity::Describe() const {
  std::string text =
      "euid " + std::to_string(euid) + ", egid " + std::to_string(egid) + ", groups {";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(groups[i]);
  }
  return text + "}";
}

int IdentityOf(const std::string& name, Identity* out) {
  UserEntry user;
  std::vector<gid_t> groups;
  int err = LookupUserByName(name, &user);
  if (err == 0) err = LookupGroupList(user, &groups);
  if (err == 0) *out = Identity::Of(user.uid, user.gid, std::move(groups));
  return err;
}

int TakeRootGroups() {
  Identity root;
  const int err = IdentityOf("root", &root);
  if (err != 0) return err;
  return setgroups(root.groups.size(), root.groups.data()) == 0 ? 0 : errno;
}

}  // namespace kova::system
