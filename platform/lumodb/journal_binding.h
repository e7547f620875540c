// Keeps a database file and its journal files together.
//
// SQLite finds the journal files by name, PATH-wal and PATH-shm, and takes whatever is there for
// the database's own: when the file at PATH is replaced (an operator moving a backup into place)
// while the earlier file's WAL is still beside it, SQLite would write the earlier file's pages
// into the new one. So PATH-wal-owner names the file the journal files belong to, and a file is
// opened only with journal files that are its own or that no one uses any more:
// - journal files of another file that connections still hold (in this process or another):
//   the open is refused, with a log line, until those connections are closed. Each connection
//   notices the replacement at its next operation and closes; none writes to the new file.
// - journal files of another file that no one holds: they are set aside, renamed to
//   PATH-wal.of-DEVICE-INODE (and the same for -shm), never applied and never deleted.
#ifndef PLATFORM_LUMODB_JOURNAL_BINDING_H_
#define PLATFORM_LUMODB_JOURNAL_BINDING_H_

#include <string>

#include "store_location.h"

namespace kovalumo::db::internal {

std::string JournalOwnerPath(const std::string& path);

// Makes the journal files at `path` those of `file` before it is opened, as above. The caller
// holds the store's open lock (OpenLock). Throws StoreError (logged) when it refuses.
void BindJournal(const std::string& path, const FileIdentity& file);

// For opening `file` to read it only, writing nothing beside it: passes when the journal files
// at `path` are its own or there are none; throws StoreError (logged) when they are another
// file's, which only BindJournal sets aside.
void CheckJournalIsOwn(const std::string& path, const FileIdentity& file);

// Connections open in this process, by location and file: a connection registers itself for its
// whole life. Thread-safe.
void RegisterConnection(const std::string& path, const FileIdentity& file);
void UnregisterConnection(const std::string& path, const FileIdentity& file);

// Serialises, across threads and processes, the opening of connections to one store folder:
// the journal files are checked and bound while no one else is opening. Throws StoreError
// (logged) when the lock cannot be had within the busy timeout.
class OpenLock {
 public:
  explicit OpenLock(const std::string& path);
  ~OpenLock();
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;

 private:
  int fd_;
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_BINDING_H_
