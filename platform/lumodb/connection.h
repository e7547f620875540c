// One SQLite connection to the bookmark store, with its statements prepared once.
#ifndef PLATFORM_LUMODB_CONNECTION_H_
#define PLATFORM_LUMODB_CONNECTION_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "journal_binding.h"
#include "store_identity.h"
#include "store_location.h"
#include "store_schema.h"

namespace kovalumo::db::internal {

// What a connection is opened for.
enum class OpenMode {
  // The bookmark operations: WAL journal, synchronous=FULL, a quick check of the file, the tables
  // created or upgraded when needed, the statements prepared. A file marked damaged is refused.
  kServe,
  // Replacing the whole contents (restore): WAL journal and synchronous=FULL only, so that a
  // damaged file can be overwritten.
  kReplace,
  // Reading only (check): nothing in the file is changed, not even its journal mode, and closing
  // writes nothing back into it.
  kInspect,
};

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

  // Opens the store at `location`, whose file was checked to be `file`, for `mode`. The caller
  // holds the open lock and has bound the journal files (journal_binding.h), which told `journal`.
  // Throws StoreError (logged).
  static std::unique_ptr<Connection> Open(const StoreLocation& location, const FileIdentity& file,
                                          const JournalBinding& journal, OpenMode mode);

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
  const FileIdentity& file() const { return file_; }
  // The store's identity, as the file and its journal hold it; nullopt for a file opened to be
  // replaced or inspected that holds none.
  const std::optional<StoreIdentity>& identity() const { return identity_; }
  pid_t opener() const { return opener_; }

  // For a failure SQLite reported on this connection: logs and throws a StoreError,
  // "bookmark store PATH: WHAT: <SQLite's message> (<code>)". When SQLite found the file corrupt,
  // the file is marked damaged first and closing will write nothing back into it.
  [[noreturn]] void FailWithSqliteError(const char* source, int line,
                                        const std::string& what) const;
  // The same line, logged without throwing.
  void LogSqliteError(const char* source, int line, const std::string& what) const;

  // Closing will not checkpoint: nothing more is written into the file (a damaged one).
  void WriteNothingOnClose() const;

 private:
  Connection(sqlite3* db, const StoreLocation& location, const FileIdentity& file);
  void Configure(OpenMode mode);
  void CheckFile(bool whole);
  void EnsureSchema();
  void SettleIdentity(const JournalBinding& journal);
  void PrepareStatements();
  void Exec(const char* sql, const char* what);
  sqlite3_int64 QueryInteger(const char* sql, const char* what);
  std::string Describe(const std::string& what) const;

  sqlite3* db_;
  StoreLocation location_;
  FileIdentity file_;
  pid_t opener_;
  uid_t opener_euid_;
  std::optional<StoreIdentity> identity_;
  bool registered_ = false;
  mutable bool write_nothing_ = false;                // set once the file is known to be damaged
  std::chrono::steady_clock::time_point busy_since_;  // when the busy handler's wait began
  sqlite3_stmt* statements_[kStatementCount] = {};
};

}  // namespace kovalumo::db::internal

#define KOVALUMO_DB_SQL_FAIL(connection, what) \
  (connection).FailWithSqliteError(__FILE__, __LINE__, (what))
#define KOVALUMO_DB_SQL_LOG(connection, what) \
  (connection).LogSqliteError(__FILE__, __LINE__, (what))

#endif  // PLATFORM_LUMODB_CONNECTION_H_
