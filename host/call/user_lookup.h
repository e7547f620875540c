// Users of the system's user database, by name.
#ifndef HOST_USER_LOOKUP_H_
#define HOST_USER_LOOKUP_H_

#include <sys/types.h>

#include <string>

namespace kovalumo::host {

struct UserLookup {
  enum class Status { kFound, kUnknown, kFailed };
  Status status = Status::kFailed;
  uid_t uid = 0;
  std::string error;  // for kFailed: what the look-up reported
};

// Looks `name` up with getpwnam_r, growing the buffer as needed. Thread-safe.
UserLookup LookUpUser(const std::string& name);

}  // namespace kovalumo::host

#endif  // HOST_USER_LOOKUP_H_
