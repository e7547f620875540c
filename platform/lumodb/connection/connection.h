// One SQLite connection to the bookmark store, with its statements prepared once.
#ifndef PLATFORM_LUMODB_CONNECTION_CONNECTION_H_
#define PLATFORM_LUMODB_CONNECTION_CONNECTION_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connection/store_opening.h"
#include "files/store_identity.h"
#include "files/store_location.h"
#include "journal/journal_binding.h"

namespace kovalumo::db::internal {

class Connection {
 public:
  // The statements kept prepared (kServe only), each with its text in kStatements.
  enum Statement {
    kSelectByOwner,
    kSelectName,
    kSelectUsage,
    kInsert,
    kDelete,
    kBegin,
    kCommit,
    kRollback,
    kStatementCount
  };

  // The last step of the store's open (store_open.h): opens the file that the steps before found
  // and whose journal they bound, for the opening's mode. The caller holds the open lock. Throws
  // StoreError, also when the file at the location is no longer the one they found.
  static std::unique_ptr<Connection> Open(const StoreOpening& opening);

  // Finalizes the statements and closes, as the account that opened it (the calling thread takes
  // on that effective uid for the close: a process that went back to root, without the right to
  // enter the store's folder, could not remove the journal files). Must run only in the process
  // that opened the connection; a forked child leaves an inherited connection alone
  // (connection_cache.h). When the file is no longer at the path, closing leaves the journal
  // files where they are, emptied when no one else is in them: by then they may be another
  // file's.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  sqlite3_stmt* statement(Statement which) const { return statements_[which]; }
  const StoreLocation& location() const { return location_; }
  const std::string& path() const { return location_.path(); }
  const DeviceInode& file() const { return file_; }
  // The store's identity, as the file and its journal hold it; nullopt for a file opened to be
  // replaced or inspected that holds none.
  const std::optional<StoreIdentity>& identity() const { return identity_; }
  pid_t opener() const { return opener_; }

  // For a failure SQLite reported on this connection: throws a StoreError, "bookmark store PATH:
  // WHAT: <SQLite's message> (<code>)", errno set to the system's error behind it (0 for none).
  // When SQLite found the file corrupt, the file is marked damaged first and closing will write
  // nothing back into it.
  [[noreturn]] void FailWithSqliteError(const std::string& what) const;
  // The same line, logged without throwing.
  void LogSqliteError(const char* source, int line, const std::string& what) const;

  // Closing will not checkpoint: nothing more is written into the file (a damaged one).
  void WriteNothingOnClose() const;

 private:
  Connection(sqlite3* db, const StoreLocation& location, const DeviceInode& file);
  void Configure(OpenMode mode);
  void CheckFile(JournalBinding::FileCheck check);
  void EnsureSchema();
  void CheckSchema(sqlite3_int64 version);
  void SettleIdentity(const JournalBinding& journal);
  void PrepareStatements();
  void Exec(const char* sql, const char* what);
  sqlite3_int64 QueryInteger(const char* sql, const char* what);
  std::string Describe(const std::string& what) const;

  sqlite3* db_;
  StoreLocation location_;
  DeviceInode file_;
  pid_t opener_;
  uid_t opener_euid_;
  std::optional<StoreIdentity> identity_;
  bool registered_ = false;
  mutable bool write_nothing_ = false;                // set once the file is known to be damaged
  std::chrono::steady_clock::time_point busy_since_;  // when the busy handler's wait began
  sqlite3_stmt* statements_[kStatementCount] = {};
};

}  // namespace kovalumo::db::internal

#define KOVALUMO_DB_SQL_FAIL(connection, what) (connection).FailWithSqliteError(what)
#define KOVALUMO_DB_SQL_LOG(connection, what) \
  (connection).LogSqliteError(__FILE__, __LINE__, (what))

#endif  // PLATFORM_LUMODB_CONNECTION_CONNECTION_H_
