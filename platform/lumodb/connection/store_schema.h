// The layout of the bookmark store (PRAGMA user_version) and the steps from each earlier one.
#ifndef PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_H_
#define PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_H_

#include <sqlite3.h>

#include <string>

#include "files/store_identity.h"

namespace kovalumo::db::internal {

// The version of the store's layout that this library makes and reads.
//   1: the bookmark table.
//   2: bookmark_usage, each owner's count and bytes, kept by triggers on the bookmark table, so
//      that a limit is checked by reading one row whatever wrote the bookmarks.
//   3: store_identity, the file's identity (store_identity.h), which its journal is matched by.
inline constexpr sqlite3_int64 kSchemaVersion = 3;

// The statements that bring a store at `from` (0: a new file) to kSchemaVersion, the version
// number included; a store below 3 is given `identity`. They must run inside one write
// transaction of the caller's, which then holds either the old layout or the new one, the rows
// of every bookmark kept.
std::string UpgradeScript(sqlite3_int64 from, const StoreIdentity& identity);
// The same with a new identity.
std::string UpgradeScript(sqlite3_int64 from);

// The statements that make a new, empty store of `version` (0 to kSchemaVersion), the version
// number left out: run in an empty database, they give the definitions that a store of that
// version holds, exactly and no others.
std::string SchemaScript(sqlite3_int64 version);

// A query that answers the lowest owner whose row in bookmark_usage differs from a count of its
// bookmarks (one missing on either side included), and no row when every one matches.
extern const char kUsageMismatchQuery[];

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_H_
