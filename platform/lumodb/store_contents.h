// What a store file may hold: only what the store itself could have written. A file that the
// tool is asked to serve (a backup to restore, a journal to adopt) or that it checks is judged by
// these rules before anything is replaced; the add path keeps the row rule itself, so that the
// store and its tool never disagree on what a bookmark may be.
#ifndef PLATFORM_LUMODB_STORE_CONTENTS_H_
#define PLATFORM_LUMODB_STORE_CONTENTS_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store_limits.h"

namespace kovalumo::db::internal {

// The rule for a bookmark's criteria as the store keeps them: text that the store's reader takes
// back whole (criteria_codec.h). A row that breaks it would make its owner's list unreadable.
bool CriteriaTextReadable(const char* text, std::size_t size);

// The highest bookmark sequence the store accepts in a file: a million adds a second would take
// 285 years to reach it, and it leaves every add of every user room below SQLite's own ceiling.
inline constexpr sqlite3_int64 kSequenceCeiling = sqlite3_int64{1} << 53;

// How many problems and owners a verdict keeps to show; the counts go on.
inline constexpr std::size_t kShownFindings = 5;

struct OwnerUsage {
  sqlite3_int64 uid = 0;
  sqlite3_int64 count = 0;
  sqlite3_int64 bytes = 0;
};
// "1 bookmark", "3 bookmarks".
std::string BookmarksText(std::uint64_t count);
// "uid 1001 with 3 bookmarks and 12 bytes".
std::string OwnerUsageText(const OwnerUsage& owner);

// The owners of the store open on `db` (schema version 2 or later, its usage table matching its
// rows) that hold more than `limits` allows: the first kShownFindings by uid in `shown`, all of
// them counted. Throws std::runtime_error when the table cannot be read.
struct OwnersOverLimits {
  std::vector<OwnerUsage> shown;
  std::uint64_t count = 0;
};
OwnersOverLimits FindOwnersOverLimits(sqlite3* db, const StoreLimits& limits);

struct ContentsVerdict {
  sqlite3_int64 version = 0;  // the file's schema version, as it says
  // What the store could not have written, each in one line that holds no byte of the file's
  // own unescaped (shown_text.h): the first kShownFindings, all of them counted. Once the file
  // fails SQLite's integrity check, or its schema is not the store's, that is the one problem.
  std::vector<std::string> problems;
  std::uint64_t problem_count = 0;
  // Of a file of schema version 2 or later whose rows pass.
  OwnersOverLimits over_limits;

  bool sound() const { return problem_count == 0; }
  // The first problem, and how many more there are: "...; and 3 more".
  std::string Summary() const;
};

// Judges the database open on `db`, in one read transaction of the caller's when what is judged
// must be what is then read: SQLite's integrity check; a schema version the store makes or
// upgrades (1 to kSchemaVersion); the schema of that version, definition for definition
// (store_schema_match.h); then its rows: the identity row (from version 3), a sequence no lower
// than the highest id and no higher than kSequenceCeiling, ids from 1, every row's criteria by
// the rule above, and (from version 2) the usage table matching the rows. Reads in bounded
// memory, a row at a time. Throws std::runtime_error when the file cannot be read at all.
ContentsVerdict JudgeContents(sqlite3* db, const StoreLimits& limits);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_STORE_CONTENTS_H_
