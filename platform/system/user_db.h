// NSS look-ups of the system layer, shared by its libraries and the host: re-entrant calls with
// buffers that grow on ERANGE (kova/nss_buffer.h), each answered once per open scope
// (kova/user_db_scope.h).
#ifndef PLATFORM_SYSTEM_USER_DB_H_
#define PLATFORM_SYSTEM_USER_DB_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kova/export.h"

namespace kova::system {

struct UserEntry {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

struct GroupEntry {
  gid_t gid = 0;
  std::vector<std::string> members;
};

// What the look-ups answered in the open scope of a thread: the error number (0 for found) and
// the entry of each name, id and user's group list asked for.
struct UserDbMemo {
  template <typename T>
  struct Answer {
    int err = 0;
    T entry;
  };
  std::map<std::string, Answer<UserEntry>> users_by_name;
  std::map<uid_t, Answer<UserEntry>> users_by_id;
  std::map<std::string, Answer<GroupEntry>> groups_by_name;
  std::map<std::pair<std::string, gid_t>, Answer<std::vector<gid_t>>> group_lists;
};

// The memo of the scope open on the calling thread, null when none is (libkovacore.so.6).
KOVA_EXPORT UserDbMemo* OpenUserDbMemo();

// Each returns 0 on success, ENOENT when there is no such entry, or the NSS error number.
int LookupUserById(uid_t uid, UserEntry* out);
int LookupUserByName(const std::string& name, UserEntry* out);
int LookupGroupByName(const std::string& name, GroupEntry* out);
// The user's supplementary groups, its primary group included.
int LookupGroupList(const UserEntry& user, std::vector<gid_t>* out);

}  // namespace kova::system

#endif  // PLATFORM_SYSTEM_USER_DB_H_
