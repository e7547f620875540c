// kovalumo-store: the bookmark store's own tool. Exit status 0 when the command did what it says,
// 1 when the store refused or failed, 2 for a usage error; errors in one line on standard error.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "journal_commands.h"
#include "service_account.h"
#include "store_commands.h"
#include "store_limits.h"
#include "store_location.h"

namespace kovalumo::store_tool {
namespace {

constexpr char kProgram[] = "kovalumo-store";
constexpr int kUsageError = 2;

struct Command {
  const char* name;
  const char* operand;  // the one positional argument, or nullptr
  bool needs_uid;
  const char* help;
};

constexpr Command kCommands[] = {
    {"check", nullptr, false,
     "Checks the store: the modes and owners of its folder, file and journal files, SQLite's\n"
     "integrity check, the schema version, and each owner's usage against its bookmarks.\n"
     "Exits 0 only when all hold; then it also lifts the mark the store sets on a file it\n"
     "found damaged. A journal that is another file's and holds committed transactions\n"
     "(the store refuses it) is looked at in a copy: which bookmarks adopt-journal and\n"
     "set-aside-journal would each serve that the other would not.\n"},
    {"owners", nullptr, false,
     "Prints one line per owner: uid, number of bookmarks, bytes of names, keywords and "
     "criteria.\n"},
    {"backup", "DEST", false,
     "Writes a consistent copy of the live store to the new file DEST (mode 0600), while the\n"
     "host serves, with an identity of its own: put in place of a store, it never takes that\n"
     "store's journal. DEST must not exist; its folder must be writable by the service account.\n"},
    {"restore", "SRC", false,
     "Checks SRC (a backup), then replaces the live store's contents with it in one transaction:\n"
     "a running host sees either the old bookmarks or the new ones, never a mix.\n"},
    {"export", nullptr, true,
     "Prints the bookmarks of uid N as a JSON array, in the form \"get\" returns, oldest first.\n"},
    {"import", "FILE", true,
     "Adds the bookmarks of FILE (as export prints them) to uid N, in order. A name N has already\n"
     "is reported and skipped; a limit stops the import (exit 1) with what was added so far.\n"},
    {"adopt-journal", nullptr, false,
     "Makes the journal beside the store its own when the store refused it as another file's\n"
     "that holds committed transactions (its folder copied without it, its owner file lost):\n"
     "prints what check prints of it first, then its transactions are applied at the next\n"
     "open. Refused when the file with that journal would fail SQLite's integrity check.\n"},
    {"set-aside-journal", nullptr, false,
     "Sets the journal beside the store aside as bookmark.db-wal.of-OWNER (never deleted)\n"
     "when the store refused it as another file's (a file put in place of the store by hand):\n"
     "prints what check prints of it first, then the file is served as it is.\n"},
    {"purge", nullptr, true,
     "Removes every bookmark of uid N, as for an account that was deleted, and says how many.\n"},
};

std::string Synopsis(const Command& command) {
  std::string text = std::string(kProgram) + " " + command.name + " [--db PATH]";
  if (command.needs_uid) text += " --uid N";
  if (command.operand != nullptr) text += std::string(" ") + command.operand;
  return text;
}

void PrintUsage(std::ostream& out) {
  out << "usage:\n";
  for (const Command& command : kCommands) out << "  " << Synopsis(command) << "\n";
  out << "\n--db PATH names the store (default: $" << db::internal::kLocationVariable << ", then "
      << db::internal::kDefaultLocation << ").\n"
      << "Run as root or as the service account " << kServiceAccount
      << "; as root the tool takes on the\nservice account before it opens anything.\n"
      << "'" << kProgram << " COMMAND --help' describes each command.\n";
}

int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << " (see " << kProgram << " --help)\n";
  return kUsageError;
}

struct Arguments {
  bool help = false;
  std::string db;
  bool has_uid = false;
  unsigned int uid = 0;
  std::vector<std::string> operands;
};

// Options take their value as the next argument or after '='; "--" ends the options.
bool Parse(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      out->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--db" && name != "--uid") {
      *error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    if (name == "--db") {
      out->db = value;
      continue;
    }
    std::uint64_t uid = 0;
    if (!db::internal::ParseWholeNumber(value, UINT32_MAX, &uid)) {
      *error = "--uid takes a uid from 0 to 4294967295, not \"" + value + "\"";
      return false;
    }
    out->has_uid = true;
    out->uid = static_cast<unsigned int>(uid);
  }
  return true;
}

int Run(const Command& command, const Arguments& args) {
  const std::string& db = args.db;
  const std::string operand = args.operands.empty() ? "" : args.operands[0];
  const std::string name = command.name;
  if (name == "check") return Check(db);
  if (name == "owners") return Owners(db);
  if (name == "backup") return Backup(db, operand);
  if (name == "restore") return Restore(db, operand);
  if (name == "export") return Export(db, args.uid);
  if (name == "import") return Import(db, args.uid, operand);
  if (name == "adopt-journal") return AdoptJournal(db);
  if (name == "set-aside-journal") return SetJournalAside(db);
  return Purge(db, args.uid);
}

int Main(const std::vector<std::string>& argv) {
  if (argv.empty()) return UsageError("no command");
  if (argv[0] == "--help" || argv[0] == "-h") {
    PrintUsage(std::cout);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (argv[0] == candidate.name) command = &candidate;
  }
  if (command == nullptr) return UsageError("unknown command \"" + argv[0] + "\"");

  Arguments args;
  std::string error;
  if (!Parse(std::vector<std::string>(argv.begin() + 1, argv.end()), &args, &error)) {
    return UsageError(std::string(command->name) + ": " + error);
  }
  if (args.help) {
    std::cout << "usage: " << Synopsis(*command) << "\n\n" << command->help;
    return 0;
  }
  const size_t operands = command->operand != nullptr ? 1 : 0;
  if (args.operands.size() != operands) {
    return UsageError(std::string(command->name) + ": " +
                      (command->operand != nullptr ? std::string("takes one ") + command->operand
                                                   : std::string("takes no operand")));
  }
  if (command->needs_uid && !args.has_uid) {
    return UsageError(std::string(command->name) + ": needs --uid N");
  }
  if (!command->needs_uid && args.has_uid) {
    return UsageError(std::string(command->name) + ": takes no --uid");
  }
  if (args.db.empty()) args.db = db::internal::LocationFromEnvironment();

  if (!BecomeServiceAccount(&error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return 1;
  }
  try {
    return Run(*command, args);
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << command->name << ": " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace kovalumo::store_tool

int main(int argc, char** argv) {
  // The store logs its failures to the system log, as it does in the host.
  openlog("kovalumo-store", LOG_PID, LOG_USER);
  return kovalumo::store_tool::Main(std::vector<std::string>(argv + 1, argv + argc));
}
