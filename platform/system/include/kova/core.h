// Process and error helpers of the storage system's core library (libkovacore.so.6).
#ifndef KOVA_CORE_H_
#define KOVA_CORE_H_

#include "kova/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Forks the calling process, as fork(2) does: 0 in the child, the child's pid in the parent, a
// negative value (errno set) when no child was made. `flags` is reserved; callers pass 1.
// The child holds nothing of its parent's but descriptors 0, 1 and 2: every other one, the
// system log's included, is closed before this returns in it; its next syslog() reconnects.
KOVA_EXPORT int KLIBCProcForkEx(int flags);

// The error number of the last failed call of the system libraries in this thread; 0 when none
// has failed yet.
KOVA_EXPORT int KLIBCErrGet(void);

// Records `err` as the error number of the failed call; for the system libraries themselves.
KOVA_EXPORT void KLIBCErrSet(int err);

#ifdef __cplusplus
}
#endif

#endif  // KOVA_CORE_H_
