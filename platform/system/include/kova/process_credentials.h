// The process's identity as far as access checks go: effective user, effective group and the
// supplementary groups. The one record of it that the credential layer, the host and the tests
// compare, always whole.
#ifndef KOVA_PROCESS_CREDENTIALS_H_
#define KOVA_PROCESS_CREDENTIALS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace kova::system {

struct Credentials {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;  // sorted, without repeats

  // The identity in force now. Supplementary groups belong to the thread in the kernel, but
  // glibc sets them for every thread of the process at once.
  static Credentials Current();
  // `groups` in any order, repeats allowed.
  static Credentials Of(uid_t euid, gid_t egid, std::vector<gid_t> groups);

  bool operator==(const Credentials& other) const {
    return euid == other.euid && egid == other.egid && groups == other.groups;
  }
  bool operator!=(const Credentials& other) const { return !(*this == other); }

  // "euid 0, egid 0, groups {0 42}", for log lines.
  std::string Describe() const;
};

// The identity that a switch to the user `name` gives: its ids and its groups (the primary one
// included) from the user database. Returns 0, ENOENT for an unknown user, or the NSS error.
int CredentialsOf(const std::string& name, Credentials* out);

}  // namespace kova::system

#endif  // KOVA_PROCESS_CREDENTIALS_H_
