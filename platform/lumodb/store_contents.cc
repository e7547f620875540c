/*
 * Judges whether an open SQLite database holds what the store itself would have written.
 * JudgeContents runs the checks from the most basic to the most specific: integrity, schema
 * version, schema shape, then the rows, and it stops early when a later check would have nothing
 * firm to stand on. The checks report through one Findings object, which fills the verdict that is
 * returned. What is wrong with the contents becomes a finding, while a query that cannot be
 * prepared or run to its end mostly surfaces as a std::runtime_error; the integrity check turns
 * its own failures into findings.
 */
#include "store_contents.h"

#include <json/value.h>

#include <memory>
#include <stdexcept>

#include "connection/store_schema.h"
#include "connection/store_schema_match.h"
#include "criteria_codec.h"
#include "files/shown_text.h"

namespace kovalumo::db::internal {
namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement Prepare(sqlite3* db, const char* sql) {
  // SQLite leaves this null when preparing fails, so the throw below has no statement to release.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot read the file: ") + ShownText(sqlite3_errmsg(db)));
  }
  return Statement(statement, sqlite3_finalize);
}

[[noreturn]] void ReadFailure(sqlite3* db) {
  throw std::runtime_error(std::string("cannot read the file: ") + ShownText(sqlite3_errmsg(db)));
}

// The one integer `sql` answers; `absent` when it answers no row.
sqlite3_int64 Integer(sqlite3* db, const char* sql, sqlite3_int64 absent = 0) {
  const Statement statement = Prepare(db, sql);
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE) return absent;
  if (rc != SQLITE_ROW) ReadFailure(db);
  // A NULL answer reads as 0, so min(id) or max(id) over an empty table gives 0; `absent` covers
  // only a query that answers no row at all.
  return sqlite3_column_int64(statement.get(), 0);
}

class Findings {
 public:
  explicit Findings(ContentsVerdict* verdict) : verdict_(verdict) {}
  void Add(const std::string& problem) {
    // The list stops growing at kShownFindings while the count goes on, so memory stays bounded on
    // a badly damaged file and the total remains exact.
    if (verdict_->problems.size() < kShownFindings) verdict_->problems.push_back(problem);
    ++verdict_->problem_count;
  }

 private:
  ContentsVerdict* verdict_;
};

// SQLite's integrity check, its first finding only: a damaged file can have thousands.
std::string IntegrityProblem(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  // Prepared by hand rather than through Prepare, which would throw: a file too damaged for the
  // check to start is reported as a finding.
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
    return "integrity check failed: " + ShownText(sqlite3_errmsg(db));
  }
  const Statement statement(raw, sqlite3_finalize);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    return "integrity check failed: " + ShownText(sqlite3_errmsg(db));
  }
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  const std::string verdict = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  return verdict == "ok" ? "" : "integrity check failed: " + ShownText(verdict);
}

void JudgeIdentity(sqlite3* db, Findings* findings) {
  if (Integer(db, "SELECT count(*) FROM store_identity") != 1) {
    findings->Add("the store's identity row is missing");
  }
}

void JudgeSequence(sqlite3* db, Findings* findings) {
  const sqlite3_int64 lowest = Integer(db, "SELECT min(id) FROM bookmark");
  const sqlite3_int64 highest = Integer(db, "SELECT max(id) FROM bookmark");
  // An empty table answers 0 for both, so a lowest id of 0 is reported only beside a different
  // highest: ids 0 and 5 give a finding, no rows give none.
  if (lowest < 0 || (lowest == 0 && highest != 0)) {
    findings->Add("a bookmark id below 1 (" + std::to_string(lowest) + ")");
  }
  // The type is read along with the value because sqlite3_column_int64 converts silently: a text
  // '12' would come back as 12 and pass the range test.
  const Statement statement =
      Prepare(db, "SELECT name = 'bookmark', typeof(seq), seq FROM sqlite_sequence");
  bool found = false;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const bool ours = sqlite3_column_int(statement.get(), 0) != 0;
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
    const sqlite3_int64 seq = sqlite3_column_int64(statement.get(), 2);
    // A second row for the bookmark table lands here as well, since `found` is already set by the
    // first.
    if (!ours || found) {
      findings->Add("a sequence the store does not keep");
    } else if (type != "integer" || seq < highest || seq > kSequenceCeiling) {
      findings->Add("the bookmark sequence (" +
                    (type == "integer" ? std::to_string(seq) : "of type " + type) +
                    ") is not between the highest id (" + std::to_string(highest) + ") and " +
                    std::to_string(kSequenceCeiling));
    }
    found = found || ours;
  }
  // The loop ends on whatever is not a row, so only SQLITE_DONE shows that the whole table was
  // seen.
  if (rc != SQLITE_DONE) ReadFailure(db);
  // SQLite adds the sequence row at the first insert, so a store that never held a bookmark may
  // lack it.
  if (!found && highest != 0) findings->Add("bookmarks without their sequence");
}

void JudgeRows(sqlite3* db, Findings* findings) {
  const Statement statement =
      Prepare(db,
              "SELECT id, owner, typeof(name), typeof(keyword), typeof(criteria), criteria FROM "
              "bookmark ORDER BY id");
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // Used for the typeof columns only, which are never NULL; building a string from a NULL column
    // would be undefined.
    const auto text = [&](int column) {
      return std::string(
          reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column)));
    };
    const std::string row = "bookmark " + std::to_string(sqlite3_column_int64(statement.get(), 0)) +
                            " of uid " + std::to_string(sqlite3_column_int64(statement.get(), 1));
    if (text(2) != "blob" || text(3) != "blob" || text(4) != "text") {
      findings->Add(row + ": a name, keyword or criteria of a type the store does not write");
      // One finding per row is enough, and the criteria are decoded only once they are known to be
      // text.
      continue;
    }
    const char* criteria = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 5));
    // Asked for after sqlite3_column_text, so that it is the length of the text just returned; the
    // decoder then needs no terminator to find the end.
    const int size = sqlite3_column_bytes(statement.get(), 5);
    if (criteria == nullptr || !CriteriaTextReadable(criteria, static_cast<std::size_t>(size))) {
      findings->Add(row + ": criteria that the store cannot read back");
    }
  }
  if (rc != SQLITE_DONE) ReadFailure(db);
}

}  // namespace

std::string BookmarksText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " bookmark" : " bookmarks");
}

std::string OwnerUsageText(const OwnerUsage& owner) {
  return "uid " + std::to_string(owner.uid) + " with " +
         BookmarksText(static_cast<std::uint64_t>(owner.count)) + " and " +
         std::to_string(owner.bytes) + " bytes";
}

bool CriteriaTextReadable(const char* text, std::size_t size) {
  // The decoded value is dropped, as only the success of the decoding counts.
  Json::Value ignored;
  return ThreadDecoder().Decode(text, text + size, &ignored);
}

OwnersOverLimits FindOwnersOverLimits(sqlite3* db, const StoreLimits& limits) {
  const Statement statement =
      Prepare(db,
              "SELECT owner, count, bytes FROM bookmark_usage WHERE count > ?1 OR bytes > ?2 "
              "ORDER BY owner");
  sqlite3_bind_int64(statement.get(), 1, limits.max_count);
  sqlite3_bind_int64(statement.get(), 2, limits.max_bytes);
  OwnersOverLimits over;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // As with findings, only the first owners are kept, in order of uid, while `count` takes in
    // the rest.
    if (over.shown.size() < kShownFindings) {
      over.shown.push_back({sqlite3_column_int64(statement.get(), 0),
                            sqlite3_column_int64(statement.get(), 1),
                            sqlite3_column_int64(statement.get(), 2)});
    }
    ++over.count;
  }
  if (rc != SQLITE_DONE) ReadFailure(db);
  return over;
}

std::string ContentsVerdict::Summary() const {
  if (problems.empty()) return "";
  // Counts from problem_count, not from the capped list: with three problems this is the first one
  // followed by "; and 2 more".
  return problems[0] +
         (problem_count > 1 ? "; and " + std::to_string(problem_count - 1) + " more" : "");
}

ContentsVerdict JudgeContents(sqlite3* db, const StoreLimits& limits) {
  ContentsVerdict verdict;
  Findings findings(&verdict);
  if (const std::string problem = IntegrityProblem(db); !problem.empty()) {
    findings.Add(problem);
    // Later queries would read through the same damage, so nothing further is judged and the
    // version keeps its initial value.
    return verdict;
  }
  verdict.version = Integer(db, "PRAGMA user_version");
  if (verdict.version < 1 || verdict.version > kSchemaVersion) {
    findings.Add("schema version " + std::to_string(verdict.version) +
                 " is not one this store makes or upgrades");
    return verdict;
  }
  // Has to come before the checks below, whose queries name tables and columns and would throw if
  // these were absent.
  if (const std::string difference = SchemaDifference(db, verdict.version); !difference.empty()) {
    findings.Add(difference);
    return verdict;
  }
  // The identity table is looked for from version 3 on and the usage table from version 2, so an
  // older store is not faulted for lacking them.
  if (verdict.version >= 3) JudgeIdentity(db, &findings);
  JudgeSequence(db, &findings);
  JudgeRows(db, &findings);
  if (verdict.version >= 2) {
    const Statement mismatch = Prepare(db, kUsageMismatchQuery);
    // Stepped once only: the first owner that differs is reported, however many there are.
    const int rc = sqlite3_step(mismatch.get());
    if (rc == SQLITE_ROW) {
      findings.Add("the usage of uid " + std::to_string(sqlite3_column_int64(mismatch.get(), 0)) +
                   " does not match its bookmarks");
    } else if (rc != SQLITE_DONE) {
      ReadFailure(db);
    }
    // The limits are compared with the usage table's own figures, which mean something only after
    // they have been found to match the bookmarks. An owner over the limits is listed apart and
    // adds no problem.
    if (verdict.sound()) verdict.over_limits = FindOwnersOverLimits(db, limits);
  }
  return verdict;
}

}  // namespace kovalumo::db::internal
