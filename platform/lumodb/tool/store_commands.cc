/*
 * Carries out the store tool's commands: checking the store, listing owners, backing up,
 * exporting, importing and purging. Results go to standard output and the return value is the exit
 * verdict, while a refusal is thrown as a runtime_error. Import gets its text from the caller, in
 * the form ReadInput returns it, and checks all of it through ParseExport before adding the first
 * bookmark. Backup works on a file it has made itself and removes that file if a later step
 * throws. Check gathers what it can report before it fails, and lifts the damage mark only at its
 * very end.
 */
#include "store_commands.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "store_contents.h"
#include "store_limits.h"
#include "store_open.h"
#include "tool_database.h"
#include "unit_sandbox.h"

namespace kovalumo::store_tool {
namespace {

using db::internal::Connection;
using db::internal::OpenMode;
using db::internal::OpenStore;
using db::internal::StoreLocation;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// One line for the folder and for each file of the store's that is there (the file, its journal
// files, its marks, journals set aside): its mode and owner, and what the service needs when it
// is not that. True when every one is as the service needs it.
bool ReportFiles(const StoreLocation& store) {
  // The effective uid stands for the service's, so the tool must already run as the service
  // account.
  const uid_t service = geteuid();
  bool fit = true;
  const auto report = [&](const char* what, const std::string& path, mode_t needed) {
    struct stat status {};
    std::cout << what << " " << path << ": ";
    // lstat reports a symbolic link as itself, not its target. A file that is absent gets its line
    // but does not make the result false.
    if (lstat(path.c_str(), &status) != 0) {
      std::cout << (errno == ENOENT ? "absent" : ErrnoText(errno)) << "\n";
      return;
    }
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::cout << "mode " << mode << ", owner uid " << status.st_uid;
    // The mask keeps the setuid, setgid and sticky bits, so a folder of mode 02700 is printed as
    // 2700 and does not pass for 0700.
    if ((status.st_mode & 07777) != needed || status.st_uid != service) {
      snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(needed));
      std::cout << " (the service needs mode " << mode << " and owner uid " << service << ")";
      fit = false;
    }
    std::cout << "\n";
  };
  report("folder", store.directory(), 0700);
  report("file", store.path(), 0600);
  for (const std::string& journal : store.journals()) report("journal", journal, 0600);
  std::error_code error;
  std::vector<std::string> others;
  // With the error code given, a folder that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(store.directory(), error)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 is a prefix test. The paths are compared as text, so the location must
    // spell its folder the way the iterator does.
    if (name.rfind(store.file_name(), 0) == 0 && entry.path().string() != store.path() &&
        entry.path().string() != store.wal() && entry.path().string() != store.shm()) {
      others.push_back(entry.path().string());
    }
  }
  // Directory order is unspecified; sorting makes two runs comparable.
  std::sort(others.begin(), others.end());
  for (const std::string& other : others) report("beside it", other, 0600);
  return fit;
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
    // A line of nothing but stars and blanks has no text, and substr would throw on npos.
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
  // Strict mode also refuses comments, repeated keys and text after the closing bracket.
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
    // isObject must come first, as the lookups by key need an object. A missing key reads as null
    // and fails its type test, and the size of 3 rules out extra keys.
    if (!element.isObject() || element.size() != 3 || !element["name"].isString() ||
        !element["keyword"].isString() || !element["criteria"].isArray()) {
      Refuse(file + ": element " + std::to_string(i) +
             " is not {\"name\": string, \"keyword\": string, \"criteria\": array}");
    }
    db::Bookmark bookmark;
    // The owner comes from the caller, not from the file, so one owner's export can be imported
    // for another.
    bookmark.SetUID(uid)
        .SetName(element["name"].asString())
        .SetKeyword(element["keyword"].asString())
        .SetCriteria(element["criteria"]);
    bookmarks.push_back(std::move(bookmark));
  }
  return bookmarks;
}

}  // namespace

// Faults in files, sandbox or settings are remembered and the check goes on; a failed journal
// report or unsound contents end it at once with 1.
int Check(const std::string& db) {
  const StoreLocation store(db);
  bool healthy = ReportFiles(store);
  // The call stands left of && so that the sandbox is reported even when the files were already
  // unfit.
  healthy = ReportUnitSandbox(store.directory()) && healthy;
  // These stay in force when the settings cannot be read: the contents are still judged, with
  // limits no owner can exceed.
  db::internal::StoreLimits limits{INT64_MAX, INT64_MAX};
  try {
    limits = db::internal::Limits();
  } catch (const std::exception& failure) {
    std::cout << "settings: " << failure.what() << "\n";
    healthy = false;
  }
  if (!ReportJournal(store)) return 1;
  std::unique_ptr<Connection> connection = OpenStore(store, OpenMode::kInspect);
  std::cout << "location: ok\n";
  const db::internal::ContentsVerdict verdict =
      db::internal::JudgeContents(connection->db(), limits);
  // Closed before the mark is lifted below. The verdict is still used after this, so it must not
  // refer to the connection.
  connection.reset();
  if (!verdict.sound()) {
    std::cout << "contents: " << verdict.Summary() << "\n";
    return 1;
  }
  std::cout << "integrity: ok\nschema version: " << verdict.version;
  if (verdict.version < db::internal::kSchemaVersion) {
    std::cout << ", upgraded to " << db::internal::kSchemaVersion
              << " when the service first opens it";
  }
  std::cout << "\n";
  // Owners over the limits are reported but do not fail the check.
  for (const db::internal::OwnerUsage& owner : verdict.over_limits.shown) {
    std::cout << "over the limits: " << db::internal::OwnerUsageText(owner)
              << ", kept; its adds are refused\n";
  }
  // Only some owners may be shown: with a count of 12 and 10 shown, this prints 2 more.
  if (verdict.over_limits.count > verdict.over_limits.shown.size()) {
    std::cout << "over the limits: " << verdict.over_limits.count - verdict.over_limits.shown.size()
              << " more owners\n";
  }
  // Sound contents alone are not enough: a wrong file mode, for one, returns 1 here and leaves the
  // damage mark in place.
  if (!healthy) return 1;
  if (db::internal::LiftDamageMark(store)) std::cout << "damage mark: lifted\n";
  return 0;
}

// Prints the totals kept in bookmark_usage; the bookmarks themselves are not counted again.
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
  // Finalized before rc is looked at, so the statement is released on failure too.
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(*connection, "cannot list the owners");
  return 0;
}

// The store is opened first, so a failure there leaves nothing at the destination.
int Backup(const std::string& db, const std::string& destination) {
  const std::unique_ptr<Connection> source = OpenStore(StoreLocation(db), OpenMode::kServe);
  // SQLite would take any of these for the new file's own.
  const std::vector<std::string> made = {destination, destination + "-journal",
                                         destination + "-wal", destination + "-shm"};
  // All four names must be free for the cleanup's sake as well: it unlinks each of them, and would
  // otherwise delete a file that was there before.
  for (const std::string& file : made) {
    if (access(file.c_str(), F_OK) == 0) Refuse(file + ": exists, refused");
  }
  // Made here, 0600 whatever the umask, and never over an existing file.
  const int fd =
      open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Refuse(destination + ": cannot create: " + ErrnoText(errno));
  // open's mode is cut by the umask, so 0277 would leave 0400. The result is only noted here,
  // because a refusal must be thrown inside the try for the new file to be removed.
  const bool private_mode = fchmod(fd, 0600) == 0;
  close(fd);
  try {
    if (!private_mode) Refuse(destination + ": cannot set mode 0600: " + ErrnoText(errno));
    // Without SQLITE_OPEN_CREATE this can only open the file made above; SQLite takes an empty
    // file as an empty database.
    const Database copy(destination, SQLITE_OPEN_READWRITE);
    // No journal: a copy that fails is removed whole, and on a full disk a journal is what
    // would be left behind.
    Rows(copy.get(), "PRAGMA journal_mode = OFF");
    // One step copies every page within one read transaction: a consistent snapshot, while
    // writers go on in the WAL.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source->db(), "main");
    if (backup == nullptr)
      Refuse(destination + ": cannot start the backup: " + SqliteText(copy.get()));
    const int rc = sqlite3_backup_step(backup, -1);
    // Must be called whatever the step returned. The error stays with the destination connection,
    // which is why the text is taken from the copy.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) Refuse(destination + ": cannot copy: " + SqliteText(copy.get()));
    // A backup is one file, with no journal beside it to lose on the way.
    Rows(copy.get(), "PRAGMA journal_mode = DELETE");
    // The last change to the copy comes before the judgement, so that what is judged is what is
    // left on disk.
    GiveNewIdentity(copy.get(), destination);
    const db::internal::ContentsVerdict verdict =
        db::internal::JudgeContents(copy.get(), db::internal::Limits());
    if (!verdict.sound()) {
      Refuse(destination + ": the copy fails its check: " + verdict.Summary());
    }
  } catch (...) {
    // The copy's connection is already closed here, since leaving the try destroyed it. Names that
    // were never created just fail to unlink.
    for (const std::string& file : made) unlink(file.c_str());
    throw;
  }
  std::cout << "backed up " << db << " to " << destination << "\n";
  return 0;
}

int Export(const std::string& db, unsigned int uid) {
  // A BookmarkTable takes its location from the environment.
  setenv(db::internal::kLocationVariable, db.c_str(), 1);
  // An array from the start, not null, since ParseExport accepts nothing else.
  Json::Value list(Json::arrayValue);
  db::BookmarkTable().GetEntry(uid, list);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::cout << Json::writeString(builder, list) << "\n";
  return 0;
}

// Reads the whole input into memory; "-" means standard input.
std::string ReadInput(const std::string& file) {
  const bool standard_input = file == "-";
  const int fd = standard_input ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Refuse(file + ": cannot read: " + ErrnoText(errno));
  std::string text;
  char buffer[65536];
  ssize_t size;
  // A read interrupted by a signal is tried again; 0, the end of input, or another error ends the
  // loop.
  while ((size = read(fd, buffer, sizeof(buffer))) > 0 || (size < 0 && errno == EINTR)) {
    if (size > 0) text.append(buffer, static_cast<size_t>(size));
  }
  // Saved first, as close may overwrite errno.
  const int error = errno;
  if (!standard_input) close(fd);
  if (size < 0) Refuse(file + ": cannot read: " + ErrnoText(error));
  return text;
}

// Each bookmark is added by a call of its own, with no transaction around them all. After a stop
// the same file can be imported again: names already in are reported as existing and passed over.
int Import(const std::string& db, unsigned int uid, const std::string& file,
           const std::string& text) {
  const std::vector<db::Bookmark> bookmarks =
      ParseExport(file == "-" ? "standard input" : file, text, uid);
  using db::internal::AddOutcome;
  std::size_t added = 0;
  for (const db::Bookmark& bookmark : bookmarks) {
    AddOutcome outcome;
    try {
      outcome = db::internal::AddBookmark(db, bookmark);
    } catch (const std::exception&) {
      // A full disk, say: what is already in stays in, and the operator must know how much.
      std::cout << "stopped by a failure before " << Quoted(bookmark.GetName()) << ": added "
                << added << " of " << bookmarks.size() << "\n";
      throw;
    }
    // An outcome without a case here would be passed over with no line printed.
    switch (outcome) {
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
      // Unlike a name that exists, a limit ends the import: later bookmarks are not tried, even
      // smaller ones.
      case AddOutcome::kCountLimit:
      case AddOutcome::kByteLimit:
        std::cout << "stopped at a limit of uid " << uid << " before " << Quoted(bookmark.GetName())
                  << ": added " << added << " of " << bookmarks.size() << "\n";
        return 1;
    }
  }
  // Bookmarks that existed or were refused lower only the first number: one of each among five
  // gives "added 3 of 5", still with result 0.
  std::cout << "added " << added << " of " << bookmarks.size() << " for uid " << uid << "\n";
  return 0;
}

// An owner without bookmarks is no error: 0 are purged.
int Purge(const std::string& db, unsigned int uid) {
  const std::unique_ptr<Connection> connection = OpenStore(StoreLocation(db), OpenMode::kServe);
  Exec(*connection, "BEGIN IMMEDIATE", "cannot begin the purge");
  sqlite3_stmt* statement = nullptr;
  // The chain stops at the first failure. If preparing fails, the statement stays null, which
  // sqlite3_finalize accepts.
  const bool done = sqlite3_prepare_v2(connection->db(), "DELETE FROM bookmark WHERE owner = ?1",
                                       -1, &statement, nullptr) == SQLITE_OK &&
                    sqlite3_bind_int64(statement, 1, uid) == SQLITE_OK &&
                    sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  if (!done) {
    // Taken before the ROLLBACK, which would replace the connection's error text.
    const std::string reason = SqliteText(connection->db());
    sqlite3_exec(connection->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    Refuse("bookmark store " + db + ": cannot purge: " + reason);
  }
  // Counts the rows the DELETE removed itself, not those changed by triggers.
  const int removed = sqlite3_changes(connection->db());
  Exec(*connection, "COMMIT", "cannot commit the purge");
  std::cout << "purged " << removed << " bookmarks of uid " << uid << "\n";
  return 0;
}

}  // namespace kovalumo::store_tool
