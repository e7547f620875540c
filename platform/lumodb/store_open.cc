/*
 * Takes a store from path to connection through a fixed order of refusals, each step filling in or
 * reading the one StoreOpening that Connection::Open gets at the end.
 */
#include "store_open.h"

#include "connection/sqlite_memory.h"
#include "files/store_damage.h"
#include "files/store_location.h"
#include "journal/journal_binding.h"
#include "journal/open_connections.h"
#include "journal/open_lock.h"

namespace kovalumo::db::internal {

std::unique_ptr<Connection> OpenStore(const StoreLocation& location, OpenMode mode) {
  RefuseInheritedStore(location.path());
  KeepPageCacheFromChildren();  // before the first SQLite call, the journal judge's
  StoreOpening opening{location, mode, {}, {}};
  opening.file = CheckStoreFiles(location, mode != OpenMode::kInspect);
  // Held until the function returns, so the journal's judgement, the damage mark and the open
  // itself fall under one hold of the lock.
  const OpenLock lock(location);
  opening.journal = mode == OpenMode::kInspect ? CheckJournalIsOwn(location, opening.file)
                                               : BindJournal(location, opening.file);
  // The other modes pass a marked file on to the open.
  if (mode == OpenMode::kServe) {
    RefuseIfMarkedDamaged(location, opening.file, opening.journal.identity);
  }
  return Connection::Open(opening);
}

}  // namespace kovalumo::db::internal
