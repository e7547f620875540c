// SQLite's page cache, kept in memory that a forked child does not inherit.
//
// A host forks once per call, so every page the parent writes between two forks is copied on
// its first write after each one. The page cache is rewritten by nearly every operation (pages
// read anew once another connection has written, a temporary table's pages), and only the
// connections of the process that opened them ever use it: in a forked child the region reads
// as zeros (MADV_WIPEONFORK), so the child neither copies it at the fork nor faults on it after.
// The store refuses every use in such a child anyway (journal_binding.h); a process forked while
// it had no connection open takes new pages from the region or the heap as usual.
#ifndef PLATFORM_LUMODB_CONNECTION_SQLITE_MEMORY_H_
#define PLATFORM_LUMODB_CONNECTION_SQLITE_MEMORY_H_

namespace kovalumo::db::internal {

// Gives SQLite's page cache a region of its own, once per process, before SQLite initialises.
// Must run before the process's first SQLite call; when SQLite is initialised already (another
// user of SQLite in the process came first) or the region cannot be had, SQLite keeps its own
// heap memory and nothing else changes. Returns whether SQLite took the region. Leaves errno as
// it was. Thread-safe.
bool KeepPageCacheFromChildren();

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CONNECTION_SQLITE_MEMORY_H_
