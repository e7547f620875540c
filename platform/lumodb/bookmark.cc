#include "kovalumo/db/bookmark.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "bookmark_writes.h"
#include "connection_cache.h"
#include "criteria_codec.h"
#include "files/store_log.h"
#include "store_contents.h"
#include "store_limits.h"

namespace kovalumo::db {
namespace {

using internal::AddOutcome;
using internal::Connection;
using internal::ConnectionFor;

// Leaves a kept statement ready for its next use, whatever happened to this one.
class StatementUse {
 public:
  StatementUse(const Connection& connection, Connection::Statement which)
      : statement_(connection.statement(which)) {}
  ~StatementUse() {
    const internal::ErrnoKept cause;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

void BindOwner(const Connection& connection, sqlite3_stmt* statement, unsigned int uid) {
  if (sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(uid)) != SQLITE_OK) {
    KOVALUMO_DB_SQL_FAIL(connection, "cannot bind the owner");
  }
}

// SQLITE_STATIC: the bytes outlive the statement's use. data() is never null, so an empty
// string binds as an empty value, not as NULL.
void BindBytes(const Connection& connection, sqlite3_stmt* statement, int index,
               const std::string& bytes, bool as_text) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    KOVALUMO_DB_FAIL("bookmark store " + connection.path() + ": a value is too long, refused");
  }
  const int rc = as_text ? sqlite3_bind_text(statement, index, bytes.data(),
                                             static_cast<int>(bytes.size()), SQLITE_STATIC)
                         : sqlite3_bind_blob(statement, index, bytes.data(),
                                             static_cast<int>(bytes.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) KOVALUMO_DB_SQL_FAIL(connection, "cannot bind a value");
}

Json::Value BytesColumn(sqlite3_stmt* statement, int column) {
  const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return bytes != nullptr ? Json::Value(bytes, bytes + size) : Json::Value("");
}

void Step(const Connection& connection, Connection::Statement which, const char* what) {
  StatementUse use(connection, which);
  if (sqlite3_step(use.get()) != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(connection, what);
}

// One write in its own transaction, begun IMMEDIATE so that a writer waits for the lock in the
// busy handler instead of failing on an upgrade, and so that what `write` reads (a name, the
// owner's usage) still holds when it writes. Returns what `write` returned, once the commit has
// succeeded; a failure is thrown (logged), after the transaction is rolled back.
template <typename Write>
auto WriteTransaction(const std::string& path, const Write& write) {
  Connection& connection = ConnectionFor(path);
  Step(connection, Connection::kBegin, "cannot begin a write");
  try {
    const auto result = write(connection);
    Step(connection, Connection::kCommit, "cannot commit a write");
    return result;
  } catch (...) {
    const internal::ErrnoKept cause;
    if (sqlite3_get_autocommit(connection.db()) == 0) {
      StatementUse rollback(connection, Connection::kRollback);
      if (sqlite3_step(rollback.get()) != SQLITE_DONE) {
        KOVALUMO_DB_SQL_LOG(connection, "cannot roll back a failed write");
      }
    }
    throw;
  }
}

bool HasName(const Connection& connection, unsigned int uid, const std::string& name) {
  StatementUse select(connection, Connection::kSelectName);
  BindOwner(connection, select.get(), uid);
  BindBytes(connection, select.get(), 2, name, false);
  const int rc = sqlite3_step(select.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    KOVALUMO_DB_SQL_FAIL(connection, "cannot look a name up");
  return rc == SQLITE_ROW;
}

struct Usage {
  sqlite3_int64 count;
  sqlite3_int64 bytes;
};

Usage UsageOf(const Connection& connection, unsigned int uid) {
  StatementUse select(connection, Connection::kSelectUsage);
  BindOwner(connection, select.get(), uid);
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return {0, 0};
  if (rc != SQLITE_ROW) KOVALUMO_DB_SQL_FAIL(connection, "cannot count a user's bookmarks");
  return {sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1)};
}

// The refusal for an owner at a limit, logged with the limit and the uid but nothing they saved.
AddOutcome CheckLimits(const Connection& connection, unsigned int uid, std::size_t new_bytes) {
  const internal::StoreLimits& limits = internal::Limits();
  const Usage usage = UsageOf(connection, uid);
  if (usage.count >= limits.max_count) {
    KOVALUMO_DB_LOG("bookmark store " + connection.path() + ": uid " + std::to_string(uid) +
                    " holds " + std::to_string(limits.max_count) + " bookmarks, the limit of " +
                    internal::kMaxCountVariable + ", refused");
    return AddOutcome::kCountLimit;
  }
  // In that order, so that no sum can overflow.
  if (usage.bytes > limits.max_bytes ||
      new_bytes > static_cast<std::uint64_t>(limits.max_bytes - usage.bytes)) {
    KOVALUMO_DB_LOG("bookmark store " + connection.path() + ": uid " + std::to_string(uid) +
                    " would hold more than " + std::to_string(limits.max_bytes) +
                    " bytes, the limit of " + internal::kMaxBytesVariable + ", refused");
    return AddOutcome::kByteLimit;
  }
  return AddOutcome::kAdded;
}

}  // namespace

Bookmark::Bookmark() = default;
Bookmark::~Bookmark() = default;

Bookmark& Bookmark::SetUID(const unsigned int& uid) {
  uid_ = uid;
  return *this;
}

Bookmark& Bookmark::SetName(const std::string& name) {
  name_ = name;
  return *this;
}

Bookmark& Bookmark::SetKeyword(const std::string& keyword) {
  keyword_ = keyword;
  return *this;
}

Bookmark& Bookmark::SetCriteria(const Json::Value& criteria) {
  criteria_ = criteria;
  return *this;
}

// The location is read here, once, so that every operation of a table names the same store.
// Nothing is opened yet: a table that is never used costs nothing, and a failure is reported by
// the operation that needed the store.
BookmarkTable::BookmarkTable() : path_(internal::LocationFromEnvironment()) {}
BookmarkTable::~BookmarkTable() = default;

int BookmarkTable::GetEntry(unsigned int uid, Json::Value& out) {
  if (out.isNull()) out = Json::Value(Json::arrayValue);
  if (!out.isArray()) throw std::invalid_argument("bookmark list is neither null nor an array");

  Connection& connection = ConnectionFor(path_);
  internal::CriteriaDecoder& decoder = internal::ThreadDecoder();
  StatementUse select(connection, Connection::kSelectByOwner);
  BindOwner(connection, select.get(), uid);
  int appended = 0;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 3));
    const int size = sqlite3_column_bytes(select.get(), 3);
    Json::Value element(Json::objectValue);
    if (text == nullptr || !decoder.Decode(text, text + size, &element["criteria"])) {
      KOVALUMO_DB_FAIL("bookmark store " + path_ + ": row " +
                       std::to_string(sqlite3_column_int64(select.get(), 0)) +
                       " has criteria that are not JSON, refused");
    }
    element["name"] = BytesColumn(select.get(), 1);
    element["keyword"] = BytesColumn(select.get(), 2);
    out.append(std::move(element));
    ++appended;
  }
  if (rc != SQLITE_DONE) KOVALUMO_DB_SQL_FAIL(connection, "cannot read the bookmarks");
  return appended;
}

int BookmarkTable::AddEntry(const Bookmark& bookmark) {
  if (internal::AddBookmark(path_, bookmark) == AddOutcome::kAdded) return 1;
  errno = 0;  // a refusal: no system call failed, and none may be blamed in a log line
  return 0;
}

int BookmarkTable::DelEntry(unsigned int uid, const std::string& name) {
  const bool removed = WriteTransaction(path_, [&](const Connection& connection) {
    StatementUse remove(connection, Connection::kDelete);
    BindOwner(connection, remove.get(), uid);
    BindBytes(connection, remove.get(), 2, name, false);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) {
      KOVALUMO_DB_SQL_FAIL(connection, "cannot remove a bookmark");
    }
    return sqlite3_changes(connection.db()) > 0;
  });
  if (removed) return 1;
  errno = 0;  // a refusal: no system call failed, and none may be blamed in a log line
  return 0;
}

}  // namespace kovalumo::db

namespace kovalumo::db::internal {

AddOutcome AddBookmark(const std::string& path, const Bookmark& bookmark) {
  const std::string criteria = EncodeCriteria(bookmark.GetCriteria());
  // A value the writer can produce but the reader cannot take back would make the owner's whole
  // list unreadable; refusing it here loses nothing that was saved.
  if (!CriteriaTextReadable(criteria.data(), criteria.size())) {
    KOVALUMO_DB_LOG("bookmark store " + path + ": criteria that could not be read back, refused");
    return AddOutcome::kUnreadableCriteria;
  }
  const std::size_t bytes =
      bookmark.GetName().size() + bookmark.GetKeyword().size() + criteria.size();
  return WriteTransaction(path, [&](const Connection& connection) {
    // The name first: a name the owner has already is that refusal, whatever the limits say.
    if (HasName(connection, bookmark.GetUID(), bookmark.GetName())) return AddOutcome::kNameExists;
    const AddOutcome limited = CheckLimits(connection, bookmark.GetUID(), bytes);
    if (limited != AddOutcome::kAdded) return limited;
    StatementUse insert(connection, Connection::kInsert);
    BindOwner(connection, insert.get(), bookmark.GetUID());
    BindBytes(connection, insert.get(), 2, bookmark.GetName(), false);
    BindBytes(connection, insert.get(), 3, bookmark.GetKeyword(), false);
    BindBytes(connection, insert.get(), 4, criteria, true);
    if (sqlite3_step(insert.get()) != SQLITE_DONE || sqlite3_changes(connection.db()) != 1) {
      KOVALUMO_DB_SQL_FAIL(connection, "cannot save a bookmark");
    }
    return AddOutcome::kAdded;
  });
}

}  // namespace kovalumo::db::internal
