// The mark of a damaged store: once SQLite has reported a store file corrupt, every process
// refuses that file until it is repaired or restored, so that nothing is ever written into it.
//
// The mark is the file PATH-damaged, naming the identity of the damaged file: a good copy moved
// into place is another file and is served at once. `kovalumo-store check` lifts the mark when the
// file passes every check, `kovalumo-store restore` once it has replaced the contents.
#ifndef PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_
#define PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_

#include <string>

#include "files/store_location.h"

namespace kovalumo::db::internal {

// Marks `file`, the file at `location`, as damaged. Logs a failure to write the mark; never throws.
void MarkDamaged(const StoreLocation& location, const FileIdentity& file);

bool IsMarkedDamaged(const StoreLocation& location, const FileIdentity& file);
// Throws StoreError (logged) when `file` at `location` is marked damaged.
void RefuseIfMarkedDamaged(const StoreLocation& location, const FileIdentity& file);

// Removes the mark; true when there was one.
bool LiftDamageMark(const StoreLocation& location);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_
