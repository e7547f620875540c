/*
 * Looks a name up in the user database with the reentrant getpwnam_r, growing its buffer until the
 * entry fits, and tells a name that does not exist from a lookup that failed.
 */
#include "user_lookup.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kovalumo::host {

UserLookup LookUpUser(const std::string& name) {
  UserLookup result;
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  constexpr size_t kLargestBuffer = 1 << 20;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means that the buffer is too small: 1024 bytes become 2048, then 4096. Once it holds
    // 1 MiB or more, ERANGE is reported as kFailed, which bounds the loop.
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Some NSS modules report a missing name as ENOENT rather than 0 with no entry.
    if (found != nullptr) {
      result.status = UserLookup::Status::kFound;
      result.uid = entry.pw_uid;
    } else if (error == 0 || error == ENOENT || error == ESRCH) {
      result.status = UserLookup::Status::kUnknown;
    } else {
      result.status = UserLookup::Status::kFailed;
      result.error = std::strerror(error);
    }
    return result;
  }
}

}  // namespace kovalumo::host
