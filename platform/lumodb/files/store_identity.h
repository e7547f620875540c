// The store's identity: 128 random bits kept inside the database file, in its one-row table
// store_identity, so that the file says itself which database it is wherever it is copied,
// moved or mounted. Its journal files are matched by it (journal_binding.h). The identity is
// made with the file and never changes in it; a copy that the tool makes (backup) gets a new one.
#ifndef PLATFORM_LUMODB_FILES_STORE_IDENTITY_H_
#define PLATFORM_LUMODB_FILES_STORE_IDENTITY_H_

#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>

namespace kovalumo::db::internal {

struct StoreIdentity {
  std::array<unsigned char, 16> bytes{};
  bool operator==(const StoreIdentity& other) const { return bytes == other.bytes; }
  bool operator!=(const StoreIdentity& other) const { return !(*this == other); }
  // 32 lowercase hexadecimal digits.
  std::string Hex() const;
  static std::optional<StoreIdentity> FromHex(const std::string& hex);
};

// A new identity from the kernel's random source. Throws StoreError when there is none.
StoreIdentity NewStoreIdentity();

// The identity the database file at `path` holds by itself, read without its journal (what the
// last checkpoint left in it); nullopt when it holds none (a new file, a store of an earlier
// version, a file that is no store) or cannot be read. Its descriptor is closed on return, and
// a close drops every lock this process holds on the file: it must not run while a connection of
// this process has the file open. Leaves errno as it was.
std::optional<StoreIdentity> ReadFileIdentity(const std::string& path);

// SQLite's quick check of the database file at `path` by itself, as ReadFileIdentity reads it:
// "ok", or its first finding (SQLite's error when it cannot even read the file). Leaves errno as
// it was.
std::string CheckFileAlone(const std::string& path);

// The identity the store at `path` holds as SQLite reads it with its journal, under SQLite's own
// locks: a read transaction, so that no checkpoint of another process is halfway through the
// pages it reads, waiting as a reader waits (the busy timeout). Read-only: nothing is written
// into the file or its journal, and closing checkpoints nothing. nullopt as above. SQLite keeps
// the locks of its connections in one process apart from one another, so this may run beside
// them. Leaves errno as it was.
std::optional<StoreIdentity> ReadJournalledIdentity(const std::string& path);

// The identity as the connection `db` sees it, its journal applied; nullopt when there is none.
std::optional<StoreIdentity> QueryIdentity(sqlite3* db);

// Gives the store open on `db` a new identity (a copy the tool made). Returns SQLite's code.
int StampIdentity(sqlite3* db, const StoreIdentity& identity);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_STORE_IDENTITY_H_
