// Keeps a database file and its journal files together.
//
// SQLite finds the journal files by name, PATH-wal and PATH-shm, and takes whatever is there for
// the database's own. So PATH-wal-owner names the database the journal files belong to, by the
// identity kept inside the database file (store_identity.h): a folder copied, moved, backed up
// and put back whole, or mounted from another device, keeps its journal; a file put in place of
// another (a restore by hand, a reused inode) never gets the earlier one's. A store of an earlier
// version, whose file holds no identity yet, is named by its device and inode ("DEVICE INODE")
// until it does. A file is opened only with journal files that are its own or that hold nothing:
// - journal files of another file that connections still hold (in this process or another):
//   the open is refused, with a log line, until those connections are closed. Each connection
//   notices the replacement at its next operation and closes; none writes to the new file.
// - journal files of another file holding committed transactions: the open is refused, with a
//   log line saying what to do; the tool (kovalumo-store check) shows what adopting the journal
//   or setting it aside would serve, and does either.
// - journal files of another file holding no committed transaction: set aside, renamed to
//   PATH-wal.of-OWNER (and the same for -shm), never applied and never deleted.
#ifndef PLATFORM_LUMODB_JOURNAL_JOURNAL_BINDING_H_
#define PLATFORM_LUMODB_JOURNAL_JOURNAL_BINDING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "files/store_identity.h"
#include "files/store_location.h"

namespace kovalumo::db::internal {

// What PATH-wal-owner says.
struct JournalOwner {
  enum class Kind { kAbsent, kIdentity, kFile, kUnreadable };
  Kind kind = Kind::kAbsent;
  StoreIdentity identity;  // kIdentity
  // kFile: a file without an identity, by device and inode; kIdentity: when has_file, the file
  // that connections opened with that identity (a file put in place of it while they are open
  // is another, whatever identity it holds).
  DeviceInode file;
  bool has_file = false;
  // kIdentity: the folder that file was in. A journal of the identity beside another file in that
  // same folder is the earlier file's (one put in its place by hand, even a copy of it): a folder
  // copied or moved elsewhere is another folder.
  DeviceInode folder;
  bool has_folder = false;
  // How the owner is named in set-aside names and messages: the identity, DEVICE-INODE, or
  // "unknown".
  std::string Name() const;
};
JournalOwner ReadJournalOwner(const StoreLocation& location);

// The journal files of the store at `location` against the file `file` there, as the binding judges
// them.
struct JournalState {
  std::optional<StoreIdentity> identity;  // what the database file holds, without its journal
  // What the file holds with its journal, read under SQLite's locks (store_identity.h): what the
  // journal is judged by, since a checkpoint cut short (a full disk, a crash) may leave the file
  // alone unreadable until its journal is applied.
  std::optional<StoreIdentity> journalled_identity;
  JournalOwner owner;
  bool journal = false;                // PATH-wal or PATH-shm is there
  bool own = false;                    // ... and belongs to the file
  bool held = false;                   // ... and a connection of another process has it open
  std::uint64_t committed_frames = 0;  // of PATH-wal
};
// The file's identity as the binding takes it: with its journal while that is there (and, once
// bound, its own), otherwise the file's alone.
const std::optional<StoreIdentity>& BoundIdentity(const JournalState& state);

// The caller holds the open lock, and this process has no connection to the store open.
JournalState LookAtJournal(const StoreLocation& location, const DeviceInode& file);

// What a connection needs to know of its journal.
struct JournalBinding {
  std::optional<StoreIdentity> identity;  // as the binding took it (journal_binding.cc)
  // How much of the file the connection checks before it serves: the first connection of a
  // start of the store (no other process has it open, nor this one) checks it, quickly after a
  // clean stop, whole when journal files were left by connections that did not close (a crash:
  // a checkpoint cut short can tear the file in ways the quick check misses); a connection that
  // joins a store others have open checks nothing, they did.
  enum class FileCheck { kNone, kQuick, kWhole };
  FileCheck check = FileCheck::kNone;
};

// Makes the journal files at `location` those of `file` before it is opened, as above. The caller
// holds the store's open lock (open_lock.h). Throws StoreError when it refuses.
JournalBinding BindJournal(const StoreLocation& location, const DeviceInode& file);

// Records, once the database file `file` holds `identity` itself (every committed transaction is
// in it), that its journal files are that identity's, opened on that file. The caller holds the
// open lock.
void RecordJournalOwner(const StoreLocation& location, const StoreIdentity& identity,
                        const DeviceInode& file);

// The tool's two answers to a journal of another file, after a look (LookAtJournal): make it the
// file's, or set it aside. The caller holds the open lock and has no connection to the store
// open; each throws StoreError when the journal is held by a connection. SetJournalAside
// returns the name PATH-wal was given ("" when there was none).
void AdoptJournal(const StoreLocation& location, const DeviceInode& file);
std::string SetJournalAside(const StoreLocation& location, const DeviceInode& file);

// For opening `file` to read it only, writing nothing beside it: passes when the journal files
// at `location` are its own or there are none; throws StoreError when they are another
// file's, which only the tool's adopt-journal or set-aside-journal settles. The caller holds the
// open lock.
JournalBinding CheckJournalIsOwn(const StoreLocation& location, const DeviceInode& file);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_JOURNAL_BINDING_H_
