// User database helpers of the storage system's SDK library (libkovasdk.so.6), over NSS.
// Thread-safe: every look-up uses the re-entrant NSS calls.
#ifndef KOVA_SDK_H_
#define KOVA_SDK_H_

#include <sys/types.h>

#include "kova/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// One user's record. The name comes first; the record owns its strings.
typedef struct KOVAUSER {
  char* szName;
  uid_t uid;
  gid_t gid;
  char* szHome;
} KOVAUSER;

// Looks up the user with id `uid`. On success returns 0 and sets *user to a new record that the
// caller releases with KOVAUserFree. On failure returns -1, leaves *user alone and records the
// reason for KLIBCErrGet: ENOENT for an unknown user, otherwise the NSS error.
KOVA_EXPORT int KOVAUserGetByUID(uid_t uid, KOVAUSER** user);

// Releases a record from KOVAUserGetByUID; null is accepted. Returns 0.
KOVA_EXPORT int KOVAUserFree(KOVAUSER* user);

// Returns 1 when `name` is a member of the group "administrators" (listed in it, or having it as
// primary group), 0 when it is not, -1 when either cannot be looked up. `flags` is reserved; 0.
KOVA_EXPORT int KLIBGroupIsAdminGroupMem(const char* name, int flags);

#ifdef __cplusplus
}
#endif

#endif  // KOVA_SDK_H_
