// A program made of commands ("PROGRAM COMMAND [ARGS]"), each an entry of its table with its
// options' table, and the one form of their help and of their usage errors.
#ifndef CMDLINE_COMMAND_H_
#define CMDLINE_COMMAND_H_

#include <functional>
#include <string>
#include <vector>

#include "cmdline/options.h"

namespace kovalumo::cmdline {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  std::string name;
  std::string summary;  // one line for the list of commands
  // The command's options and operands, which its usage line and its help's rows show.
  std::function<const Syntax&()> syntax;
  // The help's text before the rows of options, and after them (empty: none).
  std::function<std::string()> about;
  std::function<std::string()> details;
  // Takes the command itself and the arguments after its name; returns the exit status.
  std::function<int(const Command& self, const std::vector<std::string>& args)> run;
};

struct Program {
  const char* name;
  const char* version;
  std::vector<const Command*> commands;
  std::string (*usage)();  // "PROGRAM --help"
};

// Dispatches on args[0] (the command); prints the program's usage for "--help", "-h" or "help",
// its version for "--version" or "-V".
int Run(const Program& program, const std::vector<std::string>& args);

// "usage: PROGRAM NAME SYNOPSIS", broken only between the synopsis's groups, never inside
// "[--api NAME]".
std::string UsageLine(const Program& program, const Command& command);
// What "PROGRAM NAME --help" prints: the usage line, a blank line, the command's about text, the
// rows of its options and operands, then its details.
std::string CommandHelp(const Program& program, const Command& command);
// The commands, one per row, with their summaries.
std::string DescribeCommands(const Program& program);

// Prints the command's help on standard output; returns kExitSuccess, or kExitFailure when it
// cannot be written.
int Help(const Program& program, const Command& command);
// A usage error in one line on standard error, of the command or, for none, of the program:
//   PROGRAM COMMAND: ERROR (see PROGRAM COMMAND --help)
// Returns kExitUsage.
int UsageError(const Program& program, const Command* command, const std::string& error);

// A command's run: `args` read against `table` into settings that start as `defaults`; then the
// usage error, or the help, or act(settings)'s exit status.
template <typename Settings, typename Act>
int ParseThenAct(const Program& program, const Command& command, const OptionTable<Settings>& table,
                 const std::vector<std::string>& args, Settings settings, Act act) {
  bool help = false;
  std::string error;
  if (!table.Parse(args, &settings, &help, &error)) return UsageError(program, &command, error);
  if (help) return Help(program, command);
  return act(settings);
}

}  // namespace kovalumo::cmdline

#endif  // CMDLINE_COMMAND_H_
