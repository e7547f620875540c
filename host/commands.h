// lumo-host's commands: a table of them, and what they share. Each command takes the arguments
// after its name and returns the exit status: kExitSuccess, kExitFailure, or kExitUsage.
#ifndef HOST_COMMANDS_H_
#define HOST_COMMANDS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmdline/command.h"
#include "cmdline/help_text.h"

namespace kovalumo::host {

using cmdline::Command;
using cmdline::DescribeOptions;
using cmdline::kExitFailure;
using cmdline::kExitSuccess;
using cmdline::kExitUsage;
using cmdline::OptionHelp;
using cmdline::Wrap;

// Each defined with its help text, in its own source.
extern const Command kTablesCommand;
extern const Command kCallCommand;
extern const Command kServeCommand;
extern const Command kCheckSessionsCommand;
extern const Command kSessionsCommand;

// Dispatches on args[0] (the command); prints the usage for none, "--help" or "help", the
// version for "--version" or "-V".
int RunHost(const std::vector<std::string>& args);

const cmdline::Program& HostProgram();

// A command of lumo-host: its options are `table`'s; it does act(settings) with what they hold,
// after the usage error or the help when the arguments ask for one.
template <typename Settings, typename Act>
Command HostCommand(const char* name, const char* summary,
                    const cmdline::OptionTable<Settings>& (*table)(), std::string (*about)(),
                    std::string (*details)(), Act act) {
  return {name,
          summary,
          [table]() -> const cmdline::Syntax& { return table().syntax(); },
          about,
          details,
          [table, act](const Command& self, const std::vector<std::string>& args) {
            return cmdline::ParseThenAct(HostProgram(), self, table(), args, Settings(), act);
          }};
}

// For the commands: a usage error, on standard error only (no log line: the system log is for
// what the host does, not for how it was called); returns kExitUsage.
int Usage(const Command& command, const std::string& error);
void WarnIfNotRoot();

// Writes the two tables of a module, one line per record:
//   method API VERSION METHOD
//   check API VERSION METHOD          (followed by " reserved R1 R2" when either is not 0)
// A null string field prints as "(null)", a null handler or check adds " (no handler)" or
// " (no check)".
class Module;
void PrintTables(const Module& module, std::FILE* out);

// The module beside the running program: ../lib/KOVA.Lumo.Bookmark.so from the directory of
// /proc/self/exe. Empty when the program's path cannot be read.
std::string DefaultModulePath();

// The module at `path`, or nullptr after logging why it cannot be loaded.
std::unique_ptr<Module> LoadOrLog(const std::string& path);

}  // namespace kovalumo::host

#endif  // HOST_COMMANDS_H_
