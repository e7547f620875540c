#include "connection/store_schema.h"

#include <algorithm>
#include <iterator>

namespace kovalumo::db::internal {
namespace {

// BLOB columns with a type check: SQLite compares BLOBs with memcmp, so equality and UNIQUE are
// byte-exact, embedded NULs included, whatever the text encoding or collation. AUTOINCREMENT keeps
// ids rising even past deleted rows, which is what "oldest first" sorts on.
constexpr char kCreateBookmark[] =
    "CREATE TABLE IF NOT EXISTS bookmark ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " owner INTEGER NOT NULL CHECK (owner BETWEEN 0 AND 4294967295),"
    " name BLOB NOT NULL CHECK (typeof(name) = 'blob'),"
    " keyword BLOB NOT NULL CHECK (typeof(keyword) = 'blob'),"
    " criteria TEXT NOT NULL CHECK (typeof(criteria) = 'text'),"
    " UNIQUE (owner, name));";

// What the per-user limits count of one row: the bytes of its name, keyword and criteria text (the
// cast counts bytes, not characters). Built-in functions only, which the store's connections allow
// in the schema with trusted_schema off.
#define KOVALUMO_ROW_BYTES(row) \
  "(length(" row ".name) + length(" row ".keyword) + length(CAST(" row ".criteria AS BLOB)))"

// An owner's row exists exactly while the owner has bookmarks, so that the table lists the same
// owners as the bookmarks do. No conflict clause in the triggers: the statement that fires one
// would impose its own.
#define KOVALUMO_COUNT_IN                                                      \
  " INSERT INTO bookmark_usage (owner, count, bytes) SELECT NEW.owner, 0, 0"   \
  "  WHERE NOT EXISTS (SELECT 1 FROM bookmark_usage WHERE owner = NEW.owner);" \
  " UPDATE bookmark_usage SET count = count + 1,"                              \
  "  bytes = bytes + " KOVALUMO_ROW_BYTES("NEW") " WHERE owner = NEW.owner;"
#define KOVALUMO_COUNT_OUT \
  " UPDATE bookmark_usage SET count = count - 1,"                       \
  "  bytes = bytes - " KOVALUMO_ROW_BYTES("OLD") " WHERE owner = OLD.owner;" \
  " DELETE FROM bookmark_usage WHERE owner = OLD.owner AND count = 0;"

#define KOVALUMO_RECOUNT \
  "SELECT owner, count(*), sum(" KOVALUMO_ROW_BYTES("bookmark") ") FROM bookmark GROUP BY owner"

constexpr char kCreateUsage[] =
    "CREATE TABLE bookmark_usage ("
    " owner INTEGER PRIMARY KEY,"
    " count INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL);"
    "CREATE TRIGGER bookmark_usage_add AFTER INSERT ON bookmark BEGIN" KOVALUMO_COUNT_IN
    " END;"
    "CREATE TRIGGER bookmark_usage_remove AFTER DELETE ON bookmark BEGIN" KOVALUMO_COUNT_OUT
    " END;"
    "CREATE TRIGGER bookmark_usage_change AFTER UPDATE ON bookmark BEGIN" KOVALUMO_COUNT_OUT
        KOVALUMO_COUNT_IN
    " END;"
    "INSERT INTO bookmark_usage (owner, count, bytes) " KOVALUMO_RECOUNT ";";

// One row, made with the store and never changed in it (UpgradeScript writes the row).
constexpr char kCreateIdentity[] =
    "CREATE TABLE store_identity ("
    " one INTEGER PRIMARY KEY CHECK (one = 1),"
    " id BLOB NOT NULL CHECK (typeof(id) = 'blob' AND length(id) = 16));";

// Step i brings a store at version i to version i + 1: a new version adds its step here, and
// both the upgrade and the tool's check of a store's definitions follow.
constexpr const char* kSteps[] = {kCreateBookmark, kCreateUsage, kCreateIdentity};
constexpr sqlite3_int64 kIdentityVersion = 3;
static_assert(std::size(kSteps) == kSchemaVersion, "one step for each schema version");

std::string Steps(sqlite3_int64 from, sqlite3_int64 to) {
  std::string script;
  for (sqlite3_int64 step = std::max<sqlite3_int64>(from, 0); step < std::min(to, kSchemaVersion);
       ++step) {
    script += kSteps[step];
  }
  return script;
}

}  // namespace

const char kUsageMismatchQuery[] =
    "SELECT owner FROM (" KOVALUMO_RECOUNT
    " EXCEPT SELECT owner, count, bytes FROM bookmark_usage)"
    " UNION SELECT owner FROM (SELECT owner, count, bytes FROM bookmark_usage "
    "EXCEPT " KOVALUMO_RECOUNT ") ORDER BY owner LIMIT 1";

std::string SchemaScript(sqlite3_int64 version) { return Steps(0, version); }

std::string UpgradeScript(sqlite3_int64 from, const StoreIdentity& identity) {
  std::string script = Steps(from, kSchemaVersion);
  if (from < kIdentityVersion) {
    script += "INSERT INTO store_identity (one, id) VALUES (1, x'" + identity.Hex() + "');";
  }
  return script + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
}

std::string UpgradeScript(sqlite3_int64 from) { return UpgradeScript(from, NewStoreIdentity()); }

}  // namespace kovalumo::db::internal
