// Whether a database holds the store's own schema: the tables, indexes and triggers that the
// store library makes for a schema version, each defined as the library defines it, and nothing
// else. A trigger or table a file brings along would run in the live store, so both the store's
// open and the tool's restore, import and adopt ask this one question.
#ifndef PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_MATCH_H_
#define PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_MATCH_H_

#include <sqlite3.h>

#include <string>

namespace kovalumo::db::internal {

// Empty when the schema of `db` (its sqlite_schema rows: type, name, table and SQL text) is the
// one the store library makes for `version`, row for row; otherwise the first difference in one
// line, such as "trigger bookmark_usage_add differs from the store's schema version 2". Throws
// std::runtime_error when either schema cannot be read.
std::string SchemaDifference(sqlite3* db, sqlite3_int64 version);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CONNECTION_STORE_SCHEMA_MATCH_H_
