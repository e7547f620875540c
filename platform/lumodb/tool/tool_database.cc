/*
 * Opens SQLite files under restrictive settings and runs small statements on them, turning each
 * SQLite failure into an exception that carries SqliteText's message and code. Rows and Run take a
 * bare handle, so they work on any open connection.
 */
#include "tool_database.h"

#include <stdexcept>

#include "files/shown_text.h"

namespace kovalumo::store_tool {

std::string SqliteText(sqlite3* db) {
  return db::internal::ShownText(sqlite3_errmsg(db)) + " (" +
         std::to_string(sqlite3_extended_errcode(db)) + ")";
}

Database::Database(const std::string& path, int flags) {
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The reason is copied out of it
    // before the close, and the close happens here because a constructor that throws gets no
    // destructor call.
    const std::string reason = db_ != nullptr ? SqliteText(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error(path + ": cannot open: " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Wait up to 10 seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(db_, 10000);
  int ignored = 0;
  // A file brought from elsewhere: nothing in its schema may run functions or write the schema.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
}

Database::~Database() { sqlite3_close(db_); }

std::vector<std::string> Rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot run \"") + sql + "\": " + SqliteText(db));
  }
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text is valid only until the next step, so it is copied; NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("cannot run \"") + sql + "\": " + SqliteText(db));
  }
  return rows;
}

void Run(sqlite3* db, const char* sql, const std::string& what) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(what + ": " + SqliteText(db));
  }
}

}  // namespace kovalumo::store_tool
