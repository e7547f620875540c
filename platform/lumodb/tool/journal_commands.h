// The tool's answers to a journal that is not its database file's own and holds committed
// transactions, which the store refuses to apply or set aside by itself (journal_binding.h): a
// look at what each answer would serve, then adopting the journal or setting it aside.
#ifndef PLATFORM_LUMODB_TOOL_JOURNAL_COMMANDS_H_
#define PLATFORM_LUMODB_TOOL_JOURNAL_COMMANDS_H_

#include <sqlite3.h>

#include <string>

#include "files/store_files.h"

namespace kovalumo::store_tool {

// Prints what the journal files beside the store at `store` are; for another file's that holds
// committed transactions, also which bookmarks adopting it and setting it aside would serve,
// each set against the other. Returns false in that case (the store refuses to open), true
// otherwise, a missing store included.
bool ReportJournal(const db::internal::StoreLocation& store);

// Makes the journal the file's own, after the look above: its transactions are applied at the
// next open. Refused when the file with the journal would fail SQLite's integrity check.
int AdoptJournal(const std::string& db);
// Sets the journal aside, after the look above, as PATH-wal.of-OWNER (never deleted): the file is
// served as it is.
int SetJournalAside(const std::string& db);

// Gives the copy open on `copy` (a backup) a new identity, so that it never takes the journal of
// the store it was copied from. Throws std::runtime_error.
void GiveNewIdentity(sqlite3* copy, const std::string& path);

// A name as a JSON string, for reports.
std::string Quoted(const std::string& text);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_JOURNAL_COMMANDS_H_
