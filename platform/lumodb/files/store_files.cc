/*
 * Checks a store's path once, in the constructor, and derives the names of the files beside it by
 * string work alone.
 */
#include "files/store_files.h"

#include <utility>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

// The directory part of `path`, refused unless the last component names a file.
std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  // The order matters: once the path is known to start with '/', a slash was surely found, and the
  // later tests can use its position.
  if (path.empty() || path[0] != '/' || slash == path.size() - 1 ||
      path.compare(slash + 1, std::string::npos, ".") == 0 ||
      path.compare(slash + 1, std::string::npos, "..") == 0) {
    KOVALUMO_DB_FAIL(std::string("bookmark store location \"") + path +
                     "\" is not an absolute path to a file, refused");
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// path_ is declared first in the class and so is initialised first; the other members are built
// from it, not from the moved-from parameter.
StoreLocation::StoreLocation(std::string path)
    : path_(std::move(path)),
      directory_(DirectoryPart(path_)),
      file_name_(path_.substr(path_.rfind('/') + 1)),
      journals_{path_ + kWalSuffix, path_ + kShmSuffix},
      journal_owner_(path_ + kJournalOwnerSuffix),
      damage_mark_(path_ + kDamageMarkSuffix) {}

std::array<std::string, 2> StoreLocation::SetAsideNames(const std::string& owner,
                                                        int number) const {
  std::string aside = kSetAsideInfix + owner;
  // Number 1 adds nothing: owner ab gives -wal.of-ab, and number 2 gives -wal.of-ab.2.
  if (number > 1) aside += "." + std::to_string(number);
  return {wal() + aside, shm() + aside};
}

std::string StoreLocation::LookFolderTemplate() const { return path_ + kLookInfix + "XXXXXX"; }

}  // namespace kovalumo::db::internal
