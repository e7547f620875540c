#include "files/store_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    const ErrnoKept cause;
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A folder the service's sandbox leaves read-only looks like any other until the first write
// fails, and SQLite then says only that it cannot open the file.
constexpr char kReadOnlyText[] =
    " (a read-only file system here; for the service: a folder outside its ReadWritePaths=)";

enum class Kind { kDirectory, kDatabase };

std::string ModeText(mode_t mode) {
  char text[8];
  snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// errno's text; for a permission refused, also what would mend it, as far as the store's folder
// `directory` shows: a folder above it that does not let the effective uid through, or a folder
// whose owner lacks its own rights on it. (A folder of another owner is refused by CheckPrivate
// with its owner named.)
std::string AccessText(int error, const std::string& directory) {
  const std::string text = ErrnoText(error);
  if (error == EROFS) return text + kReadOnlyText;
  if (error != EACCES) return text;
  const std::string uid = std::to_string(geteuid());
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) {
    return text + " (a folder above " + directory + " does not let uid " + uid +
           " through: each needs x for it)";
  }
  if (status.st_uid == geteuid() && (status.st_mode & S_IRWXU) != S_IRWXU) {
    return text + " (" + directory + " has mode " + ModeText(status.st_mode) + ": chmod 0700 " +
           directory + ")";
  }
  return text;
}

// `status` comes from lstat or from an fd opened without following links.
void CheckPrivate(const struct stat& status, Kind kind, const std::string& path) {
  const std::string what =
      (kind == Kind::kDirectory ? "bookmark store directory " : "bookmark store ") + path;
  if (S_ISLNK(status.st_mode)) KOVALUMO_DB_FAIL(what + ": is a symbolic link, refused");
  if (kind == Kind::kDirectory && !S_ISDIR(status.st_mode)) {
    KOVALUMO_DB_FAIL(what + ": is not a directory, refused");
  }
  if (kind == Kind::kDatabase && !S_ISREG(status.st_mode)) {
    KOVALUMO_DB_FAIL(what + ": is not a regular file, refused");
  }
  const uid_t euid = geteuid();
  if (status.st_uid != euid) {
    KOVALUMO_DB_FAIL(what + ": owned by uid " + std::to_string(status.st_uid) +
                     ", not by the effective uid " + std::to_string(euid) + ", refused");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    KOVALUMO_DB_FAIL(what + ": group or others may write it (mode " + ModeText(status.st_mode) +
                     "), refused");
  }
  // The bookmarks are users' data: a name in the WAL is as readable as one in the database.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    KOVALUMO_DB_FAIL(what + ": group or others may read it (mode " + ModeText(status.st_mode) +
                     "), refused");
  }
}

// The store writes beside its file (the journal, its own small files) on every open.
void CheckWritable(int directory_fd, const std::string& directory) {
  struct statvfs file_system {};
  if (fstatvfs(directory_fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0) {
    KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + directory + ": cannot be written" +
                               kReadOnlyText + ", refused",
                           EROFS);
  }
}

// SQLite opens a file it may not write read-only, without a word until the first write, and
// makes its journal files with the file's mode.
void CheckOwnerMayWrite(const struct stat& status, const std::string& path) {
  if ((status.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
    KOVALUMO_DB_FAIL("bookmark store " + path + ": has mode " + ModeText(status.st_mode) +
                     ", which does not let its owner read and write it, refused (chmod 0600 " +
                     path + ")");
  }
}

// The journal files SQLite keeps beside the database, when they are there. SQLite makes them
// with the database's mode and owner; anything else was put there by someone else.
void CheckJournalFiles(const StoreLocation& location) {
  for (const std::string& journal : location.journals()) {
    struct stat status {};
    if (lstat(journal.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        errno = 0;  // an absent journal is the normal case, not a failure
        continue;
      }
      KOVALUMO_DB_FAIL_ERRNO("bookmark store " + journal +
                                 ": cannot examine: " + AccessText(errno, location.directory()),
                             errno);
    }
    CheckPrivate(status, Kind::kDatabase, journal);
    // Only the owner's own bits are left: SQLite made the file with the database's mode, which
    // may have lacked a right the journal needs (a database of mode 0400). Nothing but the owner
    // could reach it, so it is mended.
    if ((status.st_mode & 07777) != 0600 && chmod(journal.c_str(), 0600) != 0) {
      KOVALUMO_DB_FAIL_ERRNO("bookmark store " + journal + ": has mode " +
                                 ModeText(status.st_mode) +
                                 " and cannot be given 0600: " + ErrnoText(errno),
                             errno);
    }
  }
}

DeviceInode CredentialsOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void CheckPrivateDirectory(const std::string& directory) {
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) {
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store " + directory + ": cannot examine: " + AccessText(errno, directory), errno);
  }
  CheckPrivate(status, Kind::kDirectory, directory);
}

// Opens the directory without following a link, creating it (not its parents) when missing.
UniqueFd OpenDirectory(const std::string& directory) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool created = false;
  int fd = open(directory.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdir(directory.c_str(), 0700) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      const int error = errno;
      KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + directory + ": cannot create: " +
                                 ErrnoText(error) + (error == EROFS ? kReadOnlyText : ""),
                             error);
    }
    errno = 0;  // made by another process meanwhile: not a failure either
    fd = open(directory.c_str(), kFlags);
  }
  if (fd < 0) {
    const int error = errno;
    // What is there is named in the refusal when it is not the store's folder.
    if (error == ELOOP || error == ENOTDIR || error == EACCES) {
      CheckPrivateDirectory(directory);
    }
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store directory " + directory + ": cannot open: " + AccessText(error, directory),
        error);
  }
  UniqueFd owned(fd);
  // The umask may have taken bits that the owner needs.
  if (created && fchmod(fd, 0700) != 0) {
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store directory " + directory + ": cannot set mode 0700: " + ErrnoText(errno),
        errno);
  }
  return owned;
}

}  // namespace

std::string LocationFromEnvironment() {
  const char* value = getenv(kLocationVariable);
  return value != nullptr ? value : kDefaultLocation;
}

DeviceInode PrepareLocation(const StoreLocation& location) {
  const std::string& path = location.path();
  const UniqueFd directory = OpenDirectory(location.directory());
  struct stat status {};
  if (fstat(directory.get(), &status) != 0) {
    KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + location.directory() +
                               ": cannot examine: " + ErrnoText(errno),
                           errno);
  }
  CheckPrivate(status, Kind::kDirectory, location.directory());
  CheckWritable(directory.get(), location.directory());

  // Created here rather than by SQLite, whose file mode follows the umask.
  int fd = openat(directory.get(), location.file_name().c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) {
    // O_PATH opens a symbolic link itself, a FIFO without blocking, and needs no permission, so
    // that what is there can be examined and named in the refusal.
    fd = openat(directory.get(), location.file_name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) errno = 0;  // a file that is there already is the normal case, not a failure
  }
  if (fd < 0)
    KOVALUMO_DB_FAIL_ERRNO("bookmark store " + path + ": cannot open: " + ErrnoText(errno), errno);
  const UniqueFd file(fd);
  if (created && fchmod(fd, 0600) != 0) {
    KOVALUMO_DB_FAIL_ERRNO("bookmark store " + path + ": cannot set mode 0600: " + ErrnoText(errno),
                           errno);
  }
  if (fstat(fd, &status) != 0) {
    KOVALUMO_DB_FAIL_ERRNO("bookmark store " + path + ": cannot examine: " + ErrnoText(errno),
                           errno);
  }
  CheckPrivate(status, Kind::kDatabase, path);
  CheckOwnerMayWrite(status, path);
  CheckJournalFiles(location);
  return CredentialsOf(status);
}

std::optional<DeviceInode> RecheckLocation(const StoreLocation& location) {
  const std::string& path = location.path();
  struct stat status {};
  if (lstat(location.directory().c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    KOVALUMO_DB_FAIL_ERRNO("bookmark store directory " + location.directory() +
                               ": cannot examine: " + AccessText(errno, location.directory()),
                           errno);
  }
  CheckPrivate(status, Kind::kDirectory, location.directory());
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store " + path + ": cannot examine: " + AccessText(errno, location.directory()),
        errno);
  }
  CheckPrivate(status, Kind::kDatabase, path);
  CheckJournalFiles(location);
  return CredentialsOf(status);
}

DeviceInode CheckStoreFiles(const StoreLocation& location, bool create) {
  if (create) return PrepareLocation(location);
  const std::optional<DeviceInode> existing = RecheckLocation(location);
  if (!existing) KOVALUMO_DB_FAIL("bookmark store " + location.path() + ": no such store");
  return *existing;
}

std::optional<DeviceInode> CurrentDeviceInode(const std::string& path) {
  const int saved_errno = errno;
  struct stat status {};
  const bool found = lstat(path.c_str(), &status) == 0;
  errno = saved_errno;
  if (!found) return std::nullopt;
  return CredentialsOf(status);
}

void SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    KOVALUMO_DB_FAIL_ERRNO(
        "bookmark store directory " + directory + ": cannot sync: " + ErrnoText(error), error);
  }
  close(fd);
}

void WriteSmallFile(const StoreLocation& store, const std::string& path, const std::string& text) {
  const std::string temporary = path + kUnfinishedSuffix;
  const int saved_errno = errno;
  unlink(temporary.c_str());  // left by a writer that died; usually there is none
  errno = saved_errno;
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    KOVALUMO_DB_FAIL_ERRNO("bookmark store " + temporary + ": cannot create: " + ErrnoText(errno),
                           errno);
  {
    const UniqueFd owned(fd);
    if (fchmod(fd, 0600) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
      const int error = errno;
      unlink(temporary.c_str());
      KOVALUMO_DB_FAIL_ERRNO("bookmark store " + path + ": cannot write: " + ErrnoText(error),
                             error);
    }
  }
  SyncDirectory(store.directory());
  errno = saved_errno;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int saved_errno = errno;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  errno = saved_errno;
  if (fd < 0) return std::nullopt;
  const UniqueFd owned(fd);
  char text[256];
  const ssize_t size = read(fd, text, sizeof(text) - 1);
  errno = saved_errno;
  if (size < 0) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(size));
}

std::string DeviceInodeFileText(const DeviceInode& file) {
  return std::to_string(file.device) + " " + std::to_string(file.inode) + "\n";
}

std::optional<DeviceInode> ParseDeviceInodeFileText(const std::string& text) {
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (text.empty() || text.size() > 63 ||
      sscanf(text.c_str(), "%llu %llu%c", &device, &inode, &end) != 3 || end != '\n' ||
      text.find('\n') != text.size() - 1) {
    return std::nullopt;
  }
  return DeviceInode{device, inode};
}

}  // namespace kovalumo::db::internal
