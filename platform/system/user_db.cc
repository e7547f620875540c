/*
 * Answers user and group queries with copies that the caller owns. The three entry look-ups share
 * one pattern: WithNssBuffer repeats the call with a larger buffer as needed, the lambda copies
 * the strings while that buffer still exists, and `out` is assigned on success alone, so a failure
 * leaves it unchanged. LookupGroupList grows its own array of ids instead.
 */
#include "user_db.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "kova/nss_buffer.h"

namespace kova::system {
namespace {

void CopyUser(const passwd& pw, UserEntry* out) {
  out->name = pw.pw_name;
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  // A std::string must not be assigned from a null pointer, so an absent home becomes an empty
  // string.
  out->home = pw.pw_dir != nullptr ? pw.pw_dir : "";
}

}  // namespace

int LookupUserById(uid_t uid, UserEntry* out) {
  passwd pw{};
  UserEntry copy;
  int err = WithNssBuffer(&pw, [&](passwd* entry, char* buf, size_t len, passwd** result) {
    const int rc = getpwuid_r(uid, entry, buf, len, result);
    // A return of 0 with a null result means that no such user exists; there is nothing to copy,
    // and WithNssBuffer reports ENOENT.
    if (rc == 0 && *result != nullptr) CopyUser(*entry, &copy);
    return rc;
  });
  if (err == 0) *out = std::move(copy);
  return err;
}

int LookupUserByName(const std::string& name, UserEntry* out) {
  passwd pw{};
  UserEntry copy;
  int err = WithNssBuffer(&pw, [&](passwd* entry, char* buf, size_t len, passwd** result) {
    const int rc = getpwnam_r(name.c_str(), entry, buf, len, result);
    if (rc == 0 && *result != nullptr) CopyUser(*entry, &copy);
    return rc;
  });
  if (err == 0) *out = std::move(copy);
  return err;
}

int LookupGroupByName(const std::string& name, GroupEntry* out) {
  group gr{};
  GroupEntry copy;
  int err = WithNssBuffer(&gr, [&](group* entry, char* buf, size_t len, group** result) {
    const int rc = getgrnam_r(name.c_str(), entry, buf, len, result);
    if (rc == 0 && *result != nullptr) {
      copy.gid = entry->gr_gid;
      copy.members.clear();
      // The member array ends with a null pointer; a group without members gives an empty list.
      for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
        copy.members.emplace_back(*member);
      }
    }
    return rc;
  });
  if (err == 0) *out = std::move(copy);
  return err;
}

int LookupGroupList(const UserEntry& user, std::vector<gid_t>* out) {
  const KeepErrno keep;
  int count = 16;
  // A user in 40 groups fails with room for 16, then succeeds with 40. More attempts cover a list
  // that grows between calls, and the bound keeps the loop from running forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    int found = count;
    // `found` goes in as the array's capacity and comes back as the number of groups.
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &found) >= 0) {
      groups.resize(static_cast<size_t>(found));
      *out = std::move(groups);
      return 0;
    }
    // getgrouplist reports the number it needs in `found` when the array is too small.
    count = found > count ? found : count * 2;
  }
  return ERANGE;
}

}  // namespace kova::system
