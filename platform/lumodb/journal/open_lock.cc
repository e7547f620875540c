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

}  // namespace

OpenLock::OpenLock(const StoreLocation& location) : fd_(-1) {
  const std::string& directory = location.directory();
  fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    KOVALUMO_DB_FAIL("bookmark store directory " + directory +
                     ": cannot open: " + ErrnoText(errno));
  }
  for (int waited_ms = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; waited_ms += kLockRetryMs) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited_ms >= kLockWaitMs) {
      const int error = errno;
      close(fd_);
      KOVALUMO_DB_FAIL("bookmark store directory " + directory +
                       ": cannot lock for opening: " + ErrnoText(error));
    }
    usleep(kLockRetryMs * 1000);
  }
  errno = 0;
}

OpenLock::~OpenLock() { close(fd_); }  // releases the lock

}  // namespace kovalumo::db::internal
