#include "journal/open_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

using Clock = std::chrono::steady_clock;
using FileCheck = JournalBinding::FileCheck;

constexpr int kLockRetryMs = 2;

// A running check is shown by a read lock of the folder's own open file description (an OFD
// lock: independent of the folder's flock, released with its descriptor) on one byte of the
// folder, which names the check. The folder is no file SQLite locks.
off_t ShownByte(FileCheck check) { return check == FileCheck::kWhole ? 1 : 0; }

// What the holder of the lock on the folder `fd` shows it checks: kNone when nothing.
FileCheck ShownCheck(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 2;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return FileCheck::kNone;
  return probe.l_start == ShownByte(FileCheck::kWhole) ? FileCheck::kWhole : FileCheck::kQuick;
}

// How many open locks the calling thread holds: a second lock of the same folder by the same
// thread would wait for itself.
thread_local int locks_held_here = 0;

}  // namespace

int OpenLock::Lock(const StoreLocation& location, const OpenLockWaits& waits, bool* opened,
                   FileCheck* holder) {
  *holder = FileCheck::kNone;
  const int fd =
      open(location.directory().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  *opened = fd >= 0;
  if (fd < 0) return -1;
  const Clock::time_point began = Clock::now();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const Clock::duration waited = Clock::now() - began;
    // Past the ordinary wait only while a check is running, since a new one may have begun.
    bool given_up = error != EWOULDBLOCK && error != EINTR;
    if (!given_up && waited >= waits.ordinary) {
      *holder = ShownCheck(fd);
      given_up = *holder == FileCheck::kNone || waited >= waits.check;
    }
    if (given_up) {
      close(fd);
      errno = error;
      return -1;
    }
    usleep(kLockRetryMs * 1000);
  }
  ++locks_held_here;
  return fd;
}

OpenLock::OpenLock(const StoreLocation& location, const OpenLockWaits& waits) : fd_(-1) {
  bool opened = false;
  FileCheck holder = FileCheck::kNone;
  fd_ = Lock(location, waits, &opened, &holder);
  if (fd_ >= 0) {
    errno = 0;
    return;
  }
  const int error = errno;
  if (holder != FileCheck::kNone) {
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waits.check).count());
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store " + location.path() +
            (holder == FileCheck::kWhole
                 ? ": being checked after a crash (its integrity check, of the whole file)"
                 : ": being checked at its start (its quick check, of the whole file)") +
            ", still running after the " + seconds +
            " s a call waits for it: try again once the check has ended",
        error);
  }
  KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + location.directory() +
                             (opened ? ": cannot lock for opening: " : ": cannot open: ") +
                             ErrnoText(error),
                         error);
}

OpenLock OpenLock::TryFor(const StoreLocation& location) {
  OpenLock lock;
  if (locks_held_here > 0) return lock;
  const int saved_errno = errno;
  bool opened = false;
  FileCheck holder = FileCheck::kNone;
  const OpenLockWaits waits;
  lock.fd_ = Lock(location, {waits.ordinary, waits.ordinary}, &opened, &holder);
  errno = saved_errno;
  return lock;
}

void OpenLock::ShowCheck(FileCheck check) const {
  if (fd_ < 0 || check == FileCheck::kNone) return;
  const ErrnoKept cause;
  struct flock shown {};
  shown.l_type = F_RDLCK;
  shown.l_whence = SEEK_SET;
  shown.l_start = ShownByte(check);
  shown.l_len = 1;
  // Only a waiter's words depend on it: without it, a waiter past the ordinary wait fails as
  // it would for any other holder.
  fcntl(fd_, F_OFD_SETLK, &shown);
}

OpenLock::~OpenLock() {
  if (fd_ < 0) return;
  const ErrnoKept cause;
  --locks_held_here;
  close(fd_);  // releases the lock and what it showed
}

}  // namespace kovalumo::db::internal
