// kovalumo-store restore: the live store's bookmarks replaced by a backup's, once the backup is
// shown to hold only what the store itself could have written.
#ifndef PLATFORM_LUMODB_TOOL_RESTORE_COMMAND_H_
#define PLATFORM_LUMODB_TOOL_RESTORE_COMMAND_H_

#include <string>

namespace kovalumo::store_tool {

// Judges `source` (a regular file, read in place and never written, in one read transaction) by
// the store's rules (store_contents.h), then replaces the bookmarks of the store at `db` with its
// rows in one transaction: a running host sees the old bookmarks or the new ones. The live store
// keeps its own schema and identity; only a store that does not hold its own schema, or is marked
// damaged, is first made empty (its readers may then see no bookmarks until the restore ends).
// Owners over the limits are refused, named, unless `over_limits`. Prints one line; throws
// std::runtime_error, the live store left as it was, when anything is refused or fails.
int Restore(const std::string& db, const std::string& source, bool over_limits);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_RESTORE_COMMAND_H_
