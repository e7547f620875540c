#include "files/store_damage.h"

#include <unistd.h>

#include <cerrno>

#include "files/store_log.h"

namespace kovalumo::db::internal {

void MarkDamaged(const StoreLocation& location, const FileIdentity& file) {
  try {
    WriteSmallFile(location, location.damage_mark(), IdentityFileText(file));
  } catch (const StoreError&) {
    // Already logged. This process still refuses the file: its connection is closed, and the
    // quick check on the next open finds the damage again.
  }
}

bool IsMarkedDamaged(const StoreLocation& location, const FileIdentity& file) {
  return ReadIdentityFile(location.damage_mark()) == file;
}

void RefuseIfMarkedDamaged(const StoreLocation& location, const FileIdentity& file) {
  if (IsMarkedDamaged(location, file)) {
    KOVALUMO_DB_FAIL("bookmark store " + location.path() +
                     ": damaged, refused until it is repaired or restored (kovalumo-store check, "
                     "kovalumo-store restore)");
  }
}

bool LiftDamageMark(const StoreLocation& location) {
  const int saved_errno = errno;
  const bool lifted = unlink(location.damage_mark().c_str()) == 0;
  errno = saved_errno;
  return lifted;
}

}  // namespace kovalumo::db::internal
