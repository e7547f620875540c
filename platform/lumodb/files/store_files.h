// The files the store keeps beside its database file PATH, all named from PATH: SQLite's journal
// files, and the store's own marks. Every name the store or its tool derives from PATH is here:
// the suffixes, and StoreLocation, which names the files of one store.
#ifndef PLATFORM_LUMODB_FILES_STORE_FILES_H_
#define PLATFORM_LUMODB_FILES_STORE_FILES_H_

#include <array>
#include <string>

namespace kovalumo::db::internal {

// SQLite's journal files of a WAL database.
inline constexpr char kWalSuffix[] = "-wal";
inline constexpr char kShmSuffix[] = "-shm";
// Which database file the journal files belong to (journal_binding.h).
inline constexpr char kJournalOwnerSuffix[] = "-wal-owner";
// The mark of a damaged file (store_damage.h).
inline constexpr char kDamageMarkSuffix[] = "-damaged";
// A journal file set aside, never applied: PATH-wal.of-OWNER, PATH-shm.of-OWNER.
inline constexpr char kSetAsideInfix[] = ".of-";
// A private folder of the tool's beside the store, for a look at what a journal would serve:
// PATH.look-XXXXXX.
inline constexpr char kLookInfix[] = ".look-";
// A small file of the store's while it is written, before it is renamed into place.
inline constexpr char kUnfinishedSuffix[] = ".new";

// Where one store lives: the path of its database file, the folder it is in and the names of the
// files beside it, each derived once, when the location is made. A value: copies are independent,
// and nothing is looked at on disk.
class StoreLocation {
 public:
  // Throws StoreError when `path` is not an absolute path whose last component names a
  // file: anything else depends on the working directory or names no file at all.
  explicit StoreLocation(std::string path);

  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }
  // The last component of path(), inside directory().
  const std::string& file_name() const { return file_name_; }
  // SQLite's journal files, PATH-wal and PATH-shm, in that order in journals().
  const std::string& wal() const { return journals_[0]; }
  const std::string& shm() const { return journals_[1]; }
  const std::array<std::string, 2>& journals() const { return journals_; }
  // PATH-wal-owner.
  const std::string& journal_owner() const { return journal_owner_; }
  // PATH-damaged.
  const std::string& damage_mark() const { return damage_mark_; }

  // The names the journal files take when they are set aside as those of `owner`, in the order of
  // journals(): PATH-wal.of-OWNER and PATH-shm.of-OWNER for `number` 1, PATH-wal.of-OWNER.N and
  // PATH-shm.of-OWNER.N for a later number N, when the earlier names are taken.
  std::array<std::string, 2> SetAsideNames(const std::string& owner, int number) const;
  // The template of a look folder for mkdtemp: PATH.look-XXXXXX.
  std::string LookFolderTemplate() const;

 private:
  std::string path_;
  std::string directory_;
  std::string file_name_;
  std::array<std::string, 2> journals_;
  std::string journal_owner_;
  std::string damage_mark_;
};

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_FILES_STORE_FILES_H_
