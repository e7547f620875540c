// Bookmark store (libkovalumodb.so): saved searches of users, kept in one SQLite database.
//
// Location: $KOVALUMO_BOOKMARK_DB, default /var/lib/kovalumo/bookmark.db. The process must run as
// the account that owns the store (the service account); the database is created with mode 0600
// in a directory of that account, mode 0700, made when missing. A database, or a directory, that
// others may write is refused.
//
// Thread safety: a BookmarkTable serves one thread; any number of tables may work at once, in
// threads and processes alike. Each thread keeps one connection per process, reopened after fork
// and when the location changes.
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
// Failures are written to the system log.
class KOVALUMO_DB_EXPORT BookmarkTable {
 public:
  BookmarkTable();
  ~BookmarkTable();
  BookmarkTable(const BookmarkTable&) = delete;
  BookmarkTable& operator=(const BookmarkTable&) = delete;

  // Appends to `out` (made an array if null) one {"name","keyword","criteria"} object per bookmark
  // of `uid`, oldest first. Returns the number appended. Throws std::runtime_error when the store
  // cannot be read; `out` may then hold part of the list.
  int GetEntry(unsigned int uid, Json::Value& out);
  // Saves `bookmark`. Returns 1, or 0 when its owner has a bookmark of that name already (it is
  // never overwritten) or when the store cannot be written.
  int AddEntry(const Bookmark& bookmark);
  // Removes the bookmark `name` of `uid`. Returns 1, or 0 when there is no such bookmark or the
  // store cannot be written.
  int DelEntry(unsigned int uid, const std::string& name);
};

}  // namespace kovalumo::db

#endif  // KOVALUMO_DB_BOOKMARK_H_
