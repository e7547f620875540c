// A bookmark store as version 1 of the store library left it: the bookmark table alone, WAL
// journal, user_version 1, for tests of the upgrade. Header-only; needs SQLite.
#ifndef TESTS_SUPPORT_VERSION1_STORE_H_
#define TESTS_SUPPORT_VERSION1_STORE_H_

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace testing_support {

struct Version1Row {
  unsigned owner;
  std::string name, keyword, criteria;  // criteria: JSON text, as the store keeps it
};

// Makes `path` (mode 0600) with `rows` in order. Returns false on any failure.
inline bool MakeVersion1Store(const std::string& path, const std::vector<Version1Row>& rows) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK &&
            chmod(path.c_str(), 0600) == 0 &&
            sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE bookmark ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " owner INTEGER NOT NULL CHECK (owner BETWEEN 0 AND 4294967295),"
                         " name BLOB NOT NULL CHECK (typeof(name) = 'blob'),"
                         " keyword BLOB NOT NULL CHECK (typeof(keyword) = 'blob'),"
                         " criteria TEXT NOT NULL CHECK (typeof(criteria) = 'text'),"
                         " UNIQUE (owner, name));"
                         "PRAGMA user_version = 1;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO bookmark (owner, name, keyword, criteria)"
                                " VALUES (?1, ?2, ?3, ?4)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (const Version1Row& row : rows) {
    ok = ok && sqlite3_bind_int64(insert, 1, row.owner) == SQLITE_OK &&
         sqlite3_bind_blob(insert, 2, row.name.data(), static_cast<int>(row.name.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_blob(insert, 3, row.keyword.data(), static_cast<int>(row.keyword.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(insert, 4, row.criteria.data(), static_cast<int>(row.criteria.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  return sqlite3_close(db) == SQLITE_OK && ok;
}

// Every row of `sql` with its columns joined by spaces, one row a line, for comparing tables.
inline std::string QueryText(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string text;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* value = sqlite3_column_text(statement, i);
        text +=
            (i > 0 ? " " : "") + std::string(value ? reinterpret_cast<const char*>(value) : "NULL");
      }
      text += "\n";
    }
    if (rc != SQLITE_DONE) text += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
  } else {
    text = "error: " + std::string(db ? sqlite3_errmsg(db) : "cannot open") + "\n";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

// The usage table, and the same figures counted from the bookmarks themselves.
inline constexpr char kUsageRows[] =
    "SELECT owner, count, bytes FROM bookmark_usage ORDER BY owner";
inline constexpr char kRecountRows[] =
    "SELECT owner, count(*), sum(length(name) + length(keyword) + length(CAST(criteria AS BLOB)))"
    " FROM bookmark GROUP BY owner ORDER BY owner";

}  // namespace testing_support

#endif  // TESTS_SUPPORT_VERSION1_STORE_H_
