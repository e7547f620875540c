// The calling thread's kept connection to the bookmark store.
#ifndef PLATFORM_LUMODB_CONNECTION_CACHE_H_
#define PLATFORM_LUMODB_CONNECTION_CACHE_H_

#include <memory>
#include <string>

#include "connection/connection.h"

namespace kovalumo::db::internal {

// The calling thread's kServe connection to the store at `path`, kept from the last call when the
// process, the location and the file there are still the same, the location still passes its
// checks and the file is not marked damaged; otherwise the kept one is closed (or, in a forked
// child, left untouched) and, unless the file is marked damaged, a new one opened. The kept
// connection's StoreLocation serves every call to the same `path`: one is made only to open a new
// connection. Throws StoreError when the store is refused or cannot be opened, in a
// forked child of a process that had it open, or when the limits are set to values it cannot use
// (store_limits.h).
Connection& ConnectionFor(const std::string& path);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CONNECTION_CACHE_H_
