#include "user_db.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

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

// Answers from the open scope's memo, or asks `look_up` and keeps its answer there. A user found
// is kept under both its name and its id: either look-up finds it afterwards.
template <typename Key, typename Entry, typename LookUp>
int Remembered(std::map<Key, UserDbMemo::Answer<Entry>> UserDbMemo::*table, const Key& key,
               Entry* out, const LookUp& look_up) {
  UserDbMemo* memo = OpenUserDbMemo();
  if (memo == nullptr) return look_up(out);
  const auto known = (memo->*table).find(key);
  if (known != (memo->*table).end()) {
    if (known->second.err == 0) *out = known->second.entry;
    return known->second.err;
  }
  UserDbMemo::Answer<Entry> answer;
  answer.err = look_up(&answer.entry);
  if (answer.err == 0) *out = answer.entry;
  if constexpr (std::is_same_v<Entry, UserEntry>) {
    if (answer.err == 0) {
      memo->users_by_name.emplace(answer.entry.name, answer);
      memo->users_by_id.emplace(answer.entry.uid, answer);
    }
  }
  (memo->*table).emplace(key, std::move(answer));
  return (memo->*table).at(key).err;
}

int AskUserById(uid_t uid, UserEntry* out) {
  passwd pw{};
  UserEntry copy;
  int err = WithNssBuffer(&pw, [&](passwd* entry, char* buf, size_t len, passwd** result) {
    const int rc = getpwuid_r(uid, entry, buf, len, result);
    if (rc == 0 && *result != nullptr) CopyUser(*entry, &copy);
    return rc;
  });
  if (err == 0) *out = std::move(copy);
  return err;
}

int AskUserByName(const std::string& name, UserEntry* out) {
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

int AskGroupByName(const std::string& name, GroupEntry* out) {
  group gr{};
  GroupEntry copy;
  int err = WithNssBuffer(&gr, [&](group* entry, char* buf, size_t len, group** result) {
    const int rc = getgrnam_r(name.c_str(), entry, buf, len, result);
    if (rc == 0 && *result != nullptr) {
      copy.gid = entry->gr_gid;
      copy.members.clear();
      for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
        copy.members.emplace_back(*member);
      }
    }
    return rc;
  });
  if (err == 0) *out = std::move(copy);
  return err;
}

int AskGroupList(const UserEntry& user, std::vector<gid_t>* out) {
  const KeepErrno keep;
  int count = 16;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    int found = count;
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

}  // namespace

int LookupUserById(uid_t uid, UserEntry* out) {
  return Remembered(&UserDbMemo::users_by_id, uid, out,
                    [uid](UserEntry* entry) { return AskUserById(uid, entry); });
}

int LookupUserByName(const std::string& name, UserEntry* out) {
  return Remembered(&UserDbMemo::users_by_name, name, out,
                    [&name](UserEntry* entry) { return AskUserByName(name, entry); });
}

int LookupGroupByName(const std::string& name, GroupEntry* out) {
  return Remembered(&UserDbMemo::groups_by_name, name, out,
                    [&name](GroupEntry* entry) { return AskGroupByName(name, entry); });
}

int LookupGroupList(const UserEntry& user, std::vector<gid_t>* out) {
  return Remembered(&UserDbMemo::group_lists, std::make_pair(user.name, user.gid), out,
                    [&user](std::vector<gid_t>* groups) { return AskGroupList(user, groups); });
}

}  // namespace kova::system
