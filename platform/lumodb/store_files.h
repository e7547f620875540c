// The files the store keeps beside its database file PATH, all named from PATH: SQLite's journal
// files, and the store's own marks. Every name the store or its tool derives from PATH is here.
#ifndef PLATFORM_LUMODB_STORE_FILES_H_
#define PLATFORM_LUMODB_STORE_FILES_H_

#include <string>

namespace kovalumo::db::internal {

// SQLite's journal files of a WAL database.
inline constexpr char kWalSuffix[] = "-wal";
inline constexpr char kShmSuffix[] = "-shm";
inline constexpr const char* kJournalSuffixes[] = {kWalSuffix, kShmSuffix};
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

inline std::string WalPath(const std::string& path) { return path + kWalSuffix; }
inline std::string ShmPath(const std::string& path) { return path + kShmSuffix; }
inline std::string JournalOwnerPath(const std::string& path) { return path + kJournalOwnerSuffix; }
inline std::string DamageMarkPath(const std::string& path) { return path + kDamageMarkSuffix; }

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_STORE_FILES_H_
