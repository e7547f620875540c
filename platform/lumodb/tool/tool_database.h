// The tool's own SQLite connections to files that are not the live store (a backup, a restore's
// source, a look at a journal), and the small queries its commands share.
#ifndef PLATFORM_LUMODB_TOOL_TOOL_DATABASE_H_
#define PLATFORM_LUMODB_TOOL_TOOL_DATABASE_H_

#include <sqlite3.h>

#include <string>
#include <vector>

namespace kovalumo::store_tool {

// SQLite's message and extended code on `db`, escaped (shown_text.h): "disk I/O error (778)".
std::string SqliteText(sqlite3* db);

// A connection to `path` (`flags` as sqlite3_open_v2 takes them), closed on every path: a
// symbolic link is refused, and nothing in the file's schema may run a function or write the
// schema. Throws std::runtime_error "PATH: cannot open: REASON".
class Database {
 public:
  Database(const std::string& path, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The first column of every row of `sql`, as text. Throws std::runtime_error.
std::vector<std::string> Rows(sqlite3* db, const char* sql);

// Runs `sql`; throws std::runtime_error "WHAT: REASON" when it fails.
void Run(sqlite3* db, const char* sql, const std::string& what);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_TOOL_DATABASE_H_
