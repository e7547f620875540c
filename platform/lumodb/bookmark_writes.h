// The store's writes with every outcome told apart, for the store's own tool; BookmarkTable's
// AddEntry folds the refusals into 0.
#ifndef PLATFORM_LUMODB_BOOKMARK_WRITES_H_
#define PLATFORM_LUMODB_BOOKMARK_WRITES_H_

#include <string>

#include "kovalumo/db/bookmark.h"

namespace kovalumo::db::internal {

enum class AddOutcome {
  kAdded,
  kNameExists,          // not logged: the owner's own doing
  kCountLimit,          // logged with the limit and the uid
  kByteLimit,           // logged with the limit and the uid
  kUnreadableCriteria,  // logged
};

// Saves `bookmark` in the store at `path` unless one of the refusals above applies; a refusal
// changes nothing. Throws StoreError when the store cannot do the work.
AddOutcome AddBookmark(const std::string& path, const Bookmark& bookmark);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_BOOKMARK_WRITES_H_
