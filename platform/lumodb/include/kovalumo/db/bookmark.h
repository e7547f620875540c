// Bookmark store (libkovalumodb.so): saved searches of users, kept in one SQLite database.
//
// Location: $KOVALUMO_BOOKMARK_DB, read when a BookmarkTable is made; /var/lib/kovalumo/bookmark.db
// when unset. A location must be an absolute path naming a file. The process must run as the
// account that owns the store (the service account); the database is created with mode 0600 in a
// directory of that account, mode 0700, made when missing (its parent must exist). A directory,
// database or journal file (PATH-wal, PATH-shm) that is a symbolic link, belongs to another user,
// or that group or others may read or write is refused, and so is a database its owner may not
// read and write; the check is repeated at every operation. The journal files are always 0600:
// ones of another mode that only their owner could reach are given it. SQLite's temporary data
// is kept in memory, never in $TMPDIR.
//
// Outcomes: AddEntry and DelEntry return 0 only when the store refuses the bookmark (a name the
// owner has already, a name they do not have, a limit below); a refusal changes nothing and
// leaves errno 0. A store that cannot do the work (cannot be opened, a refused location, disk
// full, an I/O error, a damaged file, a schema that is not the store's own) throws
// std::runtime_error, saying what failed and what to do, and leaves errno at the cause's (the
// failed system call's; 0 when none failed): it does not log what it throws, so that its caller's
// line (the module's handler's) is the failure's one line.
//
// Limits per owner, from the environment, read once per process: KOVALUMO_BOOKMARK_MAX_COUNT
// bookmarks (default 10000) and KOVALUMO_BOOKMARK_MAX_BYTES bytes of names, keywords and criteria
// text together (default 67108864). A value that is not a whole number of at least 1 makes every
// operation throw.
//
// Damage: once SQLite finds the file corrupt (or the check at a start of the store fails), every
// operation of every process on that file throws until it is repaired or restored (kovalumo-store
// check, restore); nothing is written into it.
//
// Journal: the database file holds an identity of its own (128 random bits), and PATH-wal-owner
// names the identity its journal files (PATH-wal, PATH-shm) belong to. A folder copied, moved or
// backed up and put back whole, or mounted from another device, keeps its journal; a file put in
// place of the store (mv) is served only with journal files of its own, and while connections
// of any process still hold the earlier file, operations throw. Journal files of another file
// that hold committed transactions stop every operation (thrown, saying what to do) until
// kovalumo-store adopts them or sets them aside; ones that hold none are set aside
// (PATH-wal.of-OWNER) by the store itself. The identity is read with the journal applied, under
// SQLite's locks: a checkpoint cut short (a full disk, a crash) never makes the store's own
// journal look like another file's.
//
// Checks: the file is checked once per start of the store, by the first connection of any
// process when none has it open: quickly (SQLite's quick check) after a clean stop, whole
// (its integrity check) when journal files were left by a crash; a connection that joins a store
// other processes serve checks nothing again. Every connection compares the file's schema with
// the store's own and refuses any other (a trigger or table it did not make). A clean stop of
// any number of processes leaves no journal files: connections close one at a time.
//
// Durability: a bookmark whose AddEntry returned 1 survives a crash or power loss (WAL journal,
// synchronous=FULL; the folder is synced after the store's own renames). Writers in any number
// of threads and processes wait for each other (up to 10 s each) rather than fail.
//
// Thread safety: a BookmarkTable serves one thread; any number of tables may work at once, in
// threads and processes alike. Each thread keeps one connection, for the last location it used,
// and reopens it when the location changes; it is closed when the thread ends (or the process
// exits), as the effective uid that opened it, whatever the thread's identity by then.
//
// Forks: a process forked, by any fork function (KLIBCProcForkEx, fork), while it had a
// connection to the store open, or from such a process, inherits SQLite's state of its parent,
// its record of the locks it holds among it, and may not use the store: every operation there
// throws std::runtime_error saying that it is a forked child, and touches nothing of
// the store. A process that had no connection open when it was forked (its parent had not used
// the store yet, or only in threads that have ended) uses the store as any process does.
// SQLite's page cache is kept in memory of the store's own that reads as zeros in a forked
// child, so a process that forks often does not copy it for every child.
#ifndef KOVALUMO_DB_BOOKMARK_H_
#define KOVALUMO_DB_BOOKMARK_H_

#include <json/value.h>

#include <string>

#define KOVALUMO_DB_EXPORT __attribute__((visibility("default")))

namespace kovalumo::db {

// One bookmark: its owner, a name unique per owner, a keyword and a criteria value.
class KOVALUMO_DB_EXPORT Bookmark {
 public:
  Bookmark();
  ~Bookmark();
  Bookmark(const Bookmark&) = default;
  Bookmark& operator=(const Bookmark&) = default;

  Bookmark& SetUID(const unsigned int& uid);
  Bookmark& SetName(const std::string& name);
  Bookmark& SetKeyword(const std::string& keyword);
  Bookmark& SetCriteria(const Json::Value& criteria);

  unsigned int GetUID() const { return uid_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetKeyword() const { return keyword_; }
  const Json::Value& GetCriteria() const { return criteria_; }

 private:
  unsigned int uid_ = 0;
  std::string name_;
  std::string keyword_;
  Json::Value criteria_;
};

// The store, ready for operations. Strings are kept byte for byte, embedded NULs included.
// Refusals at a limit are written to the system log; failures are thrown (see above).
class KOVALUMO_DB_EXPORT BookmarkTable {
 public:
  BookmarkTable();
  ~BookmarkTable();
  BookmarkTable(const BookmarkTable&) = delete;
  BookmarkTable& operator=(const BookmarkTable&) = delete;

  // Appends to `out` (made an array if null) one {"name","keyword","criteria"} object per bookmark
  // of `uid`, oldest first; "criteria" is the value that was saved. Returns the number appended.
  // Throws std::runtime_error, saying what failed, when the store cannot be opened or read or a
  // row is malformed; `out` may then hold part of the list. Throws
  // std::invalid_argument, before reading anything, when `out` is neither null nor an array.
  int GetEntry(unsigned int uid, Json::Value& out);
  // Saves `bookmark`. Returns 1, or 0 when the store refuses it: its owner has a bookmark of that
  // name already (it is never overwritten; not logged), the owner is at a limit (logged with the
  // limit and the uid), or its criteria could not be read back (nested deeper than the reader
  // allows; logged). Throws std::runtime_error when the store cannot do the work.
  int AddEntry(const Bookmark& bookmark);
  // Removes the bookmark `name` of `uid`, compared byte for byte. Returns 1, or 0 when there is no
  // such bookmark (not logged). Throws std::runtime_error when the store cannot do the
  // work.
  int DelEntry(unsigned int uid, const std::string& name);

 private:
  std::string path_;  // the location in force when the table was made
};

}  // namespace kovalumo::db

#endif  // KOVALUMO_DB_BOOKMARK_H_
