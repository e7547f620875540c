// A program made of commands ("PROGRAM COMMAND [ARGS]"), each an entry of its table, and the one
// form of their help and of their usage errors.
#ifndef CMDLINE_COMMAND_H_
#define CMDLINE_COMMAND_H_

#include <string>
#include <vector>

namespace kovalumo::cmdline {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* synopsis;   // the arguments, as the usage line shows them
  const char* summary;    // one line for the list of commands
  std::string (*help)();  // what follows the usage line in "PROGRAM NAME --help"
  // Takes the arguments after the command's name; returns the exit status.
  int (*run)(const Command& self, const std::vector<std::string>& args);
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
// What "PROGRAM NAME --help" prints: the usage line, a blank line, the command's help.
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

}  // namespace kovalumo::cmdline

#endif  // CMDLINE_COMMAND_H_
