// kovalumo-store: the bookmark store's own tool. Exit status 0 when the command did what it says,
// 1 when the store refused or failed, 2 for a usage error; errors in one line on standard error.
#include <syslog.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/command.h"
#include "cmdline/help_text.h"
#include "cmdline/options.h"
#include "files/store_location.h"
#include "journal_commands.h"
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

// What one run of the tool was given. The option table fills in the members that the command's
// entry declares, RunAs completes db and input, and the rest keep these defaults.
struct Arguments {
  // Empty when --db was not given; RunAs then puts the configured location here before the command
  // acts.
  std::string db;
  // Uid() declares the option as required, so the actions of those commands dereference this
  // without a test. An action whose entry lacks Uid() must not do the same.
  std::optional<unsigned int> uid;
  std::string operand;
  std::string input;  // import: the file's text, read as the caller
  bool over_limits = false;
};

// Takes digits only, so "+5" is refused and "007" is 7. The bound makes the cast below lossless:
// for "4294967295" the last step compares 429496729 with (4294967295 - 5) / 10, which is equal,
// and passes; a final 6 lowers that quotient to 429496728 and is refused. On failure out.uid stays
// as it was and the message goes to *error.
bool StoreUid(const std::string& value, Arguments& out, std::string* error) {
  std::uint64_t number = 0;
  if (!db::internal::ParseWholeNumber(value, UINT32_MAX, &number)) {
    *error = "--uid takes a uid from 0 to 4294967295, not \"" + value + "\"";
    return false;
  }
  out.uid = static_cast<unsigned int>(number);
  return true;
}

// What a command does with its arguments once the tool runs as the service account.
using Act = int (*)(const Arguments& args);

// One entry of the tool's table, written in the words of the table:
//   Entry("export", SUMMARY, TEXT).Uid().Acts(...)
// Every command takes --db; the other options and the operand only where named.
class Entry {
 public:
  // Keeps the three pointers and copies no text, so the strings must live as long as the commands
  // made from them; the table passes string literals.
  Entry(const char* name, const char* summary, const char* text)
      : name_(name), summary_(summary), text_(text) {
    options_.Option("--db", 'd', "PATH", "the store", cmdline::Into(&Arguments::db));
  }
  // The owner's uid, which the command needs.
  Entry& Uid() {
    options_.Option("--uid", 'u', "N", "the owner, a uid from 0 to 4294967295", StoreUid)
        .Required();
    return *this;
  }
  // The command's one operand, as the synopsis names it.
  Entry& Operand(const char* name) {
    options_.Operand(name, "", cmdline::Into(&Arguments::operand));
    return *this;
  }
  // A flag of the command's own, which sets `member`.
  Entry& Flag(const char* name, const char* help, bool Arguments::*member) {
    options_.Option(name, 0, "", help, cmdline::Sets(member, true));
    return *this;
  }
  // The operand is a file that the caller may read and the service account perhaps not: it is
  // read before the tool takes on the account.
  Entry& ReadAsCaller() {
    // Only noted here; RunAs does the reading, into Arguments::input, before it changes the
    // account.
    read_as_caller_ = true;
    return *this;
  }
  // Ends the chain. Act is a plain function pointer, so a lambda passed here must capture nothing
  // and find all it needs in its Arguments.
  cmdline::Command Acts(Act act) const;

 private:
  const char* name_;
  const char* summary_;
  const char* text_;
  cmdline::OptionTable<Arguments> options_;
  bool read_as_caller_ = false;
};

// Declared ahead of its body because the closure made in Acts calls it.
int RunAs(const cmdline::Command& self, Arguments& args, bool read_as_caller, Act act);

// The table is built at the first call and lives until the process ends. kStore keeps pointers to
// its elements, so the vector must never grow or be reordered afterwards; it is const for that
// reason as much as any. A new command is one more entry in the list, and appears in the help
// through kStore.
const std::vector<cmdline::Command>& Commands() {
  static const std::vector<cmdline::Command> commands = {
      Entry("check", "check the store's files, schema and usage",
            "Checks what the service would meet: the modes and owners of the folder and of every "
            "file of the store's against what the service needs, whether the unit's sandbox "
            "lets it write the folder (asked of systemd; $KOVALUMO_UNIT names another unit), "
            "the limits' settings, the journal, then the contents as restore judges a source: "
            "SQLite's integrity check, the schema, definition for definition, and the rows by "
            "the store's own rules. A store of an earlier schema version is healthy, and "
            "upgraded when the service first opens it; owners over the limits are named. Exits "
            "0 only when all hold; then it also lifts the mark the store sets on a file it "
            "found damaged. It writes nothing else: a copy (--db COPY) is left as it is.")
          .Acts([](const Arguments& args) { return Check(args.db); }),
      Entry("owners", "print each owner's count and bytes of bookmarks",
            "Prints one line per owner: uid, number of bookmarks, bytes of names, keywords and "
            "criteria.")
          .Acts([](const Arguments& args) { return Owners(args.db); }),
      Entry("backup", "copy the live store to a new file",
            "Writes a consistent copy of the live store to the new file DEST (mode 0600), while "
            "the host serves. DEST must not exist; its folder must be writable by the service "
            "account.")
          .Operand("DEST")
          .Acts([](const Arguments& args) { return Backup(args.db, args.operand); }),
      Entry("restore", "replace the live store's contents with a backup's",
            "Checks SRC (a backup, a regular file, read in place and never written), then "
            "replaces the live store's bookmarks with its rows in one transaction: a running "
            "host sees either the old bookmarks or the new ones, never a mix. SRC must hold "
            "only what the store itself could have written: its own schema, of this version or "
            "of one the store upgrades (any other table, index, view or trigger, or one defined "
            "otherwise, is refused with the first difference), its identity row, a sequence no "
            "lower than its highest id and no higher than 2^53, criteria the store reads back, "
            "and usage that matches the rows. Owners over the limits are named and refused; "
            "--over-limits restores them as they are. The live store keeps its schema and "
            "identity; when refused, it is left as it was.")
          .Operand("SRC")
          .Flag("--over-limits", "restore owners over the limits as they are",
                &Arguments::over_limits)
          .Acts([](const Arguments& args) {
            return Restore(args.db, args.operand, args.over_limits);
          }),
      Entry("export", "print an owner's bookmarks as JSON",
            "Prints the bookmarks of uid N as a JSON array, in the form \"get\" returns, oldest "
            "first.")
          .Uid()
          .Acts([](const Arguments& args) { return Export(args.db, *args.uid); }),
      Entry("import", "add the bookmarks of a file to an owner",
            "Adds the bookmarks of FILE (as export prints them; - for standard input) to uid N, "
            "in order. FILE is read as the caller, before the tool takes on the service "
            "account. A name N has already is reported and skipped; a limit stops the import "
            "(exit 1) with what was added so far, as does a failure of the store (a full disk).")
          .Uid()
          .Operand("FILE")
          .ReadAsCaller()
          .Acts([](const Arguments& args) {
            // args.input already holds the file's text, read under the caller's rights; the
            // operand goes along as the name the caller gave.
            return Import(args.db, *args.uid, args.operand, args.input);
          }),
      Entry("adopt-journal", "make a journal that the store refused its own",
            "Makes the journal beside the store its own when the store refused it as another "
            "file's that holds committed transactions (its folder copied without it, its owner "
            "file lost): prints what check prints of it first, then its transactions are "
            "applied at the next open. What check prints is read in place, nothing copied. "
            "Refused when the file with that journal would not pass the check restore makes of "
            "its source (its own schema, its rows by the store's rules).")
          .Acts([](const Arguments& args) { return AdoptJournal(args.db); }),
      Entry("set-aside-journal", "set a journal that the store refused aside",
            "Sets the journal beside the store aside as bookmark.db-wal.of-OWNER (never "
            "deleted) when the store refused it as another file's (a file put in place of the "
            "store by hand): prints what check prints of it first, then the file is served as "
            "it is. Refused when the file alone fails that check.")
          .Acts([](const Arguments& args) { return SetJournalAside(args.db); }),
      Entry("purge", "remove every bookmark of an owner",
            "Removes every bookmark of uid N, as for an account that was deleted, and says how "
            "many.")
          .Uid()
          .Acts([](const Arguments& args) { return Purge(args.db, *args.uid); }),
  };
  return commands;
}

// Declared first because kStore names this function while its body reads kStore in turn.
std::string StoreUsage();

// Initialised before main runs. Calling Commands() rather than using a global vector means that
// the table is built on demand at this point, whatever the order of the other globals. The
// closures in the table refer back to kStore, but only when a command is run, and by then it is
// complete.
const cmdline::Program kStore = {kProgram, KOVALUMO_PROJECT_VERSION,
                                 [] {
                                   std::vector<const cmdline::Command*> commands;
                                   // Must be a reference: with a copy in the loop variable, the
                                   // pushed address would dangle after each turn.
                                   for (const cmdline::Command& command : Commands()) {
                                     commands.push_back(&command);
                                   }
                                   return commands;
                                 }(),
                                 StoreUsage};

// The tool's help; the man page is made of it and of each command's.
std::string StoreUsage() {
  // The names of variables, files and the account come from constants, so the text follows when
  // one of them changes. The exit statuses in the last line are written by hand and have to be
  // kept in step with what RunAs and the commands return.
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

// Turns the entry into a Command whose closures outlive it: in Commands() the Entry is a
// temporary, gone at the end of its expression. Nothing below may therefore capture this; each
// closure holds its own copy of a value or a share of the option table.
cmdline::Command Entry::Acts(Act act) const {
  const bool read_as_caller = read_as_caller_;
  // The closure that shows the syntax and the one that parses use the same table, and copies of
  // the Command, such as those made when the list fills the vector, go on sharing it. The
  // reference that syntax() hands out stays good as long as one of them lives.
  const auto options = std::make_shared<const cmdline::OptionTable<Arguments>>(options_);
  return {name_,
          summary_,
          [options]() -> const cmdline::Syntax& { return options->syntax(); },
          [text = text_] { return Wrap("", text); },
          nullptr,
          [options, read_as_caller, act](const cmdline::Command& self,
                                         const std::vector<std::string>& args) {
            // Each run starts from fresh Arguments, so nothing carries over from an earlier one.
            // The inner lambda captures by reference, locals of this call included, and must not
            // be kept beyond it.
            return cmdline::ParseThenAct(
                kStore, self, *options, args, Arguments(),
                [&](Arguments& parsed) { return RunAs(self, parsed, read_as_caller, act); });
          }};
}

// Runs one command in three stages: settings and input as the caller, the change of account, then
// the act. A std::exception from the first or last stage becomes one line on standard error and
// kExitFailure, so an act may simply throw to refuse.
int RunAs(const cmdline::Command& self, Arguments& args, bool read_as_caller, Act act) {
  std::string error;
  try {
    // As the caller, while the caller's rights hold: the settings file is root's, the file to
    // import may be one that only the caller may read.
    AdoptServiceSettings();
    // Has to follow AdoptServiceSettings, since the settings file may name the store. A path given
    // with --db wins over both the file and the environment.
    if (args.db.empty()) args.db = db::internal::LocationFromEnvironment();
    if (read_as_caller) args.input = ReadInput(args.operand);
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << self.name << ": " << failure.what() << "\n";
    return kExitFailure;
  }
  // No act runs unless this succeeds. Carrying on as root could create store files that root owns,
  // while the location checks want them owned by the effective user.
  if (!BecomeServiceAccount(&error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return kExitFailure;
  }
  try {
    // The act's own status is passed on unchanged, so a command can fail without throwing:
    // adopt-journal returns 1 when there is no journal to adopt.
    return act(args);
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
  // Drops the program's own name, so the first element is the command or a general option such as
  // --version. The result becomes the exit status.
  return kovalumo::cmdline::Run(kovalumo::store_tool::kStore,
                                std::vector<std::string>(argv + 1, argv + argc));
}
