// What a WAL journal file holds, read as SQLite's WAL format defines it, without SQLite: the
// journal of another file must be looked at without ever being applied to this one.
#ifndef PLATFORM_LUMODB_JOURNAL_WAL_FRAMES_H_
#define PLATFORM_LUMODB_JOURNAL_WAL_FRAMES_H_

#include <cstdint>
#include <string>

namespace kovalumo::db::internal {

// The number of frames of the WAL journal at `wal` that belong to committed transactions: the
// frames up to its last commit frame whose salts match the header's and whose checksums hold,
// from the first one on, as SQLite's recovery counts them. 0 when the file is absent, empty, or
// has no valid header (a journal started over, or one that never held a commit). Leaves errno as
// it was.
std::uint64_t CommittedFrames(const std::string& wal);

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_JOURNAL_WAL_FRAMES_H_
