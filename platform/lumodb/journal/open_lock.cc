#include "journal/open_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

// Must match the busy timeout of a connection: an open waits as long as a write would.
constexpr int kLockWaitMs = 10000;
constexpr int kLockRetryMs = 2;

// How many open locks the calling thread holds: a second lock of the same folder by the same
// thread would wait for itself.
thread_local int locks_held_here = 0;

}  // namespace

int OpenLock::Lock(const StoreLocation& location, bool* opened) {
  const int fd =
      open(location.directory().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  *opened = fd >= 0;
  if (fd < 0) return -1;
  for (int waited_ms = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited_ms += kLockRetryMs) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited_ms >= kLockWaitMs) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    usleep(kLockRetryMs * 1000);
  }
  ++locks_held_here;
  return fd;
}

OpenLock::OpenLock(const StoreLocation& location) : fd_(-1) {
  bool opened = false;
  fd_ = Lock(location, &opened);
  if (fd_ < 0) {
    const int error = errno;
    KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + location.directory() +
                               (opened ? ": cannot lock for opening: " : ": cannot open: ") +
                               ErrnoText(error),
                           error);
  }
  errno = 0;
}

OpenLock OpenLock::TryFor(const StoreLocation& location) {
  OpenLock lock;
  if (locks_held_here > 0) return lock;
  const int saved_errno = errno;
  bool opened = false;
  lock.fd_ = Lock(location, &opened);
  errno = saved_errno;
  return lock;
}

OpenLock::~OpenLock() {
  if (fd_ < 0) return;
  const ErrnoKept cause;
  --locks_held_here;
  close(fd_);  // releases the lock
}

}  // namespace kovalumo::db::internal
