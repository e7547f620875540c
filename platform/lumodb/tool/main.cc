// kovalumo-store: the bookmark store's own tool. Exit status 0 when the command did what it says,
// 1 when the store refused or failed, 2 for a usage error; errors in one line on standard error.
#include <getopt.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journal_commands.h"
#include "service_account.h"
#include "store_commands.h"
#include "store_limits.h"
#include "store_location.h"
#include "store_settings.h"

namespace kovalumo::store_tool {
namespace {

constexpr char kProgram[] = "kovalumo-store";
constexpr int kUsageError = 2;

struct Arguments {
  bool help = false;
  std::string db;
  std::optional<unsigned int> uid;
  std::vector<std::string> operands;
  std::string input;  // import: the file's text, read as the caller
};

struct Command {
  const char* name;
  const char* operand;  // the one positional argument, or nullptr
  bool needs_uid;
  bool reads_operand;  // the operand is a file read as the caller, into Arguments::input
  const char* help;
  int (*run)(const Arguments& args);
};

// Help texts are wrapped at 70 columns: the list of commands in the usage sets them two columns
// in, the man page made of it seven more, and both read at 80.
const Command kCommands[] = {
    {"check", nullptr, false, false,
     "Checks the store: the modes and owners of its folder, file and journal\n"
     "files, SQLite's integrity check, the schema version, each definition\n"
     "of the schema against the store's own, and each owner's usage against\n"
     "its bookmarks. Exits 0 only when all hold; then it also lifts the mark\n"
     "the store sets on a file it found damaged. It writes nothing else: a\n"
     "copy (--db COPY) is left as it is.\n",
     [](const Arguments& args) { return Check(args.db); }},
    {"owners", nullptr, false, false,
     "Prints one line per owner: uid, number of bookmarks, bytes of names,\n"
     "keywords and criteria.\n",
     [](const Arguments& args) { return Owners(args.db); }},
    {"backup", "DEST", false, false,
     "Writes a consistent copy of the live store to the new file DEST (mode\n"
     "0600), while the host serves. DEST must not exist; its folder must be\n"
     "writable by the service account.\n",
     [](const Arguments& args) { return Backup(args.db, args.operands[0]); }},
    {"restore", "SRC", false, false,
     "Checks SRC (a backup), then replaces the live store's contents with it\n"
     "in one transaction: a running host sees either the old bookmarks or\n"
     "the new ones, never a mix. SRC must hold the store's own schema, of\n"
     "this version or of one the store upgrades (then upgraded on the way,\n"
     "SRC itself left as it is): any other table, index, view or trigger, or\n"
     "one defined otherwise, is refused with the first difference, and the\n"
     "live store is left as it was.\n",
     [](const Arguments& args) { return Restore(args.db, args.operands[0]); }},
    {"export", nullptr, true, false,
     "Prints the bookmarks of uid N as a JSON array, in the form \"get\"\n"
     "returns, oldest first.\n",
     [](const Arguments& args) { return Export(args.db, *args.uid); }},
    {"import", "FILE", true, true,
     "Adds the bookmarks of FILE (as export prints them; - for standard\n"
     "input) to uid N, in order. FILE is read as the caller, before the tool\n"
     "takes on the service account. A name N has already is reported and\n"
     "skipped; a limit stops the import (exit 1) with what was added so far.\n",
     [](const Arguments& args) {
       return Import(args.db, *args.uid, args.operands[0], args.input);
     }},
    {"adopt-journal", nullptr, false, false,
     "Makes the journal beside the store its own when the store refused it\n"
     "as another file's that holds committed transactions (its folder\n"
     "copied without it, its owner file lost): prints what check prints of\n"
     "it first, then its transactions are applied at the next open. Refused\n"
     "when the file with that journal would fail SQLite's integrity check.\n",
     [](const Arguments& args) { return AdoptJournal(args.db); }},
    {"set-aside-journal", nullptr, false, false,
     "Sets the journal beside the store aside as bookmark.db-wal.of-OWNER\n"
     "(never deleted) when the store refused it as another file's (a file\n"
     "put in place of the store by hand): prints what check prints of it\n"
     "first, then the file is served as it is.\n",
     [](const Arguments& args) { return SetJournalAside(args.db); }},
    {"purge", nullptr, true, false,
     "Removes every bookmark of uid N, as for an account that was deleted,\n"
     "and says how many.\n",
     [](const Arguments& args) { return Purge(args.db, *args.uid); }},
};

std::string Synopsis(const Command& command) {
  std::string text = std::string(kProgram) + " " + command.name + " [--db PATH]";
  if (command.needs_uid) text += " --uid N";
  if (command.operand != nullptr) text += std::string(" ") + command.operand;
  return text;
}

constexpr char kOptionsHelp[] =
    "options:\n"
    "  -d, --db PATH   the store\n"
    "  -u, --uid N     the owner, a uid from 0 to 4294967295\n"
    "  -h, --help      describes the command\n";

// The whole of the tool's help: the man page is made of it.
void PrintUsage(std::ostream& out) {
  out << "usage:\n";
  for (const Command& command : kCommands) out << "  " << Synopsis(command) << "\n";
  out << "  " << kProgram << " --version\n\n"
      << kOptionsHelp << "\nThe store: --db PATH, else $" << db::internal::kLocationVariable
      << ", else\n"
      << db::internal::kLocationVariable << " in the service's settings file, else\n"
      << db::internal::kDefaultLocation << ". The settings file is\n"
      << kDefaultEnvironmentFile << ", or $" << kEnvironmentFileVariable
      << ";\nit is read as the unit reads it, also for " << db::internal::kMaxCountVariable
      << "\nand " << db::internal::kMaxBytesVariable << ", and the environment wins over it.\n"
      << "Run as root or as the service account " << kServiceAccount
      << "; as root the tool takes\non the service account before it opens anything.\n"
      << "Exit status: 0 done, 1 refused or failed, 2 usage error.\n\ncommands:\n";
  for (const Command& command : kCommands) {
    out << "\n" << command.name << "\n";
    std::istringstream lines(command.help);
    for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  }
}

int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << " (see " << kProgram << " --help)\n";
  return kUsageError;
}

// As getopt_long reads them: "--db PATH", "--db=PATH", "-d PATH", "-dPATH", options and operands
// in any order, "--" ends the options.
bool Parse(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  static const option kOptions[] = {{"db", required_argument, nullptr, 'd'},
                                    {"uid", required_argument, nullptr, 'u'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  std::vector<std::string> words = args;
  std::vector<char*> argv{const_cast<char*>(kProgram)};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  opterr = 0;
  optind = 0;  // glibc: start over, as for a new argument vector
  bool has_db = false;
  for (int letter; (letter = getopt_long(argc, argv.data(), ":d:u:h", kOptions, nullptr)) != -1;) {
    const std::string given = argv[optind - 1];
    const std::string shown = given.substr(0, given.find('='));
    switch (letter) {
      case 'h':
        out->help = true;
        break;
      case 'd':
        if (has_db) {
          *error = "option --db given more than once";
          return false;
        }
        has_db = true;
        out->db = optarg;
        break;
      case 'u': {
        std::uint64_t uid = 0;
        if (out->uid) {
          *error = "option --uid given more than once";
          return false;
        }
        if (!db::internal::ParseWholeNumber(optarg, UINT32_MAX, &uid)) {
          *error = "--uid takes a uid from 0 to 4294967295, not \"" + std::string(optarg) + "\"";
          return false;
        }
        out->uid = static_cast<unsigned int>(uid);
        break;
      }
      case ':':
        *error = "option " + shown + " needs a value";
        return false;
      default:
        if (optopt != 0 && given.rfind("--", 0) == 0) {
          *error = "option " + shown + " takes no value";
        } else {
          *error = "unknown option " + (optopt != 0 ? std::string("-") + char(optopt) : shown);
        }
        return false;
    }
  }
  out->operands.assign(argv.begin() + optind, argv.begin() + argc);
  if (has_db && out->db.empty()) {
    *error = "--db takes a PATH";
    return false;
  }
  return true;
}

// What is wrong with `args` for `command`, or empty.
std::string Misuse(const Command& command, const Arguments& args) {
  const size_t operands = command.operand != nullptr ? 1 : 0;
  if (args.operands.size() != operands) {
    return command.operand != nullptr ? std::string("takes one ") + command.operand
                                      : "takes no operand " + args.operands[0];
  }
  if (command.needs_uid && !args.uid) return "needs --uid N";
  if (!command.needs_uid && args.uid) return "takes no --uid";
  return "";
}

int Main(const std::vector<std::string>& argv) {
  if (argv.empty()) return UsageError("no command");
  if (argv[0] == "--help" || argv[0] == "-h") {
    PrintUsage(std::cout);
    return 0;
  }
  if (argv[0] == "--version" || argv[0] == "-V") {
    std::cout << kProgram << " " << KOVALUMO_PROJECT_VERSION << "\n" << std::flush;
    return std::cout ? 0 : 1;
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
    std::cout << "usage: " << Synopsis(*command) << "\n\n" << command->help << "\n" << kOptionsHelp;
    return 0;
  }
  const std::string misuse = Misuse(*command, args);
  if (!misuse.empty()) return UsageError(std::string(command->name) + ": " + misuse);

  try {
    // As the caller, while the caller's rights hold: the settings file is root's, the file to
    // import may be one that only the caller may read.
    AdoptServiceSettings();
    if (args.db.empty()) args.db = db::internal::LocationFromEnvironment();
    if (command->reads_operand) args.input = ReadInput(args.operands[0]);
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << command->name << ": " << failure.what() << "\n";
    return 1;
  }
  if (!BecomeServiceAccount(&error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return 1;
  }
  try {
    return command->run(args);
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
