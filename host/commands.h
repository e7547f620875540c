// lumo-host's commands: a table of them, and what they share. Each command takes the arguments
// after its name and returns the exit status: kExitSuccess, kExitFailure, or kExitUsage.
#ifndef HOST_COMMANDS_H_
#define HOST_COMMANDS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "help_text.h"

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

// For the commands: a usage error, on standard error only (no log line: the system log is for
// what the host does, not for how it was called); returns kExitUsage.
int Usage(const Command& command, const std::string& error);
// For the commands: prints the command's help on standard output; returns kExitSuccess.
int Help(const Command& command);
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
