// Where the bookmark store lives, and the checks that make the location safe to open: the
// directory, the database file and its journal files (PATH-wal, PATH-shm) belong to the effective
// user, are no symbolic links, and no one else may read or write them.
#ifndef PLATFORM_LUMODB_FILES_STORE_LOCATION_H_
#define PLATFORM_LUMODB_FILES_STORE_LOCATION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "files/store_files.h"

namespace kovalumo::db::internal {

inline constexpr char kLocationVariable[] = "KOVALUMO_BOOKMARK_DB";
inline constexpr char kDefaultLocation[] = "/var/lib/kovalumo/bookmark.db";

// $KOVALUMO_BOOKMARK_DB, or the default location when it is unset. Not validated here.
std::string LocationFromEnvironment();

// Which file a path named when it was checked: a connection stays bound to that file.
struct DeviceInode {
  // Fixed widths: this file is built with 64-bit file offsets, its users may not be.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DeviceInode& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const DeviceInode& other) const { return !(*this == other); }
};

// Readies `location` for opening: creates the directory (0700; its parent must exist) and the
// database file (0600, empty) when missing, checks both and the journal files, and returns the
// file's identity. Throws StoreError when the location cannot be made or is refused.
DeviceInode PrepareLocation(const StoreLocation& location);

// The files' step of the store's open: PrepareLocation when `create`, otherwise RecheckLocation,
// refusing a location without a store ("no such store").
DeviceInode CheckStoreFiles(const StoreLocation& location, bool create);

// Checks `location` again without creating anything: the identity of the file there, or nullopt
// when there is no file (or no directory) any more. Throws StoreError when the directory,
// the file or a journal file is refused.
std::optional<DeviceInode> RecheckLocation(const StoreLocation& location);

// The identity of whatever `path` names now, without following a final symbolic link; nullopt
// when lstat fails. Leaves errno as it was.
std::optional<DeviceInode> CurrentDeviceInode(const std::string& path);

// A small file `path` beside the store at `store` (one of its names), written whole: a new file
// (mode 0600) synced, renamed into place, and the store's folder synced, so that a power cut
// leaves the earlier text or this one. Throws StoreError.
void WriteSmallFile(const StoreLocation& store, const std::string& path, const std::string& text);
// Its text (at most 255 bytes); nullopt when it is absent or cannot be read. Leaves errno as it
// was.
std::optional<std::string> ReadSmallFile(const std::string& path);

// The text that names one file by device and inode ("DEVICE INODE\n") in a small file, and that
// text read back; nullopt when it is not of that form.
std::string DeviceInodeFileText(const DeviceInode& file);
std::optional<DeviceInode> ParseDeviceInodeFileText(const std::string& text);

// Syncs the folder `directory`, so that the renames made in it survive a power cut. Throws
// StoreError.
void SyncDirectory(const std::string& directory);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_STORE_LOCATION_H_
