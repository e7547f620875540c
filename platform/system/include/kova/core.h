// Process and error helpers of the storage system's core library (libkovacore.so.6).
#ifndef KOVA_CORE_H_
#define KOVA_CORE_H_

#include "kova/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Forks the calling process, as fork(2) does and nothing more: 0 in the child, the child's pid in
// the parent, a negative value (errno set) when no child was made. `flags` is reserved; callers
// pass 1. The child gets its parent's descriptors as fork(2) gives them (those marked
// close-on-exec included) and errno as fork(2) left it; the fork handlers registered with
// pthread_atfork run, and that is where each part of a program closes in the child what is its
// own. Nothing here takes a lock in the child, so a child of a threaded parent may call
// async-signal-safe functions at once whatever the other threads were doing at the fork.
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
