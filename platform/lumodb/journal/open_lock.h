// The lock that serialises, across threads and processes, the opening of connections to one
// store folder: the journal files are judged and bound while no one else is opening.
#ifndef PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
#define PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_

#include "files/store_files.h"

namespace kovalumo::db::internal {

// Holds the lock of `location`'s folder for its life. Throws StoreError (logged) when the lock
// cannot be had within the busy timeout.
class OpenLock {
 public:
  explicit OpenLock(const StoreLocation& location);
  ~OpenLock();
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;

 private:
  int fd_;
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
