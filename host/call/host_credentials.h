// The identity a host process serves under, fixed before its first call and checked, whole,
// after every call: a module that leaves anything of it changed, supplementary groups included,
// must not go on being trusted with the process.
#ifndef HOST_HOST_CREDENTIALS_H_
#define HOST_HOST_CREDENTIALS_H_

#include <string>

#include "kova/process_credentials.h"

namespace kovalumo::host {

using kova::system::Credentials;

// As root, gives the process root's supplementary groups from the user database, the groups
// that a module's switch back to root restores; a fresh process may have none or others. Then
// stores the identity in force in `*fixed`. False, with a log line, when the groups cannot be
// set. A host that is not root cannot switch users and keeps its groups.
bool FixHostCredentials(Credentials* fixed);

// True when the identity in force is `fixed`. Otherwise logs "WHAT returned under NOW instead
// of FIXED" followed by `consequence` and returns false.
bool CredentialsKept(const Credentials& fixed, const std::string& what, const char* consequence);

}  // namespace kovalumo::host

#endif  // HOST_HOST_CREDENTIALS_H_
