// The mark of a damaged store: once SQLite has reported a store file corrupt, every process
// refuses that file until it is repaired or restored, so that nothing is ever written into it.
//
// The mark is the file PATH-damaged, naming the damaged store by its identity (store_identity.h),
// and by device and inode: a copy of the store's folder (cp -a, tar) keeps it, as does a copy of
// the file put in place by hand, until `kovalumo-store check` finds the file whole; another
// store's file moved into place is served at once. A file whose identity cannot be read (it is
// new, or too damaged) is judged by device and inode. `kovalumo-store check` lifts the mark when
// the file passes every check, `kovalumo-store restore` once it has replaced the contents.
#ifndef PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_
#define PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_

#include <optional>
#include <string>

#include "files/store_identity.h"
#include "files/store_location.h"

namespace kovalumo::db::internal {

// Marks `file`, the file at `location` whose identity is `identity` (nullopt when not known), as
// damaged. Logs a failure to write the mark; never throws.
void MarkDamaged(const StoreLocation& location, const DeviceInode& file,
                 const std::optional<StoreIdentity>& identity);

bool IsMarkedDamaged(const StoreLocation& location, const DeviceInode& file,
                     const std::optional<StoreIdentity>& identity);
// Throws StoreError when `file` at `location` is marked damaged.
void RefuseIfMarkedDamaged(const StoreLocation& location, const DeviceInode& file,
                           const std::optional<StoreIdentity>& identity);

// Removes the mark; true when there was one.
bool LiftDamageMark(const StoreLocation& location);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_STORE_DAMAGE_H_
