#include "connection/connection.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>

#include "connection/store_schema.h"
#include "connection/store_schema_match.h"
#include "files/store_damage.h"
#include "files/store_log.h"
#include "journal/journal_binding.h"
#include "journal/open_connections.h"
#include "journal/open_lock.h"
#include "kova/credentials_switch.h"

namespace kovalumo::db::internal {
namespace {

// Long enough for every writer of a busy host to have its turn; a wait this long means trouble.
constexpr int kBusyTimeoutMs = 10000;
constexpr std::chrono::milliseconds kBusyTimeout{kBusyTimeoutMs};
constexpr int kWalRetryMs = 2;

// A writer holds the lock for about one commit (a write and an fsync, a fraction of a
// millisecond). SQLite's own timeout handler sleeps 1, 2, 5, 10... ms between tries, so a waiting
// writer would sleep on long after the lock is free; this one looks again every 50 µs.
constexpr useconds_t kBusyPollUs = 50;

// `since` points at the connection's record of when the current wait began.
int WaitWhileBusy(void* since, int tries) {
  auto& began = *static_cast<std::chrono::steady_clock::time_point*>(since);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) began = now;
  if (now - began >= kBusyTimeout) return 0;
  usleep(kBusyPollUs);
  return 1;
}

// SQLite's own checkpoint after a commit that leaves the log this long is PASSIVE: it copies what
// no reader still needs and never starts the log over, so under writers that follow one another
// the log grows without bound and every commit past the mark pays a checkpoint (two more syncs).
// This one is a RESTART that waits for nobody: when no writer holds the lock and no reader is in
// the log, the next write starts the log over; otherwise it does what the PASSIVE one would.
constexpr int kCheckpointFrames = 1000;  // SQLite's default mark, about 4 MiB
// A log that grew past the mark all the same (a long reader held it) is cut back to this when it
// starts over.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit = 4194304";

int CheckpointAfterCommit(void* since, sqlite3* db, const char* schema, int frames) {
  if (frames < kCheckpointFrames) return SQLITE_OK;
  sqlite3_busy_handler(db, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_handler(db, WaitWhileBusy, since);
  return SQLITE_OK;
}

struct StatementText {
  Connection::Statement which;
  const char* sql;
};

// Every kept statement with its text, in the order of Connection::Statement (checked below).
constexpr StatementText kStatements[] = {
    {Connection::kSelectByOwner,
     "SELECT id, name, keyword, criteria FROM bookmark WHERE owner = ?1 ORDER BY id"},
    {Connection::kSelectName, "SELECT 1 FROM bookmark WHERE owner = ?1 AND name = ?2"},
    // One row, kept by the schema's triggers: no row while the owner has no bookmarks.
    {Connection::kSelectUsage, "SELECT count, bytes FROM bookmark_usage WHERE owner = ?1"},
    {Connection::kInsert,
     "INSERT INTO bookmark (owner, name, keyword, criteria) VALUES (?1, ?2, ?3, ?4)"
     " ON CONFLICT (owner, name) DO NOTHING"},
    {Connection::kDelete, "DELETE FROM bookmark WHERE owner = ?1 AND name = ?2"},
    // IMMEDIATE takes the write lock at once, so a writer waits in the busy handler instead of
    // failing on a lock upgrade halfway through.
    {Connection::kBegin, "BEGIN IMMEDIATE"},
    {Connection::kCommit, "COMMIT"},
    {Connection::kRollback, "ROLLBACK"},
};

constexpr bool EveryStatementInItsPlace() {
  if (std::size(kStatements) != Connection::kStatementCount) return false;
  for (std::size_t i = 0; i < std::size(kStatements); ++i) {
    if (kStatements[i].which != static_cast<Connection::Statement>(i)) return false;
  }
  return true;
}
static_assert(EveryStatementInItsPlace(), "kStatements must list every Statement, in order");

}  // namespace

std::unique_ptr<Connection> Connection::Open(const StoreOpening& opening) {
  const StoreLocation& location = opening.location;
  const DeviceInode& file = opening.file;
  const JournalBinding& journal = opening.journal;
  const OpenMode mode = opening.mode;
  const std::string& path = location.path();
  sqlite3* db = nullptr;
  // No CREATE: PrepareLocation made the file with the right mode. NOFOLLOW: a link put in its
  // place since is refused. NOMUTEX: a connection serves one thread.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int cause = db != nullptr ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store " + path + ": cannot open: " + message + " (" + std::to_string(rc) + ")",
        cause);
  }
  std::unique_ptr<Connection> connection(new Connection(db, location, file));
  connection->Configure(mode);
  connection->identity_ = journal.identity;
  if (mode == OpenMode::kServe) {
    connection->CheckFile(journal.check);
    connection->EnsureSchema();
    connection->SettleIdentity(journal);
    connection->PrepareStatements();
  }
  if (CurrentDeviceInode(path) != file) {
    KOVALUMO_DB_FAIL("bookmark store " + path + ": replaced while it was being opened, refused");
  }
  RegisterConnection(location, file, connection->identity_);
  connection->registered_ = true;
  return connection;
}

Connection::Connection(sqlite3* db, const StoreLocation& location, const DeviceInode& file)
    : db_(db), location_(location), file_(file), opener_(getpid()), opener_euid_(geteuid()) {}

Connection::~Connection() {
  const ErrnoKept cause;
  const kova::system::ThreadEffectiveUid as_opener(opener_euid_);
  const OpenLock closing = OpenLock::TryFor(location_);
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  // Once the file has been replaced, SQLite leaves out the checkpoint on close, and the last
  // connection would delete PATH-wal and PATH-shm by name, which may be the new file's by then.
  // So the checkpoint is made here, through this connection's own descriptors, so that the
  // earlier file (kept aside by whoever replaced it) is whole; and the journal files stay. The
  // last one out empties the journal (TRUNCATE, waiting for no one), which the new file's first
  // open then sets aside: a journal that still holds committed frames stops the store.
  if (CurrentDeviceInode(path()) != file_) {
    sqlite3_busy_handler(db_, nullptr, nullptr);
    if (!write_nothing_)
      sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  if (sqlite3_close(db_) != SQLITE_OK) {
    LogSqliteError(__FILE__, __LINE__, "cannot close");
    sqlite3_close_v2(db_);  // closes once whatever still holds it is released
  }
  if (registered_) UnregisterConnection(location_, file_);
}

void Connection::Configure(OpenMode mode) {
  sqlite3_busy_handler(db_, WaitWhileBusy, &busy_since_);
  int ignored = 0;
  // Nothing in this store needs to write the schema directly or run functions from it.
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored) != SQLITE_OK ||
      sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(*this, "cannot configure the connection");
  }
  // SQLite's temporary files (a large list sorted, a statement's journal) would go to a folder
  // it picks by access(), which asks for the real uid: a root process working as the service
  // account may be given one that only root can write. In memory they need no folder, and what
  // they hold is what the operation builds in memory anyway.
  Exec("PRAGMA temp_store = MEMORY", "cannot keep temporary data in memory");
  if (mode == OpenMode::kInspect) {
    WriteNothingOnClose();
    return;
  }
  // Switching a new database to WAL needs a lock that the busy handler does not wait for: when
  // several processes open a new store at once, all but one are told "locked". The mode is kept
  // in the file, so only the first opens race; they try again for as long as a writer waits.
  bool wal = false;
  for (int waited_ms = 0; !wal; waited_ms += kWalRetryMs) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) !=
        SQLITE_OK) {
      KOVALUMO_DB_SQL_FAIL(*this, "cannot ask for the WAL journal");
    }
    wal = sqlite3_step(statement) == SQLITE_ROW &&
          sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          "wal") == 0;
    sqlite3_finalize(statement);
    if (wal || waited_ms >= kBusyTimeoutMs) break;
    sqlite3_sleep(kWalRetryMs);
  }
  // Without WAL, synchronous=FULL alone would not give the durability the store promises.
  if (!wal) KOVALUMO_DB_SQL_FAIL(*this, "cannot switch to the WAL journal");
  Exec("PRAGMA synchronous = FULL", "cannot set synchronous=FULL");
  sqlite3_wal_hook(db_, CheckpointAfterCommit, &busy_since_);
  Exec(kLogSizeLimit, "cannot limit the size of the WAL journal");
  // Only then does a row that an INSERT OR REPLACE removes fire the delete trigger, which the
  // usage of its owner must count.
  Exec("PRAGMA recursive_triggers = ON", "cannot turn on recursive triggers");
}

// A damaged file found at open is refused before anything is written into it. quick_check reads
// every page of the file, which at a million bookmarks takes seconds from a cold cache: it runs
// once per start of the store, not for every connection (journal_binding.h says which).
void Connection::CheckFile(JournalBinding::FileCheck check) {
  if (check == JournalBinding::FileCheck::kNone) return;
  const bool whole = check == JournalBinding::FileCheck::kWhole;
  const char* pragma = whole ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)";
  const char* name = whole ? "integrity check" : "quick check";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, pragma, -1, &statement, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(*this, "cannot check the file");
  }
  const int rc = sqlite3_step(statement);
  const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(statement, 0) : nullptr;
  const std::string verdict = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW) KOVALUMO_DB_SQL_FAIL(*this, "cannot check the file");
  if (verdict != "ok") {
    MarkDamaged(location_, file_, identity_);
    WriteNothingOnClose();
    KOVALUMO_DB_FAIL("bookmark store " + path() + ": damaged (" + name + ": " + verdict +
                     "), refused until it is repaired or restored");
  }
}

void Connection::EnsureSchema() {
  sqlite3_int64 version = QueryInteger("PRAGMA user_version", "cannot read the schema version");
  if (version < 0 || version > kSchemaVersion) {
    KOVALUMO_DB_FAIL("bookmark store " + path() + ": schema version " + std::to_string(version) +
                     " is not one this library knows, refused");
  }
  // Before an upgrade too: what a file brings along (a trigger, a table) would stay through it.
  CheckSchema(version);
  if (version == kSchemaVersion) return;
  // Several processes may open a store at once: the first writer creates or upgrades, the others
  // find it done. One transaction: the file holds the old layout or the new one.
  Exec("BEGIN IMMEDIATE", "cannot begin creating the table");
  try {
    version = QueryInteger("PRAGMA user_version", "cannot read the schema version");
    if (version != kSchemaVersion) {
      Exec(UpgradeScript(version, NewStoreIdentity()).c_str(),
           "cannot create or upgrade the tables");
    }
    Exec("COMMIT", "cannot commit the new tables");
  } catch (...) {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The identity comes with the file: a new store's (or an upgraded one's) is made in a transaction
// that sits in the journal until a checkpoint, and until then the journal is named by the file's
// device and inode. It is named by the identity once the file holds it itself, which the
// checkpoint here makes sure of (TRUNCATE: the journal is then empty, so that nothing in it is
// lost if the owner file is not written); when readers keep it from ending, a later open tries
// again.
void Connection::SettleIdentity(const JournalBinding& journal) {
  identity_ = QueryIdentity(db_);
  if (!identity_) KOVALUMO_DB_FAIL("bookmark store " + path() + ": holds no identity, refused");
  if (journal.identity == identity_) return;
  if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
      SQLITE_OK) {
    RecordJournalOwner(location_, *identity_, file_);
  }
}

// A trigger or table the store did not make runs with every write, however it got into the file
// (an adopted journal, a file put in place, a writer around the library): such a store is not
// served.
void Connection::CheckSchema(sqlite3_int64 version) {
  std::string difference;
  try {
    difference = SchemaDifference(db_, version);
  } catch (const std::runtime_error& failure) {
    KOVALUMO_DB_FAIL("bookmark store " + path() + ": " + failure.what());
  }
  if (!difference.empty()) {
    KOVALUMO_DB_FAIL("bookmark store " + path() + ": not the store's own schema (" + difference +
                     "), refused until a backup is restored (kovalumo-store restore)");
  }
}

void Connection::PrepareStatements() {
  for (const StatementText& text : kStatements) {
    if (sqlite3_prepare_v2(db_, text.sql, -1, &statements_[text.which], nullptr) != SQLITE_OK) {
      KOVALUMO_DB_SQL_FAIL(*this, "cannot prepare a statement");
    }
  }
}

void Connection::Exec(const char* sql, const char* what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(*this, what);
  }
}

sqlite3_int64 Connection::QueryInteger(const char* sql, const char* what) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(*this, what);
  }
  const bool row = sqlite3_step(statement) == SQLITE_ROW;
  const sqlite3_int64 value = row ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (!row) KOVALUMO_DB_SQL_FAIL(*this, what);
  return value;
}

std::string Connection::Describe(const std::string& what) const {
  return "bookmark store " + path() + ": " + what + ": " + sqlite3_errmsg(db_) + " (" +
         std::to_string(sqlite3_extended_errcode(db_)) + ")";
}

void Connection::WriteNothingOnClose() const {
  write_nothing_ = true;
  int ignored = 0;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored);
}

void Connection::FailWithSqliteError(const std::string& what) const {
  const int primary = sqlite3_errcode(db_) & 0xff;
  // Read first: marking the damage makes system calls of its own.
  const int cause = sqlite3_system_errno(db_);
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    const std::string message =
        Describe(what) + "; the file is damaged, refused until it is repaired or restored";
    MarkDamaged(location_, file_, identity_);
    WriteNothingOnClose();
    KOVALUMO_DB_FAIL_ERRNO(message, cause);
  }
  KOVALUMO_DB_FAIL_ERRNO(Describe(what), cause);
}

void Connection::LogSqliteError(const char* source, int line, const std::string& what) const {
  LogFailure(source, line, Describe(what));
}

}  // namespace kovalumo::db::internal
