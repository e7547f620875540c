#include "journal/journal_binding.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/store_files.h"
#include "files/store_log.h"
#include "journal/open_connections.h"
#include "journal/wal_frames.h"

namespace kovalumo::db::internal {
namespace {

// SQLite's unix VFS: every connection holds a shared lock on this byte of PATH-shm for as long
// as it has the WAL open (the "dead man's switch").
constexpr off_t kShmHolderByte = 128;
constexpr char kIdentityPrefix[] = "identity ";

bool Exists(const std::string& path) {
  const int saved_errno = errno;
  struct stat status {};
  const bool exists = lstat(path.c_str(), &status) == 0;
  errno = saved_errno;
  return exists;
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

bool OwnedBy(const JournalOwner& owner, const std::optional<StoreIdentity>& identity,
             const DeviceInode& file, const std::optional<DeviceInode>& folder) {
  switch (owner.kind) {
    case JournalOwner::Kind::kIdentity:
      return identity == owner.identity &&
             !(owner.has_file && owner.has_folder && folder == owner.folder && owner.file != file);
    case JournalOwner::Kind::kFile:
      return owner.file == file;
    case JournalOwner::Kind::kAbsent:
      // Journal files without an owner were left by a library that kept none, before files held
      // an identity: they are the file's. Beside a file with an identity, someone took the owner.
      return !identity;
    case JournalOwner::Kind::kUnreadable:
      break;
  }
  return false;
}

// The owner file for the file as it is: by its identity once it holds one, by device and inode
// until then. Written only when it says something else.
void WriteOwner(const StoreLocation& location, const DeviceInode& file, const JournalState& state) {
  if (const std::optional<StoreIdentity>& identity = BoundIdentity(state)) {
    RecordJournalOwner(location, *identity, file);
  } else if (state.owner.kind != JournalOwner::Kind::kFile || state.owner.file != file) {
    WriteSmallFile(location, location.journal_owner(), DeviceInodeFileText(file));
  }
}

// SQLite's finding, from a file's content, kept to one line of printable bytes.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text.substr(0, 200);
}

[[noreturn]] void RefuseWhileHeld(const std::string& path) {
  KOVALUMO_DB_FAIL("bookmark store " + path +
                   ": the file was replaced while connections to the earlier one are open, "
                   "refused until they have closed");
}

// Offers what is safe: setting the journal aside serves the file alone, which a checkpoint cut
// short (the journal being in fact the file's own, its owner file lost) can leave damaged.
[[noreturn]] void RefuseAnotherFilesJournal(const StoreLocation& location,
                                            const JournalState& state) {
  const std::string alone = CheckFileAlone(location.path());
  const std::string answers =
      alone == "ok"
          ? "kovalumo-store check has shown what each would serve and kovalumo-store "
            "adopt-journal or set-aside-journal has been run"
          : "kovalumo-store check has shown what adopting it would serve and "
            "kovalumo-store adopt-journal has been run (the file alone fails its check (" +
                Printable(alone) + "): setting the journal aside would serve it damaged)";
  KOVALUMO_DB_FAIL("bookmark store " + location.path() + ": the journal " + location.wal() +
                   " is not this file's (its owner is " + state.owner.Name() + ") and holds " +
                   std::to_string(state.committed_frames) + " committed frames: refused until " +
                   answers);
}

// rename() without replacing a file already there; link and unlink where the file system has no
// such rename.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
}

// Renames the journal files to PATH-wal.of-OWNER and PATH-shm.of-OWNER, numbered on (.2, .3, ...)
// when that name is taken: nothing set aside earlier is replaced. Returns PATH-wal's new name.
std::string SetAside(const StoreLocation& location, const JournalOwner& owner) {
  const std::string name = owner.Name();
  int number = 1;
  std::array<std::string, 2> aside = location.SetAsideNames(name, number);
  while (Exists(aside[0]) || Exists(aside[1])) aside = location.SetAsideNames(name, ++number);
  for (std::size_t i = 0; i < aside.size(); ++i) {
    const std::string& journal = location.journals()[i];
    if (!RenameNoReplace(journal, aside[i]) && errno != ENOENT) {
      KOVALUMO_DB_FAIL_ERRNO(
          "bookmark store " + journal + ": cannot set aside: " + ErrnoText(errno), errno);
    }
  }
  SyncDirectory(location.directory());
  errno = 0;
  KOVALUMO_DB_LOG("bookmark store " + location.path() +
                  ": journal files of an earlier file set aside (they hold no committed "
                  "transaction) as " +
                  aside[0] + " and " + aside[1]);
  return aside[0];
}

}  // namespace

std::string JournalOwner::Name() const {
  switch (kind) {
    case Kind::kIdentity:
      return identity.Hex();
    case Kind::kFile:
      return std::to_string(file.device) + "-" + std::to_string(file.inode);
    case Kind::kAbsent:
    case Kind::kUnreadable:
      break;
  }
  return "unknown";
}

JournalOwner ReadJournalOwner(const StoreLocation& location) {
  JournalOwner owner;
  const std::optional<std::string> text = ReadSmallFile(location.journal_owner());
  if (!text) return owner;
  owner.kind = JournalOwner::Kind::kUnreadable;
  const std::string prefix = kIdentityPrefix;
  const std::size_t line = prefix.size() + 33;  // "identity HEX\n", then "DEVICE INODE\n" or none
  if (text->rfind(prefix, 0) == 0 && text->size() >= line && (*text)[line - 1] == '\n') {
    const std::optional<StoreIdentity> identity =
        StoreIdentity::FromHex(text->substr(prefix.size(), 32));
    // Then the file's "DEVICE INODE" line and its folder's, each absent from earlier records.
    const std::string rest = text->substr(line);
    const std::size_t second =
        rest.find('\n') == std::string::npos ? rest.size() : rest.find('\n') + 1;
    const std::optional<DeviceInode> file =
        rest.empty() ? std::nullopt : ParseDeviceInodeFileText(rest.substr(0, second));
    const std::optional<DeviceInode> folder =
        second < rest.size() ? ParseDeviceInodeFileText(rest.substr(second)) : std::nullopt;
    if (identity && (rest.empty() || file) && (second == rest.size() || folder)) {
      owner.kind = JournalOwner::Kind::kIdentity;
      owner.identity = *identity;
      owner.has_file = file.has_value();
      if (file) owner.file = *file;
      owner.has_folder = folder.has_value();
      if (folder) owner.folder = *folder;
    }
  } else if (const std::optional<DeviceInode> file = ParseDeviceInodeFileText(*text)) {
    owner.kind = JournalOwner::Kind::kFile;
    owner.file = *file;
    owner.has_file = true;
  }
  return owner;
}

const std::optional<StoreIdentity>& BoundIdentity(const JournalState& state) {
  return state.journal ? state.journalled_identity : state.identity;
}

JournalState LookAtJournal(const StoreLocation& location, const DeviceInode& file) {
  JournalState state;
  state.identity = ReadFileIdentity(location.path());
  state.owner = ReadJournalOwner(location);
  for (const std::string& journal : location.journals())
    state.journal = state.journal || Exists(journal);
  if (!state.journal) return state;
  // Probed before SQLite reads: closing the probe's descriptor drops this process's locks on it.
  state.held = HeldByAnotherProcess(location.shm());
  state.journalled_identity = ReadJournalledIdentity(location.path());
  state.own = OwnedBy(state.owner, state.journalled_identity, file,
                      CurrentDeviceInode(location.directory()));
  // The whole WAL is read only for a journal of another file: its own is SQLite's to recover.
  if (!state.own) state.committed_frames = CommittedFrames(location.wal());
  return state;
}

JournalBinding BindJournal(const StoreLocation& location, const DeviceInode& file) {
  const std::string& path = location.path();
  using FileCheck = JournalBinding::FileCheck;
  if (const auto here = HeldHere(path, file)) return {*here, FileCheck::kNone};
  if (OtherFileHeldHere(path, file)) RefuseWhileHeld(path);
  JournalState state = LookAtJournal(location, file);
  // Connections of other processes have the journal open on the file they opened: one put in its
  // place since, even a copy of it, must not take their journal, which they go on writing and
  // checkpointing into the earlier file.
  if (state.journal && state.held && state.owner.kind == JournalOwner::Kind::kIdentity &&
      state.owner.has_file && state.owner.file != file) {
    RefuseWhileHeld(path);
  }
  if (state.journal && !state.own) {
    if (state.held) RefuseWhileHeld(path);
    if (state.committed_frames > 0) RefuseAnotherFilesJournal(location, state);
    SetAside(location, state.owner);
    state.journal = false;
  }
  WriteOwner(location, file, state);
  const FileCheck check = !state.journal ? FileCheck::kQuick
                          : state.held   ? FileCheck::kNone
                                         : FileCheck::kWhole;
  return {BoundIdentity(state), check};
}

void RecordJournalOwner(const StoreLocation& location, const StoreIdentity& identity,
                        const DeviceInode& file) {
  const JournalOwner owner = ReadJournalOwner(location);
  const std::optional<DeviceInode> folder = CurrentDeviceInode(location.directory());
  if (owner.kind == JournalOwner::Kind::kIdentity && owner.identity == identity && owner.has_file &&
      owner.file == file && folder && owner.has_folder && owner.folder == *folder) {
    return;
  }
  WriteSmallFile(location, location.journal_owner(),
                 kIdentityPrefix + identity.Hex() + "\n" + DeviceInodeFileText(file) +
                     (folder ? DeviceInodeFileText(*folder) : std::string()));
}

void AdoptJournal(const StoreLocation& location, const DeviceInode& file) {
  const JournalState state = LookAtJournal(location, file);
  if (state.held) RefuseWhileHeld(location.path());
  if (!state.journal || state.own) return;
  WriteOwner(location, file, state);
  KOVALUMO_DB_LOG("bookmark store " + location.path() + ": the journal of " + state.owner.Name() +
                  " adopted as this file's");
}

std::string SetJournalAside(const StoreLocation& location, const DeviceInode& file) {
  JournalState state = LookAtJournal(location, file);
  if (state.held) RefuseWhileHeld(location.path());
  if (!state.journal) return "";
  if (state.own) {
    KOVALUMO_DB_FAIL("bookmark store " + location.path() +
                     ": the journal is the file's own, never set aside (it holds bookmarks that "
                     "the file alone may not)");
  }
  const std::string aside = SetAside(location, state.owner);
  state.journal = false;
  WriteOwner(location, file, state);
  return aside;
}

JournalBinding CheckJournalIsOwn(const StoreLocation& location, const DeviceInode& file) {
  if (const auto here = HeldHere(location.path(), file)) {
    return {*here, JournalBinding::FileCheck::kNone};
  }
  const JournalState state = LookAtJournal(location, file);
  if (state.journal && !state.own) {
    KOVALUMO_DB_FAIL("bookmark store " + location.path() +
                     ": the journal files beside it are another file's (" + state.owner.Name() +
                     "), refused: check writes nothing (adopt-journal or set-aside-journal "
                     "settles them)");
  }
  return {BoundIdentity(state), JournalBinding::FileCheck::kNone};
}

}  // namespace kovalumo::db::internal
