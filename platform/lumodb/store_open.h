// The store's open, one path: a sequence of steps over one value (StoreOpening), each step in the
// layer that owns it, each throwing StoreError when it refuses (errno at its cause:
// files/store_log.h):
//   1. the process may use the store at all: not a forked child of one that had it open
//      (journal/open_connections.h);
//   2. the location's files checked, the folder and the file made when missing except to inspect
//      (files/store_location.h): which file is there;
//   3. under the folder's open lock (journal/open_lock.h), the journal files judged against that
//      file and bound to it, or, to inspect, found to be its own (journal/journal_binding.h),
//      which tells the store's identity;
//   4. to serve, the damage mark, judged by that identity (files/store_damage.h);
//   5. the connection opened and made ready for the mode (connection/connection.h).
// Nothing is opened with SQLite before step 5 but what the journal's judge reads.
#ifndef PLATFORM_LUMODB_STORE_OPEN_H_
#define PLATFORM_LUMODB_STORE_OPEN_H_

#include <memory>

#include "connection/connection.h"
#include "connection/store_opening.h"
#include "files/store_files.h"

namespace kovalumo::db::internal {

// A new connection to the store at `location` for `mode`, opened only after every step above.
std::unique_ptr<Connection> OpenStore(const StoreLocation& location, OpenMode mode);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_STORE_OPEN_H_
