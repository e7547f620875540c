#include "files/store_damage.h"

#include <unistd.h>

#include <cerrno>

#include "files/store_log.h"

namespace kovalumo::db::internal {

namespace {

constexpr char kIdentityPrefix[] = "identity ";

// "identity HEX\n" when the identity is known, then "DEVICE INODE\n".
std::string MarkText(const DeviceInode& file, const std::optional<StoreIdentity>& identity) {
  return (identity ? kIdentityPrefix + identity->Hex() + "\n" : std::string()) +
         DeviceInodeFileText(file);
}

struct Mark {
  std::optional<StoreIdentity> identity;
  std::optional<DeviceInode> file;
};

// A mark of an earlier version names the device and inode alone.
Mark ReadMark(const StoreLocation& location) {
  Mark mark;
  std::optional<std::string> text = ReadSmallFile(location.damage_mark());
  if (!text) return mark;
  const std::string prefix = kIdentityPrefix;
  const std::size_t line = prefix.size() + 33;
  if (text->rfind(prefix, 0) == 0 && text->size() >= line && (*text)[line - 1] == '\n') {
    mark.identity = StoreIdentity::FromHex(text->substr(prefix.size(), 32));
    text = text->substr(line);
  }
  mark.file = ParseDeviceInodeFileText(*text);
  return mark;
}

}  // namespace

void MarkDamaged(const StoreLocation& location, const DeviceInode& file,
                 const std::optional<StoreIdentity>& identity) {
  try {
    WriteSmallFile(location, location.damage_mark(), MarkText(file, identity));
  } catch (const StoreError& failure) {
    // Not thrown: the damage is the failure being reported. This process still refuses the file
    // (its connection is closed), and the check at the next start finds the damage again.
    KOVALUMO_DB_LOG(failure.what());
  }
}

bool IsMarkedDamaged(const StoreLocation& location, const DeviceInode& file,
                     const std::optional<StoreIdentity>& identity) {
  const Mark mark = ReadMark(location);
  if (mark.identity && identity) return *mark.identity == *identity;
  return mark.file == file;
}

void RefuseIfMarkedDamaged(const StoreLocation& location, const DeviceInode& file,
                           const std::optional<StoreIdentity>& identity) {
  if (IsMarkedDamaged(location, file, identity)) {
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
