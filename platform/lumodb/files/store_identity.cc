/*
 * Makes identities, converts them to and from hex, and reads and updates the one kept in a store.
 * Reading has two ways in that share QueryIdentity: ReadFileIdentity opens the file through
 * OpenFileAlone, while ReadJournalledIdentity opens it normally, so that SQLite applies the
 * journal. CheckFileAlone uses the first kind of opening for an integrity check. These three open
 * and close a connection of their own; QueryIdentity and StampIdentity work on the caller's and
 * leave it open.
 */
#include "files/store_identity.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
// As long as a connection's reader waits (connection.cc).
constexpr int kReaderWaitMs = 10000;

// A URI that names `path` exactly, whatever it holds: '?', '#' and '%' would otherwise end it or
// be read as escapes.
std::string FileUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      uri += '%';
      uri += kDigits[static_cast<unsigned char>(c) >> 4];
      uri += kDigits[static_cast<unsigned char>(c) & 0xf];
    } else {
      uri += c;
    }
  }
  return uri;
}

// immutable: SQLite reads the file as it is, ignoring its journal files and taking no lock.
bool OpenFileAlone(const std::string& path, sqlite3** db) {
  // The query part is added after the escaping, so its '?' still acts as a separator. A failed
  // open may leave a handle in `db`, so callers close it either way.
  return sqlite3_open_v2((FileUri(path) + "?immutable=1").c_str(), db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                         nullptr) == SQLITE_OK;
}

}  // namespace

std::string StoreIdentity::Hex() const {
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

std::optional<StoreIdentity> StoreIdentity::FromHex(const std::string& hex) {
  StoreIdentity identity;
  if (hex.size() != 2 * identity.bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // strchr also finds the NUL that ends kDigits, so a NUL in the text needs its own test.
    // Uppercase digits are refused.
    const char* digit = std::strchr(kDigits, hex[i]);
    if (hex[i] == '\0' || digit == nullptr) return std::nullopt;
    // Two digits fill one byte, high half first: a7 makes 0x0a, then 0xa7.
    identity.bytes[i / 2] =
        static_cast<unsigned char>((identity.bytes[i / 2] << 4) | (digit - kDigits));
  }
  return identity;
}

StoreIdentity NewStoreIdentity() {
  StoreIdentity identity;
  const int saved_errno = errno;
  std::size_t got = 0;
  while (got < identity.bytes.size()) {
    const ssize_t n = getrandom(identity.bytes.data() + got, identity.bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      KOVALUMO_DB_FAIL_ERRNO(std::string("bookmark store: cannot make an identity: ") +
                                 std::generic_category().message(errno),
                             errno);
    }
    got += static_cast<std::size_t>(n);
  }
  errno = saved_errno;
  return identity;
}

std::optional<StoreIdentity> QueryIdentity(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  std::optional<StoreIdentity> identity;
  // Preparing fails when the table is absent, which gives nullopt just as an empty table does.
  if (sqlite3_prepare_v2(db, "SELECT id FROM store_identity", -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(statement, 0);
    StoreIdentity found;
    if (bytes != nullptr &&
        sqlite3_column_bytes(statement, 0) == static_cast<int>(found.bytes.size())) {
      // The blob belongs to the statement and is gone after sqlite3_finalize, so it is copied
      // here.
      std::memcpy(found.bytes.data(), bytes, found.bytes.size());
      identity = found;
    }
  }
  sqlite3_finalize(statement);
  return identity;
}

std::optional<StoreIdentity> ReadFileIdentity(const std::string& path) {
  const ErrnoKept kept;
  sqlite3* db = nullptr;
  std::optional<StoreIdentity> identity;
  if (OpenFileAlone(path, &db)) identity = QueryIdentity(db);
  sqlite3_close(db);
  return identity;
}

std::string CheckFileAlone(const std::string& path) {
  const ErrnoKept kept;
  sqlite3* db = nullptr;
  std::string verdict;
  sqlite3_stmt* statement = nullptr;
  if (!OpenFileAlone(path, &db) ||
      sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    // SQLite owns the message, so it is copied into `verdict` before the connection closes;
    // without a handle there is none to ask for.
    verdict = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
  } else {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    verdict = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return verdict;
}

std::optional<StoreIdentity> ReadJournalledIdentity(const std::string& path) {
  const int saved_errno = errno;
  sqlite3* db = nullptr;
  std::optional<StoreIdentity> identity;
  int ignored = 0;
  // Both settings come before the query: the first keeps the close from checkpointing, the second
  // lets the read wait up to 10 seconds for a lock.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) ==
          SQLITE_OK &&
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored) == SQLITE_OK &&
      sqlite3_busy_timeout(db, kReaderWaitMs) == SQLITE_OK) {
    identity = QueryIdentity(db);
  }
  sqlite3_close(db);
  errno = saved_errno;
  return identity;
}

// The UPDATE changes rows that exist and adds none, so an empty table stays empty and the result
// is still SQLITE_OK.
int StampIdentity(sqlite3* db, const StoreIdentity& identity) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "UPDATE store_identity SET id = ?1", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    // SQLITE_STATIC makes no copy; `identity` outlives the statement, which is finalized before
    // the return.
    rc = sqlite3_bind_blob(statement, 1, identity.bytes.data(),
                           static_cast<int>(identity.bytes.size()), SQLITE_STATIC);
  }
  if (rc == SQLITE_OK)
    rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  sqlite3_finalize(statement);
  return rc;
}

}  // namespace kovalumo::db::internal
