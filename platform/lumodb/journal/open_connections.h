// The connections to the store open in this process, and whether this process may open any: a
// process forked while it, or the process it was forked from, had one open inherited SQLite's
// state of its parent, the record of the locks it holds among it.
#ifndef PLATFORM_LUMODB_JOURNAL_OPEN_CONNECTIONS_H_
#define PLATFORM_LUMODB_JOURNAL_OPEN_CONNECTIONS_H_

#include <optional>
#include <string>

#include "files/store_identity.h"
#include "files/store_location.h"

namespace kovalumo::db::internal {

// Connections open in this process, by location and file: a connection registers itself for its
// whole life. Thread-safe.
void RegisterConnection(const StoreLocation& location, const DeviceInode& file,
                        const std::optional<StoreIdentity>& identity);
void UnregisterConnection(const StoreLocation& location, const DeviceInode& file);

// A connection of this process to `file` at `path`: the identity it registered with (which may be
// none), or nullopt when there is no such connection.
std::optional<std::optional<StoreIdentity>> HeldHere(const std::string& path,
                                                     const DeviceInode& file);
// Whether a connection of this process holds a file at `path` other than `file`.
bool OtherFileHeldHere(const std::string& path, const DeviceInode& file);

// Throws StoreError, saying so, in a process forked (by any fork function) while it, or
// the process it was forked from, had a connection to the store open: SQLite's state there is
// the parent's, its record of the locks it holds among it, and a connection opened on it could
// write while another process does. A process that had none open when it forked is served. The
// refusal names the store `path`.
void RefuseInheritedStore(const std::string& path);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_OPEN_CONNECTIONS_H_
