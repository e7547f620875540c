// NSS look-ups of the system layer, shared by its libraries and the host: re-entrant calls with
// buffers that grow on ERANGE (kova/nss_buffer.h).
#ifndef PLATFORM_SYSTEM_USER_DB_H_
#define PLATFORM_SYSTEM_USER_DB_H_

#include <sys/types.h>

#include <string>
#include <vector>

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

// Each returns 0 on success, ENOENT when there is no such entry, or the NSS error number.
int LookupUserById(uid_t uid, UserEntry* out);
int LookupUserByName(const std::string& name, UserEntry* out);
int LookupGroupByName(const std::string& name, GroupEntry* out);
// The user's supplementary groups, its primary group included.
int LookupGroupList(const UserEntry& user, std::vector<gid_t>* out);

}  // namespace kova::system

#endif  // PLATFORM_SYSTEM_USER_DB_H_
