// kovalumo-store: the bookmark store's own tool. Exit status 0 when the command did what it says,
// 1 when the store refused or failed, 2 for a usage error; errors in one line on standard error.
#include <syslog.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "files/store_location.h"
#include "help_text.h"
#include "journal_commands.h"
#include "options.h"
#include "restore_command.h"
#include "service_account.h"
#include "store_commands.h"
#include "store_limits.h"
#include "store_settings.h"

namespace kovalumo::store_tool {
namespace {

constexpr char kProgram[] = "kovalumo-store";

using cmdline::kExitFailure;
using cmdline::Wrap;

struct Arguments {
  std::string db;
  std::optional<unsigned int> uid;
  std::vector<std::string> operands;
  std::string input;  // import: the file's text, read as the caller
  bool over_limits = false;
};

// A command of the tool: its entry in the program's table, what its arguments must hold, and
// what it does with them once the tool runs as the service account.
struct StoreCommand {
  cmdline::Command command;
  const char* operand;  // the one operand, as the synopsis names it, or nullptr
  bool needs_uid;
  bool reads_operand;  // the operand is a file read as the caller, into Arguments::input
  int (*act)(const Arguments& args);
  bool takes_over_limits = false;  // --over-limits
};

int RunStoreCommand(const cmdline::Command& self, const std::vector<std::string>& args);

// What follows every command's usage line: the command's text, then the options all share.
std::string Described(const char* text) {
  return Wrap("", text) + "\n" + "options:\n" +
         cmdline::DescribeOptions({{"-d, --db PATH", "the store"},
                                   {"-u, --uid N", "the owner, a uid from 0 to 4294967295"},
                                   {"-h, --help", "describes the command"}});
}

const StoreCommand kCommands[] = {
    {{"check", "[--db PATH]", "check the store's files, schema and usage",
      [] {
        return Described(
            "Checks what the service would meet: the modes and owners of the folder and of every "
            "file of the store's against what the service needs, whether the unit's sandbox "
            "lets it write the folder (asked of systemd; $KOVALUMO_UNIT names another unit), "
            "the limits' settings, the journal, then the contents as restore judges a source: "
            "SQLite's integrity check, the schema, definition for definition, and the rows by "
            "the store's own rules. A store of an earlier schema version is healthy, and "
            "upgraded when the service first opens it; owners over the limits are named. Exits "
            "0 only when all hold; then it also lifts the mark the store sets on a file it "
            "found damaged. It writes nothing else: a copy (--db COPY) is left as it is.");
      },
      RunStoreCommand},
     nullptr,
     false,
     false,
     [](const Arguments& args) { return Check(args.db); }},
    {{"owners", "[--db PATH]", "print each owner's count and bytes of bookmarks",
      [] {
        return Described(
            "Prints one line per owner: uid, number of bookmarks, bytes of names, keywords and "
            "criteria.");
      },
      RunStoreCommand},
     nullptr,
     false,
     false,
     [](const Arguments& args) { return Owners(args.db); }},
    {{"backup", "[--db PATH] DEST", "copy the live store to a new file",
      [] {
        return Described(
            "Writes a consistent copy of the live store to the new file DEST (mode 0600), while "
            "the host serves. DEST must not exist; its folder must be writable by the service "
            "account.");
      },
      RunStoreCommand},
     "DEST",
     false,
     false,
     [](const Arguments& args) { return Backup(args.db, args.operands[0]); }},
    {{"restore", "[--db PATH] SRC", "replace the live store's contents with a backup's",
      [] {
        return Described(
            "Checks SRC (a backup, a regular file, read in place and never written), then "
            "replaces the live store's bookmarks with its rows in one transaction: a running "
            "host sees either the old bookmarks or the new ones, never a mix. SRC must hold "
            "only what the store itself could have written: its own schema, of this version or "
            "of one the store upgrades (any other table, index, view or trigger, or one defined "
            "otherwise, is refused with the first difference), its identity row, a sequence no "
            "lower than its highest id and no higher than 2^53, criteria the store reads back, "
            "and usage that matches the rows. Owners over the limits are named and refused; "
            "--over-limits restores them as they are. The live store keeps its schema and "
            "identity; when refused, it is left as it was.");
      },
      RunStoreCommand},
     "SRC",
     false,
     false,
     [](const Arguments& args) { return Restore(args.db, args.operands[0], args.over_limits); },
     true},
    {{"export", "[--db PATH] --uid N", "print an owner's bookmarks as JSON",
      [] {
        return Described(
            "Prints the bookmarks of uid N as a JSON array, in the form \"get\" returns, oldest "
            "first.");
      },
      RunStoreCommand},
     nullptr,
     true,
     false,
     [](const Arguments& args) { return Export(args.db, *args.uid); }},
    {{"import", "[--db PATH] --uid N FILE", "add the bookmarks of a file to an owner",
      [] {
        return Described(
            "Adds the bookmarks of FILE (as export prints them; - for standard input) to uid N, "
            "in order. FILE is read as the caller, before the tool takes on the service "
            "account. A name N has already is reported and skipped; a limit stops the import "
            "(exit 1) with what was added so far, as does a failure of the store (a full disk).");
      },
      RunStoreCommand},
     "FILE",
     true,
     true,
     [](const Arguments& args) {
       return Import(args.db, *args.uid, args.operands[0], args.input);
     }},
    {{"adopt-journal", "[--db PATH]", "make a journal that the store refused its own",
      [] {
        return Described(
            "Makes the journal beside the store its own when the store refused it as another "
            "file's that holds committed transactions (its folder copied without it, its owner "
            "file lost): prints what check prints of it first, then its transactions are "
            "applied at the next open. What check prints is read in place, nothing copied. "
            "Refused when the file with that journal would not pass the check restore makes of "
            "its source (its own schema, its rows by the store's rules).");
      },
      RunStoreCommand},
     nullptr,
     false,
     false,
     [](const Arguments& args) { return AdoptJournal(args.db); }},
    {{"set-aside-journal", "[--db PATH]", "set a journal that the store refused aside",
      [] {
        return Described(
            "Sets the journal beside the store aside as bookmark.db-wal.of-OWNER (never "
            "deleted) when the store refused it as another file's (a file put in place of the "
            "store by hand): prints what check prints of it first, then the file is served as "
            "it is. Refused when the file alone fails that check.");
      },
      RunStoreCommand},
     nullptr,
     false,
     false,
     [](const Arguments& args) { return SetJournalAside(args.db); }},
    {{"purge", "[--db PATH] --uid N", "remove every bookmark of an owner",
      [] {
        return Described(
            "Removes every bookmark of uid N, as for an account that was deleted, and says how "
            "many.");
      },
      RunStoreCommand},
     nullptr,
     true,
     false,
     [](const Arguments& args) { return Purge(args.db, *args.uid); }},
};

std::string StoreUsage();

const cmdline::Program kStore = {kProgram, KOVALUMO_PROJECT_VERSION,
                                 [] {
                                   std::vector<const cmdline::Command*> commands;
                                   for (const StoreCommand& entry : kCommands) {
                                     commands.push_back(&entry.command);
                                   }
                                   return commands;
                                 }(),
                                 StoreUsage};

// The tool's help; the man page is made of it and of each command's.
std::string StoreUsage() {
  std::ostringstream out;
  out << "usage: " << kProgram << " COMMAND [--db PATH] [ARGS]\n"
      << "       " << kProgram << " --version\n\ncommands:\n"
      << cmdline::DescribeCommands(kStore) << "\n\"" << kProgram
      << " COMMAND --help\" tells a command's arguments.\n\n"
      << "The store: --db PATH, else $" << db::internal::kLocationVariable << ", else\n"
      << db::internal::kLocationVariable << " in the service's settings file, else\n"
      << db::internal::kDefaultLocation << ". The settings file is\n"
      << kDefaultEnvironmentFile << ", or $" << kEnvironmentFileVariable
      << ";\nit is read as the unit reads it, also for " << db::internal::kMaxCountVariable
      << "\nand " << db::internal::kMaxBytesVariable << ", and the environment wins over it.\n"
      << "Run as root or as the service account " << kServiceAccount
      << "; as root the tool takes\non the service account before it opens anything.\n"
      << "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";
  return out.str();
}

// The arguments of `command`, or false with what is wrong with them.
bool Parse(const StoreCommand& command, const cmdline::ParsedOptions& parsed, Arguments* out,
           std::string* error) {
  if (const std::string* db = parsed.Single("--db")) {
    if (db->empty()) {
      *error = "--db takes a PATH";
      return false;
    }
    out->db = *db;
  }
  if (const std::string* uid = parsed.Single("--uid")) {
    std::uint64_t number = 0;
    if (!db::internal::ParseWholeNumber(*uid, UINT32_MAX, &number)) {
      *error = "--uid takes a uid from 0 to 4294967295, not \"" + *uid + "\"";
      return false;
    }
    out->uid = static_cast<unsigned int>(number);
  }
  out->operands = parsed.operands;
  const size_t operands = command.operand != nullptr ? 1 : 0;
  if (out->operands.size() != operands) {
    *error = command.operand != nullptr ? std::string("takes one ") + command.operand
                                        : "takes no operand " + out->operands[0];
    return false;
  }
  if (parsed.options.count("--over-limits") > 0) {
    if (!command.takes_over_limits) {
      *error = "takes no --over-limits";
      return false;
    }
    out->over_limits = true;
  }
  if (command.needs_uid && !out->uid) {
    *error = "needs --uid N";
    return false;
  }
  if (!command.needs_uid && out->uid) {
    *error = "takes no --uid";
    return false;
  }
  return true;
}

int RunStoreCommand(const cmdline::Command& self, const std::vector<std::string>& argv) {
  const StoreCommand* command = nullptr;
  for (const StoreCommand& entry : kCommands) {
    if (&entry.command == &self) command = &entry;
  }
  cmdline::ParsedOptions parsed;
  Arguments args;
  std::string error;
  if (!cmdline::ParseOptions(argv, {{"--db", 'd'}, {"--uid", 'u'}, {"--over-limits", 0, false}},
                             &parsed, &error)) {
    return cmdline::UsageError(kStore, &self, error);
  }
  if (parsed.help) return cmdline::Help(kStore, self);
  if (!Parse(*command, parsed, &args, &error)) return cmdline::UsageError(kStore, &self, error);

  try {
    // As the caller, while the caller's rights hold: the settings file is root's, the file to
    // import may be one that only the caller may read.
    AdoptServiceSettings();
    if (args.db.empty()) args.db = db::internal::LocationFromEnvironment();
    if (command->reads_operand) args.input = ReadInput(args.operands[0]);
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << self.name << ": " << failure.what() << "\n";
    return kExitFailure;
  }
  if (!BecomeServiceAccount(&error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return kExitFailure;
  }
  try {
    return command->act(args);
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << self.name << ": " << failure.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace
}  // namespace kovalumo::store_tool

int main(int argc, char** argv) {
  // The store logs its failures to the system log, as it does in the host.
  openlog("kovalumo-store", LOG_PID, LOG_USER);
  return kovalumo::cmdline::Run(kovalumo::store_tool::kStore,
                                std::vector<std::string>(argv + 1, argv + argc));
}
