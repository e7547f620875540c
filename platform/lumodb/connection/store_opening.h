// What the open of the store carries from step to step (store_open.h): the location, then the
// file the checks found there, then the journal as its judge bound it.
#ifndef PLATFORM_LUMODB_CONNECTION_STORE_OPENING_H_
#define PLATFORM_LUMODB_CONNECTION_STORE_OPENING_H_

#include "files/store_location.h"
#include "journal/journal_binding.h"

namespace kovalumo::db::internal {

// What a connection is opened for.
enum class OpenMode {
  // The bookmark operations: WAL journal, synchronous=FULL, the file checked, the tables created
  // or upgraded when needed, the statements prepared. A file marked damaged is refused.
  kServe,
  // Replacing the whole contents (restore): WAL journal and synchronous=FULL only, so that a
  // damaged file can be overwritten.
  kReplace,
  // Reading only (check): nothing in the file is changed, not even its journal mode, and closing
  // writes nothing back into it.
  kInspect,
};

struct StoreOpening {
  StoreLocation location;
  OpenMode mode;
  DeviceInode file;        // the files' step
  JournalBinding journal;  // the journal's step
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CONNECTION_STORE_OPENING_H_
