// Credential changes of the storage system's credentials library (libkovacredentials.so.6).
#ifndef KOVA_CREDENTIALS_H_
#define KOVA_CREDENTIALS_H_

#include <string>

#include "kova/export.h"

// Makes the named user the process's effective user: supplementary groups, effective group and
// effective user, for every thread of the process. The process must be able to regain root (its
// real or saved user id is 0). Only effective changes are offered: `effective_only` false is
// refused with errno EINVAL. Returns true exactly when the ids read back afterwards are the user's;
// on false the process may be left part-way (errno tells why, or is 0 for an unknown user).
// Not serialised: callers that switch from several threads take their own lock.
KOVA_EXPORT bool ResetCredentialsByName(std::string name, bool effective_only);

#endif  // KOVA_CREDENTIALS_H_
