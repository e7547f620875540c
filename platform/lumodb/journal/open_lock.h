// The lock that serialises, across threads and processes, the opening of connections to one
// store folder: the journal files are judged and bound while no one else is opening.
#ifndef PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
#define PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_

#include <chrono>

#include "files/store_files.h"
#include "journal/journal_binding.h"

namespace kovalumo::db::internal {

// How long an opener waits for the lock.
struct OpenLockWaits {
  // While others open or close: as long as a write waits for another (a connection's busy
  // timeout).
  std::chrono::milliseconds ordinary{10000};
  // While the holder checks the file at a start of the store (OpenLock::ShowCheck): a check of
  // the whole file takes seconds per million bookmarks, and no call can be served before it has
  // ended, so a call waits for it as long as its caller waits for an answer (a front server's
  // wait for a reply is a minute); counted from the start of the wait.
  std::chrono::milliseconds check{50000};
};

// Holds the lock of `location`'s folder for its life. Connections are closed under it too
// (connection.h): the last of several processes that stop at once then finds no other
// connection, and so checkpoints and removes the journal files.
class OpenLock {
 public:
  // Throws StoreError when the lock cannot be had within `waits`; when the holder was checking
  // the file then, the failure says that the store is being checked (after a crash, when whole),
  // not that it cannot be locked.
  explicit OpenLock(const StoreLocation& location, const OpenLockWaits& waits = {});
  // The same without throwing or logging, waiting only the ordinary wait: holds nothing when the
  // lock cannot be had (held() false), or when the calling thread holds it already (a connection
  // closed while it opens).
  static OpenLock TryFor(const StoreLocation& location);
  ~OpenLock();
  OpenLock(OpenLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;
  OpenLock& operator=(OpenLock&&) = delete;

  bool held() const { return fd_ >= 0; }

  // Tells whoever waits for the lock, for as long as it is held, that the holder checks the file
  // at a start of the store as `check` says (nothing for kNone). Seen across processes, and gone
  // with the lock, also when the holder dies.
  void ShowCheck(JournalBinding::FileCheck check) const;

 private:
  OpenLock() : fd_(-1) {}
  // The folder's descriptor with the lock taken, or -1 with errno set; `opened` tells whether
  // the folder could be opened at all, `holder` what the holder was checking when the wait ended.
  static int Lock(const StoreLocation& location, const OpenLockWaits& waits, bool* opened,
                  JournalBinding::FileCheck* holder);

  int fd_;
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_OPEN_LOCK_H_
