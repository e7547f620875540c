// One SQLite connection to the bookmark store, with its statements prepared once, and the
// calling thread's kept connection.
#ifndef PLATFORM_LUMODB_CONNECTION_H_
#define PLATFORM_LUMODB_CONNECTION_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "store_location.h"

namespace kovalumo::db::internal {

class Connection {
 public:
  // The statements kept prepared; parameters are numbered as in their text (connection.cc).
  enum Statement { kSelectByOwner, kInsert, kDelete, kBegin, kCommit, kRollback, kStatementCount };

  // Opens the store at `path`, which PrepareLocation returned `file` for: WAL journal,
  // synchronous=FULL, a busy timeout, the table created when missing. Throws StoreError (logged).
  static std::unique_ptr<Connection> Open(const std::string& path, const FileIdentity& file);

  // Finalizes the statements and closes. Must run only in the process that opened the
  // connection; a forked child leaves an inherited connection alone (see ConnectionFor).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  sqlite3_stmt* statement(Statement which) const { return statements_[which]; }
  const std::string& path() const { return path_; }
  const FileIdentity& file() const { return file_; }
  pid_t opener() const { return opener_; }

  // Logs and throws a StoreError: "bookmark store PATH: WHAT: <SQLite's message> (<code>)".
  [[noreturn]] void Fail(const char* source, int line, const std::string& what) const;
  // The same line, logged without throwing.
  void Log(const char* source, int line, const std::string& what) const;

 private:
  Connection(sqlite3* db, std::string path, const FileIdentity& file);
  void Configure();
  void EnsureSchema();
  void PrepareStatements();
  void Exec(const char* sql, const char* what);
  sqlite3_int64 QueryInteger(const char* sql, const char* what);
  std::string Describe(const std::string& what) const;

  sqlite3* db_;
  std::string path_;
  FileIdentity file_;
  pid_t opener_;
  sqlite3_stmt* statements_[kStatementCount] = {};
};

// The calling thread's connection to `path`, kept from the last call when the process, the
// location and the file there are still the same and the location still passes its checks;
// otherwise the kept one is closed (or, in a forked child, left untouched) and a new one opened.
// Throws StoreError (logged) when the location is refused or cannot be opened.
Connection& ConnectionFor(const std::string& path);

}  // namespace kovalumo::db::internal

#define KOVALUMO_DB_SQL_FAIL(connection, what) (connection).Fail(__FILE__, __LINE__, (what))
#define KOVALUMO_DB_SQL_LOG(connection, what) (connection).Log(__FILE__, __LINE__, (what))

#endif  // PLATFORM_LUMODB_CONNECTION_H_
