// Where the bookmark store lives, and the checks that make the location safe to open: the
// directory and the database file belong to the effective user, are no symbolic links, and no one
// else may write them.
#ifndef PLATFORM_LUMODB_STORE_LOCATION_H_
#define PLATFORM_LUMODB_STORE_LOCATION_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kovalumo::db::internal {

inline constexpr char kLocationVariable[] = "KOVALUMO_BOOKMARK_DB";
inline constexpr char kDefaultLocation[] = "/var/lib/kovalumo/bookmark.db";

// $KOVALUMO_BOOKMARK_DB, or the default location when it is unset. Not validated here.
std::string LocationFromEnvironment();

// Which file a path named when it was checked: a connection stays bound to that file.
struct FileIdentity {
  // Fixed widths: this file is built with 64-bit file offsets, its users may not be.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Readies `path` for opening: creates the directory (0700; its parent must exist) and the database
// file (0600, empty) when missing, checks both, and returns the file's identity. Throws StoreError
// (logged) when the location is not an absolute path to a file, cannot be made, or is refused.
FileIdentity PrepareLocation(const std::string& path);

// Checks `path` again without creating anything: the identity of the file there, or nullopt when
// there is no file any more. Throws StoreError (logged) when the directory or the file is refused.
std::optional<FileIdentity> RecheckLocation(const std::string& path);

// The identity of whatever `path` names now, without following a final symbolic link; nullopt
// when lstat fails.
std::optional<FileIdentity> CurrentIdentity(const std::string& path);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_STORE_LOCATION_H_
