// Shared by the benchmarks: bookmark rows of a known shape, a direct SQLite connection configured
// for the same durability as the store's own, identity switches made with the bare system calls,
// and the module loaded and called as the host does it.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <grp.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "call/call.h"
#include "call/module_loader.h"
#include "webapi/webapi.h"

namespace bench {

[[noreturn]] inline void Die(const std::string& what) {
  fprintf(stderr, "bench: %s\n", what.c_str());
  exit(2);
}

// The criteria of a typical saved search: two conditions, one with a nested array, ~170 bytes.
inline Json::Value CriteriaFor(int i) {
  Json::Value criteria(Json::arrayValue);
  Json::Value first(Json::objectValue);
  first["title"] = "Photos of " + std::to_string(2000 + i % 25);
  first["field"] = "path";
  first["op"] = "contains";
  first["value"] = "/photos/" + std::to_string(2000 + i % 25);
  criteria.append(first);
  Json::Value second(Json::objectValue);
  second["title"] = "Pictures";
  second["field"] = "ext";
  second["op"] = "in";
  second["value"].append("jpg");
  second["value"].append("png");
  second["value"].append("heic");
  criteria.append(second);
  return criteria;
}

inline std::string Compact(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  return Json::writeString(builder, value);
}

// The bytes a host sends for success data, as APIResponse encodes them.
inline std::string SuccessLine(const Json::Value& data) {
  std::string line = "{\"success\":true,\"data\":";
  line += Compact(data);
  line += '}';
  return line;
}

inline std::string NameFor(const std::string& prefix, long i) {
  return prefix + "-" + std::to_string(i);
}

inline Json::Value AddParams(const std::string& name, int i) {
  Json::Value params(Json::objectValue);
  params["name"] = name;
  params["keyword"] = "holiday";
  params["criteria"] = CriteriaFor(i);
  return params;
}

// A connection of our own to the store's database with the store's durability (WAL journal,
// synchronous=FULL) and the store's statements, kept prepared. The schema is the store's: the
// module creates it; rows written here are rows the module reads back.
class DirectStore {
 public:
  explicit DirectStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      Die("cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "?"));
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = FULL");
    select_ =
        Prepare("SELECT id, name, keyword, criteria FROM bookmark WHERE owner = ?1 ORDER BY id");
    insert_ = Prepare(
        "INSERT INTO bookmark (owner, name, keyword, criteria) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (owner, name) DO NOTHING");
    delete_ = Prepare("DELETE FROM bookmark WHERE owner = ?1 AND name = ?2");
    begin_ = Prepare("BEGIN IMMEDIATE");
    commit_ = Prepare("COMMIT");
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    reader_.reset(builder.newCharReader());
    std::string journal;
    sqlite3_stmt* mode = Prepare("PRAGMA journal_mode");
    if (sqlite3_step(mode) == SQLITE_ROW) {
      journal = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
    }
    sqlite3_finalize(mode);
    if (journal != "wal") Die("direct connection is not in WAL mode: " + journal);
  }
  ~DirectStore() {
    for (sqlite3_stmt* s : {select_, insert_, delete_, begin_, commit_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  DirectStore(const DirectStore&) = delete;
  DirectStore& operator=(const DirectStore&) = delete;

  // Appends one {"name","keyword","criteria"} object per row of `owner`, criteria parsed.
  int Select(unsigned owner, Json::Value* out) {
    sqlite3_bind_int64(select_, 1, owner);
    int rows = 0;
    while (sqlite3_step(select_) == SQLITE_ROW) {
      Json::Value element(Json::objectValue);
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, 3));
      const int size = sqlite3_column_bytes(select_, 3);
      if (!reader_->parse(text, text + size, &element["criteria"], nullptr)) {
        Die("row with criteria that are not JSON");
      }
      element["name"] = Bytes(select_, 1);
      element["keyword"] = Bytes(select_, 2);
      out->append(std::move(element));
      ++rows;
    }
    sqlite3_reset(select_);
    return rows;
  }

  // One durable write: BEGIN IMMEDIATE, the insert, COMMIT. Returns whether a row was added.
  bool Insert(unsigned owner, const std::string& name, const std::string& keyword,
              const std::string& criteria_text) {
    Step(begin_);
    const bool added = InsertRow(owner, name, keyword, criteria_text);
    Step(commit_);
    return added;
  }

  bool Delete(unsigned owner, const std::string& name) {
    Step(begin_);
    sqlite3_bind_int64(delete_, 1, owner);
    sqlite3_bind_blob(delete_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const bool removed = sqlite3_step(delete_) == SQLITE_DONE && sqlite3_changes(db_) > 0;
    sqlite3_reset(delete_);
    Step(commit_);
    return removed;
  }

  // Setup, not measured: `count` rows named PREFIX-first.. in one transaction.
  void InsertMany(unsigned owner, const std::string& prefix, long first, long count) {
    Step(begin_);
    for (long i = first; i < first + count; ++i) {
      if (!InsertRow(owner, NameFor(prefix, i), "holiday",
                     Compact(CriteriaFor(static_cast<int>(i))))) {
        Die("setup row " + NameFor(prefix, i) + " exists already");
      }
    }
    Step(commit_);
  }

  void DeleteMany(unsigned owner, const std::string& prefix, long first, long count) {
    Step(begin_);
    for (long i = first; i < first + count; ++i) {
      const std::string name = NameFor(prefix, i);
      sqlite3_bind_int64(delete_, 1, owner);
      sqlite3_bind_blob(delete_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_step(delete_);
      sqlite3_reset(delete_);
    }
    Step(commit_);
  }

  long Count(unsigned owner) {
    sqlite3_stmt* s = Prepare("SELECT count(*) FROM bookmark WHERE owner = ?1");
    sqlite3_bind_int64(s, 1, owner);
    const long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

  // Makes `owner` have exactly `count` rows named PREFIX-0..: the setup of the read cases.
  void EnsureRows(unsigned owner, const std::string& prefix, long count) {
    if (Count(owner) == count) return;
    Exec("BEGIN IMMEDIATE");
    sqlite3_stmt* s = Prepare("DELETE FROM bookmark WHERE owner = ?1");
    sqlite3_bind_int64(s, 1, owner);
    sqlite3_step(s);
    sqlite3_finalize(s);
    Exec("COMMIT");
    InsertMany(owner, prefix, 0, count);
  }

 private:
  bool InsertRow(unsigned owner, const std::string& name, const std::string& keyword,
                 const std::string& criteria_text) {
    sqlite3_bind_int64(insert_, 1, owner);
    sqlite3_bind_blob(insert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, keyword.data(), static_cast<int>(keyword.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, criteria_text.data(), static_cast<int>(criteria_text.size()),
                      SQLITE_STATIC);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) Die(std::string("insert failed: ") + sqlite3_errmsg(db_));
    return sqlite3_changes(db_) == 1;
  }

  static Json::Value Bytes(sqlite3_stmt* s, int column) {
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(s, column));
    return Json::Value(bytes, bytes + sqlite3_column_bytes(s, column));
  }

  void Step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) Die(std::string("statement failed: ") + sqlite3_errmsg(db_));
  }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      Die(std::string("cannot prepare ") + sql + ": " + sqlite3_errmsg(db_));
    }
    return s;
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Die(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::unique_ptr<Json::CharReader> reader_;
};

// ---- user look-ups and identity switches with the bare calls ----

struct User {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// getpwuid_r / getpwnam_r / getgrnam_r with a buffer on the stack: the entries here are short.
inline bool LookupUid(uid_t uid, User* out) {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &pw, buffer, sizeof(buffer), &found) != 0 || found == nullptr) return false;
  out->name = pw.pw_name;
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  return true;
}

inline bool LookupName(const char* name, User* out) {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwnam_r(name, &pw, buffer, sizeof(buffer), &found) != 0 || found == nullptr) return false;
  out->name = pw.pw_name;
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  return true;
}

// Whether `user` belongs to the group `admins`, by primary group or by listing.
inline int IsMemberOf(const User& user, const char* admins) {
  group gr{};
  group* found = nullptr;
  char buffer[1024];
  if (getgrnam_r(admins, &gr, buffer, sizeof(buffer), &found) != 0 || found == nullptr) return -1;
  if (gr.gr_gid == user.gid) return 1;
  for (char** m = gr.gr_mem; *m != nullptr; ++m) {
    if (user.name == *m) return 1;
  }
  return 0;
}

inline bool GroupList(const User& user, std::vector<gid_t>* groups) {
  int count = 16;
  groups->resize(static_cast<size_t>(count));
  if (getgrouplist(user.name.c_str(), user.gid, groups->data(), &count) < 0) {
    groups->resize(static_cast<size_t>(count));
    if (getgrouplist(user.name.c_str(), user.gid, groups->data(), &count) < 0) return false;
  }
  groups->resize(static_cast<size_t>(count));
  return true;
}

// Effective groups, group and user of `user`, through root as only root may set them.
inline bool SwitchTo(const User& user, const std::vector<gid_t>& groups) {
  if (geteuid() != 0 && seteuid(0) != 0) return false;
  return setgroups(groups.size(), groups.data()) == 0 && setegid(user.gid) == 0 &&
         seteuid(user.uid) == 0;
}

// Setup work in the store as its owner; back to root afterwards.
class AsAccount {
 public:
  explicit AsAccount(const char* name) {
    User user;
    std::vector<gid_t> groups;
    if (!LookupName(name, &user) || !GroupList(user, &groups) || !SwitchTo(user, groups)) {
      Die(std::string("cannot become ") + name);
    }
  }
  ~AsAccount() {
    const gid_t root_groups[] = {0};
    if (seteuid(0) != 0 || setgroups(1, root_groups) != 0 || setegid(0) != 0) abort();
  }
  AsAccount(const AsAccount&) = delete;
  AsAccount& operator=(const AsAccount&) = delete;
};

// ---- the module, loaded and called by the host's own call library ----

struct Method {
  KOVA::APICheck check = nullptr;
  KOVA::APIHandler handler = nullptr;
};

class Module {
 public:
  explicit Module(const std::string& path) {
    std::string error;
    std::unique_ptr<kovalumo::host::Module> module = kovalumo::host::Module::Load(path, &error);
    if (module == nullptr) Die(error);
    modules_.Add(std::move(module));
  }

  // The walk of both tables that the host makes for each call.
  Method Find(const char* api, int version, const char* method) const {
    const kovalumo::host::MethodLookup lookup = modules_.Find(api, version, method);
    return {lookup.check, lookup.handler};
  }

 private:
  kovalumo::host::ModuleSet modules_;
};

inline constexpr char kApi[] = "KOVA.Lumo.Bookmark";

// One whole call as the host makes it: find the method, PerformCall (check, handler), reap the
// child a successful call forked. Returns whether the response is a success.
inline bool CallModule(const Module& module, const char* method, const User& user,
                       Json::Value params, KOVA::APIResponse* response) {
  const Method m = module.Find(kApi, 1, method);
  if (m.handler == nullptr) return false;
  kovalumo::host::CallOutcome outcome = kovalumo::host::PerformCall(
      m.check, m.handler, {user.uid, "bench-session", user.name}, std::move(params), method);
  *response = std::move(outcome.response);
  if (response->GetState() != KOVA::APIResponse::State::kSuccess) return false;
  int status = 0;
  waitpid(-1, &status, 0);
  return true;
}

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
