#include "store_damage.h"

#include <unistd.h>

#include <cerrno>

#include "store_log.h"

namespace kovalumo::db::internal {

void MarkDamaged(const std::string& path, const FileIdentity& file) {
  try {
    WriteIdentityFile(DamageMarkPath(path), file);
  } catch (const StoreError&) {
    // Already logged. This process still refuses the file: its connection is closed, and the
    // quick check on the next open finds the damage again.
  }
}

bool IsMarkedDamaged(const std::string& path, const FileIdentity& file) {
  return ReadIdentityFile(DamageMarkPath(path)) == file;
}

void RefuseIfMarkedDamaged(const std::string& path, const FileIdentity& file) {
  if (IsMarkedDamaged(path, file)) {
    KOVALUMO_DB_FAIL("bookmark store " + path +
                     ": damaged, refused until it is repaired or restored (kovalumo-store check, "
                     "kovalumo-store restore)");
  }
}

bool LiftDamageMark(const std::string& path) {
  const int saved_errno = errno;
  const bool lifted = unlink(DamageMarkPath(path).c_str()) == 0;
  errno = saved_errno;
  return lifted;
}

}  // namespace kovalumo::db::internal
