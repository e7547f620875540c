// Credential changes of the storage system's credentials library (libkovacredentials.so.6).
#ifndef KOVA_CREDENTIALS_H_
#define KOVA_CREDENTIALS_H_

#include <string>

#include "kova/export.h"

// Makes the named user the process's effective user: supplementary groups, effective group and
// effective user, for every thread of the process. The process must be able to regain root (its
// real or saved user id is 0). Only effective changes are offered: `effective_only` false is
// refused with errno EINVAL.
// All or nothing: returns true when the identity read back afterwards (kova/identity.h) is the
// user's, whole; otherwise puts back the identity in force at the call, reads that back whole, and
// returns false with errno of the step that failed (0 for an unknown user, EPERM when the steps
// all passed but did not take). When the way back fails too, logs and ends the process (abort).
// Not serialised: callers that switch from several threads take their own lock.
KOVA_EXPORT bool ResetCredentialsByName(std::string name, bool effective_only);

#endif  // KOVA_CREDENTIALS_H_
