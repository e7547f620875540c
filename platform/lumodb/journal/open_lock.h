// The lock that serialises, across threads and processes, the opening of connections to one
// store folder: the journal files are judged and bound while no one else is opening.
#ifndef PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
#define PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_

#include "files/store_files.h"

namespace kovalumo::db::internal {

// Holds the lock of `location`'s folder for its life. Connections are closed under it too
// (connection.h): the last of several processes that stop at once then finds no other
// connection, and so checkpoints and removes the journal files.
class OpenLock {
 public:
  // Throws StoreError when the lock cannot be had within the busy timeout.
  explicit OpenLock(const StoreLocation& location);
  // The same without throwing or logging: holds nothing when the lock cannot be had (held()
  // false), or when the calling thread holds it already (a connection closed while it opens).
  static OpenLock TryFor(const StoreLocation& location);
  ~OpenLock();
  OpenLock(OpenLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;
  OpenLock& operator=(OpenLock&&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  OpenLock() : fd_(-1) {}
  // The folder's descriptor with the lock taken, or -1 with errno set; `opened` tells whether
  // the folder could be opened at all.
  static int Lock(const StoreLocation& location, bool* opened);

  int fd_;
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
