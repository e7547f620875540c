#include "journal_binding.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "store_log.h"

namespace kovalumo::db::internal {
namespace {

// Must match the busy timeout of a connection: an open waits as long as a write would.
constexpr int kLockWaitMs = 10000;
constexpr int kLockRetryMs = 2;
// SQLite's unix VFS: every connection holds a shared lock on this byte of PATH-shm for as long
// as it has the WAL open (the "dead man's switch").
constexpr off_t kShmHolderByte = 128;

struct Registered {
  std::string path;
  FileIdentity file;
  pid_t pid;
};

std::mutex registry_mutex;
std::vector<Registered>& Registry() {
  static auto* registry = new std::vector<Registered>;  // outlives thread-local connections
  return *registry;
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

bool Exists(const std::string& path) {
  const int saved_errno = errno;
  struct stat status {};
  const bool exists = lstat(path.c_str(), &status) == 0;
  errno = saved_errno;
  return exists;
}

// Connections of this process to a file at `path` other than `file`. Checked before the probe
// below, whose close would drop the locks this process's own connections hold on the file.
bool OtherFileHeldHere(const std::string& path, const FileIdentity& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  for (const Registered& entry : Registry()) {
    if (entry.pid == getpid() && entry.path == path && entry.file != file) return true;
  }
  return false;
}

// Whether a connection of another process has the journal at `shm` open.
bool HeldByAnotherProcess(const std::string& shm) {
  const int saved_errno = errno;
  const int fd = open(shm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    errno = saved_errno;
    return false;
  }
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShmHolderByte;
  probe.l_len = 1;
  const bool held = fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
  close(fd);
  errno = saved_errno;
  return held;
}

}  // namespace

std::string JournalOwnerPath(const std::string& path) { return path + "-wal-owner"; }

void BindJournal(const std::string& path, const FileIdentity& file) {
  const std::optional<FileIdentity> owner = ReadIdentityFile(JournalOwnerPath(path));
  if (owner == file) return;
  bool journals = false;
  for (const char* suffix : kJournalSuffixes) journals = journals || Exists(path + suffix);
  // Journal files without an owner were left by a library that kept none: they are the file's.
  if (journals && owner) {
    if (OtherFileHeldHere(path, file) || HeldByAnotherProcess(path + "-shm")) {
      KOVALUMO_DB_FAIL("bookmark store " + path +
                       ": the file was replaced while connections to the earlier one are open, "
                       "refused until they have closed");
    }
    const std::string aside =
        ".of-" + std::to_string(owner->device) + "-" + std::to_string(owner->inode);
    for (const char* suffix : kJournalSuffixes) {
      const std::string journal = path + suffix;
      if (rename(journal.c_str(), (journal + aside).c_str()) != 0 && errno != ENOENT) {
        KOVALUMO_DB_FAIL("bookmark store " + journal + ": cannot set aside: " + ErrnoText(errno));
      }
    }
    errno = 0;
    KOVALUMO_DB_LOG("bookmark store " + path + ": journal files of an earlier file set aside as " +
                    path + "-wal" + aside + " and " + path + "-shm" + aside);
  }
  WriteIdentityFile(JournalOwnerPath(path), file);
}

void RegisterConnection(const std::string& path, const FileIdentity& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  Registry().push_back({path, file, getpid()});
}

void UnregisterConnection(const std::string& path, const FileIdentity& file) {
  const std::lock_guard<std::mutex> hold(registry_mutex);
  std::vector<Registered>& registry = Registry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->pid == getpid() && it->path == path && it->file == file) {
      registry.erase(it);
      return;
    }
  }
}

OpenLock::OpenLock(const std::string& path) : fd_(-1) {
  const std::string directory = DirectoryOf(path);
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
