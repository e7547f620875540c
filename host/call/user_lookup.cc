#include "call/user_lookup.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>

#include "kova/nss_buffer.h"

namespace kovalumo::host {

UserLookup LookUpUser(const std::string& name) {
  UserLookup result;
  passwd entry{};
  const int error = kova::system::WithNssBuffer(
      &entry, [&](passwd* pw, char* buffer, size_t size, passwd** found) {
        const int rc = getpwnam_r(name.c_str(), pw, buffer, size, found);
        if (rc == 0 && *found != nullptr) result.uid = pw->pw_uid;
        return rc;
      });
  // Some NSS modules report a missing name as ENOENT or ESRCH rather than 0 with no entry.
  if (error == 0) {
    result.status = UserLookup::Status::kFound;
  } else if (error == ENOENT || error == ESRCH) {
    result.status = UserLookup::Status::kUnknown;
  } else {
    result.status = UserLookup::Status::kFailed;
    result.error = std::strerror(error);
  }
  return result;
}

}  // namespace kovalumo::host
