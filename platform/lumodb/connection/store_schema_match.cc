#include "connection/store_schema_match.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "connection/store_schema.h"
#include "files/shown_text.h"

namespace kovalumo::db::internal {
namespace {

struct Definition {
  std::string table;
  bool has_sql = false;  // an automatic index has none
  std::string sql;
  bool operator==(const Definition& other) const {
    return table == other.table && has_sql == other.has_sql && sql == other.sql;
  }
};

// By type and name: "trigger", "bookmark_usage_add".
using Schema = std::map<std::pair<std::string, std::string>, Definition>;

std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

Schema Read(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &statement,
                         nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot read the schema: ") + sqlite3_errmsg(db));
  }
  Schema schema;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    schema[{Text(statement, 0), Text(statement, 1)}] = {
        Text(statement, 2), sqlite3_column_type(statement, 3) != SQLITE_NULL, Text(statement, 3)};
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("cannot read the schema: ") + sqlite3_errmsg(db));
  }
  return schema;
}

// The schema as the store library makes it: its own statements run in an empty database.
Schema Expected(sqlite3_int64 version) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK || sqlite3_exec(db.get(), SchemaScript(version).c_str(), nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot make the store's schema version " + std::to_string(version) +
                             ": " + (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  return Read(db.get());
}

// Expected(version), made once per process: every open of the store asks, and making it takes
// longer than the rest of a joining open.
const Schema& ExpectedOnce(sqlite3_int64 version) {
  static std::mutex made_mutex;
  static auto* made = new std::map<sqlite3_int64, Schema>;  // outlives thread-local connections
  const std::lock_guard<std::mutex> hold(made_mutex);
  auto found = made->find(version);
  if (found == made->end()) found = made->emplace(version, Expected(version)).first;
  return found->second;
}

std::string Shown(const std::pair<std::string, std::string>& key) {
  return key.first + " " + ShownText(key.second);
}

}  // namespace

std::string SchemaDifference(sqlite3* db, sqlite3_int64 version) {
  const Schema& expected = ExpectedOnce(version);
  const Schema actual = Read(db);
  const std::string schema = "the store's schema version " + std::to_string(version);
  // A changed definition first: it is what a missing index or an extra one follows from.
  for (const auto& [key, definition] : expected) {
    const auto found = actual.find(key);
    if (found != actual.end() && !(found->second == definition)) {
      return Shown(key) + " differs from " + schema;
    }
  }
  for (const auto& entry : expected) {
    if (actual.count(entry.first) == 0) {
      return schema + " has " + Shown(entry.first) + ", this file has none";
    }
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) return Shown(entry.first) + " is not in " + schema;
  }
  return "";
}

}  // namespace kovalumo::db::internal
