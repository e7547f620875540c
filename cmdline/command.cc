/*
 * Turns a program's table of commands into dispatch, help and usage errors. Run matches the first
 * argument and passes the rest to that command's own run, which can come back through Help or
 * UsageError. Help text goes to standard output and errors to standard error, and both end in an
 * exit status.
 */
#include "cmdline/command.h"

#include <algorithm>
#include <cstdio>

#include "cmdline/help_text.h"

namespace kovalumo::cmdline {
namespace {

int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Standard output may be buffered, so a failed write may show only at this flush.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

std::string UsageLine(const Program& program, const Command& command) {
  constexpr char kJoined = '\x01';
  std::string synopsis = Synopsis(command.syntax());
  int depth = 0;
  for (char& c : synopsis) {
    // Wrap breaks only at spaces, so those inside brackets are hidden from it as \x01 and put back
    // afterwards. Depth counts nesting: in "[a [b] c] d" only the space before d remains a break
    // point.
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (c == ' ' && depth > 0) c = kJoined;
  }
  std::string line =
      Wrap(std::string("usage: ") + program.name + " " + command.name + " ", synopsis);
  std::replace(line.begin(), line.end(), kJoined, ' ');
  return line;
}

std::string CommandHelp(const Program& program, const Command& command) {
  std::string text = UsageLine(program, command) + "\n" + command.about() + "\n" +
                     DescribeOptions(HelpRows(command.syntax()));
  // Calling an empty std::function throws, so details may be left unset; about and syntax are
  // called untested and must be set.
  const std::string details = command.details ? command.details() : std::string();
  return details.empty() ? text : text + "\n" + details;
}

std::string DescribeCommands(const Program& program) {
  std::vector<OptionHelp> rows;
  for (const Command* command : program.commands) rows.push_back({command->name, command->summary});
  return DescribeOptions(rows);
}

int Help(const Program& program, const Command& command) {
  return Print(CommandHelp(program, command));
}

int UsageError(const Program& program, const Command* command, const std::string& error) {
  std::string invoked = program.name;
  if (command != nullptr) invoked += " " + command->name;
  std::fprintf(stderr, "%s: %s (see %s --help)\n", invoked.c_str(), error.c_str(), invoked.c_str());
  return kExitUsage;
}

int Run(const Program& program, const std::vector<std::string>& args) {
  if (args.empty()) return UsageError(program, nullptr, "no command");
  const std::string& name = args[0];
  // Tested before the table, so a command named "help" there would never be reached.
  if (name == "--help" || name == "-h" || name == "help") return Print(program.usage());
  if (name == "--version" || name == "-V") {
    return Print(std::string(program.name) + " " + program.version + "\n");
  }
  for (const Command* command : program.commands) {
    if (name == command->name) return command->run(*command, {args.begin() + 1, args.end()});
  }
  return UsageError(program, nullptr, "unknown command " + name);
}

}  // namespace kovalumo::cmdline
