#include "store_commands.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bookmark_writes.h"
#include "connection/connection.h"
#include "connection/store_schema.h"
#include "connection/store_schema_match.h"
#include "files/store_damage.h"
#include "files/store_location.h"
#include "journal_commands.h"
#include "kovalumo/db/bookmark.h"
#include "store_limits.h"
#include "store_open.h"

namespace kovalumo::store_tool {
namespace {

using db::internal::Connection;
using db::internal::OpenMode;
using db::internal::OpenStore;
using db::internal::StoreLocation;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

std::string ErrnoText(int error) { return std::generic_category().message(error); }

std::string SqliteText(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) +
         ")";
}

// A database file of the tool's own (a backup, a restore's source), closed on every path.
class Database {
 public:
  Database(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
      const std::string reason = db_ != nullptr ? SqliteText(db_) : "out of memory";
      sqlite3_close(db_);
      Refuse(path + ": cannot open: " + reason);
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The first column of every row of `sql`, as text.
std::vector<std::string> Rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    Refuse(std::string("cannot run \"") + sql + "\": " + SqliteText(db));
  }
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) Refuse(std::string("cannot run \"") + sql + "\": " + SqliteText(db));
  return rows;
}

// What is wrong with the contents of `db`, or empty when SQLite's integrity check passes and the
// schema is the one this store makes, its usage table matching the bookmarks.
std::string ContentsProblem(sqlite3* db) {
  std::vector<std::string> integrity;
  try {
    integrity = Rows(db, "PRAGMA integrity_check");
  } catch (const std::runtime_error& failure) {
    return std::string("integrity check failed: ") + failure.what();
  }
  if (integrity != std::vector<std::string>{"ok"}) {
    return "integrity check failed: " + (integrity.empty() ? std::string() : integrity[0]);
  }
  const std::vector<std::string> version = Rows(db, "PRAGMA user_version");
  if (version.size() != 1 || version[0] != std::to_string(db::internal::kSchemaVersion)) {
    return "schema version " + (version.empty() ? std::string("?") : version[0]) + ", not " +
           std::to_string(db::internal::kSchemaVersion);
  }
  const std::string difference = db::internal::SchemaDifference(db, db::internal::kSchemaVersion);
  if (!difference.empty()) return difference;
  const std::vector<std::string> mismatch = Rows(db, db::internal::kUsageMismatchQuery);
  if (!mismatch.empty()) {
    return "the usage of uid " + mismatch[0] + " does not match its bookmarks";
  }
  return "";
}

std::string Describe(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT ? "absent" : ErrnoText(errno);
  char mode[8];
  snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("mode ") + mode + ", owner uid " + std::to_string(status.st_uid);
}

void Exec(const Connection& connection, const char* sql, const char* what) {
  if (sqlite3_exec(connection.db(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(connection, what);
  }
}

// jsoncpp's report ("* Line 1, Column 1\n  Syntax error: ...\n", for each error) in one line.
std::string OneLine(const std::string& report) {
  std::string line;
  std::istringstream lines(report);
  for (std::string part; std::getline(lines, part);) {
    const size_t text = part.find_first_not_of("* ");
    if (text == std::string::npos) continue;
    const bool location = part.rfind("* ", 0) == 0;
    line += (line.empty() ? "" : location ? "; " : ": ") + part.substr(text);
  }
  return line;
}

// The bookmarks of the export `file` whose text is `bytes`, every one checked before any is
// added.
std::vector<db::Bookmark> ParseExport(const std::string& file, const std::string& bytes,
                                      unsigned int uid) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value list;
  std::string problem;
  if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &list, &problem)) {
    Refuse(file + ": not JSON: " + OneLine(problem));
  }
  if (!list.isArray()) Refuse(file + ": not a JSON array of bookmarks");
  std::vector<db::Bookmark> bookmarks;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& element = list[i];
    if (!element.isObject() || element.size() != 3 || !element["name"].isString() ||
        !element["keyword"].isString() || !element["criteria"].isArray()) {
      Refuse(file + ": element " + std::to_string(i) +
             " is not {\"name\": string, \"keyword\": string, \"criteria\": array}");
    }
    db::Bookmark bookmark;
    bookmark.SetUID(uid)
        .SetName(element["name"].asString())
        .SetKeyword(element["keyword"].asString())
        .SetCriteria(element["criteria"]);
    bookmarks.push_back(std::move(bookmark));
  }
  return bookmarks;
}

// The backup `db` (from `path`) copied into memory, and brought to this version when it is of an
// earlier one (a backup made before an upgrade): what is checked is then what is restored,
// whatever is done to the file meanwhile, and the file itself is never written. Of any other
// version it is copied as it is, for the check to judge.
std::unique_ptr<Database> CopyInMemory(sqlite3* db, const std::string& path) {
  auto copy = std::make_unique<Database>(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  sqlite3_backup* backup = sqlite3_backup_init(copy->get(), "main", db, "main");
  if (backup == nullptr) Refuse(path + ": cannot copy: " + SqliteText(copy->get()));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) Refuse(path + ": cannot copy: " + SqliteText(copy->get()));
  const std::vector<std::string> version = Rows(copy->get(), "PRAGMA user_version");
  std::uint64_t from = 0;
  if (version.size() != 1 || !db::internal::ParseWholeNumber(version[0], INT64_MAX, &from) ||
      from < 1 || from >= static_cast<std::uint64_t>(db::internal::kSchemaVersion)) {
    return copy;
  }
  // What the file brings is checked before any of the upgrade runs over it.
  const std::string difference =
      db::internal::SchemaDifference(copy->get(), static_cast<sqlite3_int64>(from));
  if (!difference.empty()) Refuse(path + ": refused: " + difference);
  const std::string script = "BEGIN IMMEDIATE;" +
                             db::internal::UpgradeScript(static_cast<sqlite3_int64>(from)) +
                             "COMMIT;";
  if (sqlite3_exec(copy->get(), script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Refuse(path + ": cannot upgrade from schema version " + version[0] + ": " +
           SqliteText(copy->get()));
  }
  return copy;
}

// A restore changes what the store holds, not which store it is: the copy `contents` of `source`
// is given the live store `to`'s identity (a new one when its file holds none), so that its
// journal stays its own while the backup keeps an identity of its own.
void CarryStoreIdentity(sqlite3* contents, const std::string& source, const Connection& to) {
  const db::internal::StoreIdentity identity =
      to.identity() ? *to.identity() : db::internal::NewStoreIdentity();
  if (db::internal::StampIdentity(contents, identity) != SQLITE_OK) {
    Refuse(source + ": cannot carry the store's identity: " + SqliteText(contents));
  }
}

}  // namespace

int Check(const std::string& db) {
  const StoreLocation store(db);
  std::cout << "folder " << store.directory() << ": " << Describe(store.directory()) << "\n"
            << "file " << db << ": " << Describe(db) << "\n";
  for (const std::string& journal : store.journals()) {
    std::cout << "journal " << journal << ": " << Describe(journal) << "\n";
  }
  if (!ReportJournal(store)) return 1;
  std::unique_ptr<Connection> connection = OpenStore(store, OpenMode::kInspect);
  std::cout << "location: ok\n";
  const std::string problem = ContentsProblem(connection->db());
  connection.reset();
  if (!problem.empty()) {
    std::cout << "contents: " << problem << "\n";
    return 1;
  }
  std::cout << "integrity: ok\nschema version: " << db::internal::kSchemaVersion << "\n";
  if (db::internal::LiftDamageMark(store)) std::cout << "damage mark: lifted\n";
  return 0;
}

int Owners(const std::string& db) {
  const std::unique_ptr<Connection> connection = OpenStore(StoreLocation(db), OpenMode::kServe);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection->db(),
                         "SELECT owner, count, bytes FROM bookmark_usage ORDER BY owner", -1,
                         &statement, nullptr) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(*connection, "cannot list the owners");
  }
  std::cout << "uid bookmarks bytes\n";
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::cout << sqlite3_column_int64(statement, 0) << " " << sqlite3_column_int64(statement, 1)
              << " " << sqlite3_column_int64(statement, 2) << "\n";
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(*connection, "cannot list the owners");
  return 0;
}

int Backup(const std::string& db, const std::string& destination) {
  const std::unique_ptr<Connection> source = OpenStore(StoreLocation(db), OpenMode::kServe);
  // Made here, 0600 whatever the umask, and never over an existing file.
  const int fd =
      open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Refuse(destination + ": cannot create: " + ErrnoText(errno));
  const bool private_mode = fchmod(fd, 0600) == 0;
  close(fd);
  try {
    if (!private_mode) Refuse(destination + ": cannot set mode 0600: " + ErrnoText(errno));
    const Database copy(destination, SQLITE_OPEN_READWRITE);
    // One step copies every page within one read transaction: a consistent snapshot, while
    // writers go on in the WAL.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source->db(), "main");
    if (backup == nullptr)
      Refuse(destination + ": cannot start the backup: " + SqliteText(copy.get()));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) Refuse(destination + ": cannot copy: " + SqliteText(copy.get()));
    // A backup is one file, with no journal beside it to lose on the way.
    Rows(copy.get(), "PRAGMA journal_mode = DELETE");
    GiveNewIdentity(copy.get(), destination);
    const std::string problem = ContentsProblem(copy.get());
    if (!problem.empty()) Refuse(destination + ": the copy fails its check: " + problem);
  } catch (...) {
    unlink(destination.c_str());
    throw;
  }
  std::cout << "backed up " << db << " to " << destination << "\n";
  return 0;
}

int Restore(const std::string& db, const std::string& source) {
  struct stat status {};
  const std::optional<db::internal::FileIdentity> live = db::internal::CurrentIdentity(db);
  if (stat(source.c_str(), &status) == 0 && live &&
      *live == db::internal::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                          static_cast<std::uint64_t>(status.st_ino)}) {
    Refuse(source + ": is the store itself");
  }
  const std::unique_ptr<Database> copy =
      CopyInMemory(Database(source, SQLITE_OPEN_READONLY).get(), source);
  sqlite3* contents = copy->get();
  const std::string problem = ContentsProblem(contents);
  if (!problem.empty()) Refuse(source + ": refused: " + problem);
  const std::unique_ptr<Connection> to = OpenStore(StoreLocation(db), OpenMode::kReplace);
  CarryStoreIdentity(contents, source, *to);
  // The whole contents in one write transaction of the live store: a connection reading at the
  // same time sees the old store or the new one. The schema cookie is moved on, so that every
  // connection reads the new schema.
  sqlite3_backup* backup = sqlite3_backup_init(to->db(), "main", contents, "main");
  if (backup == nullptr) KOVALUMO_DB_SQL_FAIL(*to, "cannot start the restore");
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(*to, "cannot restore");
  db::internal::LiftDamageMark(to->location());
  std::cout << "restored " << db << " from " << source << "\n";
  return 0;
}

int Export(const std::string& db, unsigned int uid) {
  // A BookmarkTable takes its location from the environment.
  setenv(db::internal::kLocationVariable, db.c_str(), 1);
  Json::Value list(Json::arrayValue);
  db::BookmarkTable().GetEntry(uid, list);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::cout << Json::writeString(builder, list) << "\n";
  return 0;
}

std::string ReadInput(const std::string& file) {
  const bool standard_input = file == "-";
  const int fd = standard_input ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Refuse(file + ": cannot read: " + ErrnoText(errno));
  std::string text;
  char buffer[65536];
  ssize_t size;
  while ((size = read(fd, buffer, sizeof(buffer))) > 0 || (size < 0 && errno == EINTR)) {
    if (size > 0) text.append(buffer, static_cast<size_t>(size));
  }
  const int error = errno;
  if (!standard_input) close(fd);
  if (size < 0) Refuse(file + ": cannot read: " + ErrnoText(error));
  return text;
}

int Import(const std::string& db, unsigned int uid, const std::string& file,
           const std::string& text) {
  const std::vector<db::Bookmark> bookmarks =
      ParseExport(file == "-" ? "standard input" : file, text, uid);
  using db::internal::AddOutcome;
  std::size_t added = 0;
  for (const db::Bookmark& bookmark : bookmarks) {
    switch (db::internal::AddBookmark(db, bookmark)) {
      case AddOutcome::kAdded:
        ++added;
        break;
      case AddOutcome::kNameExists:
        std::cout << "exists: " << Quoted(bookmark.GetName()) << "\n";
        break;
      case AddOutcome::kUnreadableCriteria:
        std::cout << "refused, criteria that could not be read back: " << Quoted(bookmark.GetName())
                  << "\n";
        break;
      case AddOutcome::kCountLimit:
      case AddOutcome::kByteLimit:
        std::cout << "stopped at a limit of uid " << uid << " before " << Quoted(bookmark.GetName())
                  << ": added " << added << " of " << bookmarks.size() << "\n";
        return 1;
    }
  }
  std::cout << "added " << added << " of " << bookmarks.size() << " for uid " << uid << "\n";
  return 0;
}

int Purge(const std::string& db, unsigned int uid) {
  const std::unique_ptr<Connection> connection = OpenStore(StoreLocation(db), OpenMode::kServe);
  Exec(*connection, "BEGIN IMMEDIATE", "cannot begin the purge");
  sqlite3_stmt* statement = nullptr;
  const bool done = sqlite3_prepare_v2(connection->db(), "DELETE FROM bookmark WHERE owner = ?1",
                                       -1, &statement, nullptr) == SQLITE_OK &&
                    sqlite3_bind_int64(statement, 1, uid) == SQLITE_OK &&
                    sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  if (!done) {
    const std::string reason = SqliteText(connection->db());
    sqlite3_exec(connection->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    Refuse("bookmark store " + db + ": cannot purge: " + reason);
  }
  const int removed = sqlite3_changes(connection->db());
  Exec(*connection, "COMMIT", "cannot commit the purge");
  std::cout << "purged " << removed << " bookmarks of uid " << uid << "\n";
  return 0;
}

}  // namespace kovalumo::store_tool
