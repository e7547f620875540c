#include "restore_command.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "connection/connection.h"
#include "connection/store_schema.h"
#include "connection/store_schema_match.h"
#include "files/store_damage.h"
#include "files/store_identity.h"
#include "files/store_log.h"
#include "store_contents.h"
#include "store_limits.h"
#include "store_open.h"
#include "tool_database.h"

namespace kovalumo::store_tool {
namespace {

using db::internal::Connection;
using db::internal::OpenMode;
using db::internal::StoreLocation;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// At once, before anything opens it: a FIFO or a device would hold the tool, or feed it without
// end.
void RefuseUnlessRegularFile(const std::string& source, const std::string& live) {
  struct stat status {};
  if (lstat(source.c_str(), &status) != 0) {
    Refuse(source + ": cannot open: " + std::generic_category().message(errno));
  }
  if (!S_ISREG(status.st_mode)) Refuse(source + ": " + KindOf(status.st_mode) + ", refused");
  const std::optional<db::internal::DeviceInode> store = db::internal::CurrentDeviceInode(live);
  if (store && *store == db::internal::DeviceInode{static_cast<std::uint64_t>(status.st_dev),
                                                   static_cast<std::uint64_t>(status.st_ino)}) {
    Refuse(source + ": is the store itself");
  }
}

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement Prepare(sqlite3* db, const char* sql, const std::string& what) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    Refuse(what + ": " + SqliteText(db));
  }
  return Statement(statement, sqlite3_finalize);
}

// The source's bookmark sequence; nullopt when it has none (no bookmark was ever added).
std::optional<sqlite3_int64> SequenceOf(sqlite3* source, const std::string& path) {
  const Statement select = Prepare(
      source, "SELECT seq FROM sqlite_sequence WHERE name = 'bookmark'", path + ": cannot read");
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Refuse(path + ": cannot read: " + SqliteText(source));
  return sqlite3_column_int64(select.get(), 0);
}

// Whether the live store lacks what the rows go into: its own schema of this version and its
// identity, in a file not marked damaged.
bool NeedsNewSchema(const Connection& to) {
  try {
    return db::internal::IsMarkedDamaged(to.location(), to.file(), to.identity()) ||
           Rows(to.db(), "PRAGMA user_version") !=
               std::vector<std::string>{std::to_string(db::internal::kSchemaVersion)} ||
           !db::internal::SchemaDifference(to.db(), db::internal::kSchemaVersion).empty() ||
           !db::internal::QueryIdentity(to.db());
  } catch (const std::exception&) {
    return true;  // a file that cannot even be read for this
  }
}

// Replaces every page of the live store with those of an empty store of this version that keeps
// the live one's identity (a new one when it has none), so that its journal stays its own.
void MakeEmpty(const Connection& to) {
  std::optional<db::internal::StoreIdentity> identity;
  try {
    identity = db::internal::QueryIdentity(to.db());
  } catch (const std::exception&) {
  }
  if (!identity) identity = to.identity();
  if (!identity) identity = db::internal::NewStoreIdentity();
  const Database empty(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  Run(empty.get(), ("BEGIN;" + db::internal::UpgradeScript(0, *identity) + "COMMIT;").c_str(),
      "cannot make an empty store");
  sqlite3_backup* backup = sqlite3_backup_init(to.db(), "main", empty.get(), "main");
  if (backup == nullptr) KOVALUMO_DB_SQL_FAIL(to, "cannot start making the store empty");
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(to, "cannot make the store empty");
}

std::string OverLimits(const db::internal::OwnersOverLimits& over,
                       const db::internal::StoreLimits& limits) {
  std::string text = std::to_string(over.count) + (over.count == 1 ? " owner" : " owners") +
                     " over the limits (" +
                     db::internal::BookmarksText(static_cast<std::uint64_t>(limits.max_count)) +
                     ", " + std::to_string(limits.max_bytes) + " bytes): ";
  for (const db::internal::OwnerUsage& owner : over.shown) {
    text += (&owner == &over.shown.front() ? "" : ", ") + db::internal::OwnerUsageText(owner);
  }
  if (over.count > over.shown.size()) {
    text += "; and " + std::to_string(over.count - over.shown.size()) + " more";
  }
  return text + "; --over-limits restores them as they are";
}

// The live store's bookmarks replaced by the source's rows, ids and sequence kept, in one write
// transaction; the usage follows through the live store's own triggers.
void ReplaceRows(const Connection& to, sqlite3* source, const std::string& path, bool over_limits) {
  sqlite3* live = to.db();
  const std::optional<sqlite3_int64> sequence = SequenceOf(source, path);
  const Statement select =
      Prepare(source, "SELECT id, owner, name, keyword, criteria FROM bookmark ORDER BY id",
              path + ": cannot read");
  if (sqlite3_exec(live, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(to, "cannot begin the restore");
  }
  try {
    if (sqlite3_exec(live, "DELETE FROM bookmark; DELETE FROM bookmark_usage", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      KOVALUMO_DB_SQL_FAIL(to, "cannot remove the bookmarks");
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(live,
                           "INSERT INTO bookmark (id, owner, name, keyword, criteria) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)",
                           -1, &insert, nullptr) != SQLITE_OK) {
      KOVALUMO_DB_SQL_FAIL(to, "cannot prepare the restore");
    }
    const Statement insert_owned(insert, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      for (int column = 0; column < 5; ++column) {
        sqlite3_bind_value(insert, column + 1, sqlite3_column_value(select.get(), column));
      }
      if (sqlite3_step(insert) != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(to, "cannot restore a row");
      sqlite3_reset(insert);
    }
    if (rc != SQLITE_DONE) Refuse(path + ": cannot read: " + SqliteText(source));
    const Statement keep_sequence =
        Prepare(live,
                sequence ? "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'bookmark'"
                         : "DELETE FROM sqlite_sequence",
                "cannot restore the sequence");
    if (sequence) sqlite3_bind_int64(keep_sequence.get(), 1, *sequence);
    if (sqlite3_step(keep_sequence.get()) != SQLITE_DONE) {
      KOVALUMO_DB_SQL_FAIL(to, "cannot restore the sequence");
    }
    const db::internal::StoreLimits& limits = db::internal::Limits();
    const db::internal::OwnersOverLimits over = db::internal::FindOwnersOverLimits(live, limits);
    if (over.count > 0 && !over_limits) Refuse(path + ": refused: " + OverLimits(over, limits));
    if (sqlite3_exec(live, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      KOVALUMO_DB_SQL_FAIL(to, "cannot commit the restore");
    }
  } catch (...) {
    if (sqlite3_get_autocommit(live) == 0) {
      sqlite3_exec(live, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

bool FoundCorrupt(sqlite3* db) {
  const int primary = sqlite3_errcode(db) & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

int Restore(const std::string& db, const std::string& source, bool over_limits) {
  RefuseUnlessRegularFile(source, db);
  const Database from(source, SQLITE_OPEN_READONLY);
  // One read transaction from the judgement to the last row copied: what is judged is what is
  // restored, whatever is written to the source meanwhile.
  Run(from.get(), "BEGIN", source + ": cannot read");
  Rows(from.get(), "SELECT count(*) FROM sqlite_schema");
  const db::internal::ContentsVerdict verdict =
      db::internal::JudgeContents(from.get(), db::internal::Limits());
  if (!verdict.sound()) Refuse(source + ": refused: " + verdict.Summary());

  const std::unique_ptr<Connection> to = OpenStore(StoreLocation(db), OpenMode::kReplace);
  bool made_empty = NeedsNewSchema(*to);
  if (made_empty) MakeEmpty(*to);
  try {
    ReplaceRows(*to, from.get(), source, over_limits);
  } catch (const db::internal::StoreError&) {
    // Damage that only the removal of the old rows came upon: the pages are replaced instead.
    if (made_empty || !FoundCorrupt(to->db())) throw;
    MakeEmpty(*to);
    made_empty = true;
    ReplaceRows(*to, from.get(), source, over_limits);
  }
  db::internal::LiftDamageMark(to->location());
  std::cout << "restored " << db << " from " << source << "\n";
  return 0;
}

}  // namespace kovalumo::store_tool
