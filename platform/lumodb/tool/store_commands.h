// The commands of kovalumo-store, each on the store at `db`, run under the service account.
// Each prints its report on standard output and returns the exit status: 0 when everything held,
// 1 when it did not (the report says what). A failure of the store or of the command throws a
// std::runtime_error whose text is the reason in one line.
#ifndef PLATFORM_LUMODB_TOOL_STORE_COMMANDS_H_
#define PLATFORM_LUMODB_TOOL_STORE_COMMANDS_H_

#include <string>

namespace kovalumo::store_tool {

// The folder's and every store file's mode and owner against what the service needs, the limits'
// settings, the journal, the location's checks, then the contents as the store's rules judge them
// (store_contents.h; a store of an earlier schema version is healthy, and said to be upgraded on
// first use); owners over the limits are named. When all hold, lifts a damage mark.
int Check(const std::string& db);
// One line per owner: uid, bookmarks, bytes.
int Owners(const std::string& db);
// A consistent copy of the live store in the new file `destination` (mode 0600).
int Backup(const std::string& db, const std::string& destination);
// The bookmarks of `uid` as a JSON array, in the form "get" returns, oldest first.
int Export(const std::string& db, unsigned int uid);
// The whole text of `file`, or of standard input for "-", read with the rights the process has
// now: the tool reads it as its caller, before it takes on the service account.
std::string ReadInput(const std::string& file);
// Adds the bookmarks of `text`, read from the exported `file`, for `uid`, in order; names that
// `uid` has already are reported and skipped; stops at a limit (1).
int Import(const std::string& db, unsigned int uid, const std::string& file,
           const std::string& text);
// Removes every bookmark of `uid`.
int Purge(const std::string& db, unsigned int uid);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_STORE_COMMANDS_H_
