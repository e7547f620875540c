#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "command_line.h"
#include "host_log.h"
#include "host_version.h"
#include "module_loader.h"
#include "text.h"

namespace kovalumo::host {
namespace {

const Command* const kCommands[] = {&kTablesCommand, &kCallCommand, &kServeCommand,
                                    &kCheckSessionsCommand};

std::string HostUsage() {
  std::string text =
      "usage: lumo-host COMMAND [ARGS]\n"
      "       lumo-host --version\n"
      "\n" +
      Wrap("",
           "Loads API modules and serves their methods: the method's check first, then its "
           "handler only when the check lets the call through.") +
      "\ncommands:\n";
  size_t longest = 0;
  for (const Command* command : kCommands) longest = std::max(longest, strlen(command->name));
  for (const Command* command : kCommands) {
    std::string lead = std::string("  ") + command->name;
    lead.resize(longest + 4, ' ');
    text += Wrap(lead, command->summary);
  }
  return text +
         "\n\"lumo-host COMMAND --help\" tells a command's arguments.\n"
         "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

// Broken only between the synopsis's groups, never inside "[--api NAME]".
std::string UsageLine(const Command& command) {
  constexpr char kJoined = '\x01';
  std::string synopsis = command.synopsis;
  int depth = 0;
  for (char& c : synopsis) {
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (c == ' ' && depth > 0) c = kJoined;
  }
  std::string line = Wrap(std::string("usage: lumo-host ") + command.name + " ", synopsis);
  std::replace(line.begin(), line.end(), kJoined, ' ');
  return line;
}

int HostUsageError(const std::string& error) {
  std::fprintf(stderr, "lumo-host: %s\n(\"lumo-host --help\" tells the arguments)\n",
               error.c_str());
  return kExitUsage;
}

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

std::string DescribeOptions(const std::vector<OptionHelp>& options) {
  size_t widest = 0;
  for (const OptionHelp& row : options) widest = std::max(widest, std::strlen(row.option));
  std::string text;
  for (const OptionHelp& row : options) {
    std::string lead = std::string("  ") + row.option;
    lead.resize(widest + 4, ' ');
    text += Wrap(lead, row.meaning);
  }
  return text;
}

int Usage(const Command& command, const std::string& error) {
  std::fprintf(stderr, "lumo-host %s: %s\n%s(\"lumo-host %s --help\" tells the arguments)\n",
               command.name, error.c_str(), UsageLine(command).c_str(), command.name);
  return kExitUsage;
}

int Help(const Command& command) {
  std::fputs((UsageLine(command) + "\n" + command.help()).c_str(), stdout);
  return kExitSuccess;
}

void WarnIfNotRoot() {
  if (geteuid() != 0) {
    HostLog(LOG_WARNING, "running as uid %u, not as root: modules cannot switch users",
            static_cast<unsigned>(geteuid()));
  }
}

std::string DefaultModulePath() {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return std::string();
  return (self.parent_path().parent_path() / "lib" / kDefaultModuleFile).string();
}

std::unique_ptr<Module> LoadOrLog(const std::string& path) {
  std::string error;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  if (module == nullptr) HostLog(LOG_ERR, "%s", error.c_str());
  return module;
}

void PrintTables(const Module& module, std::FILE* out) {
  for (const APITableEntry& entry : module.Methods()) {
    std::fprintf(out, "method %s %d %s%s\n", OrNull(entry.api), entry.version, OrNull(entry.method),
                 entry.handler == nullptr ? " (no handler)" : "");
  }
  for (const APICheckTableEntry& entry : module.Checks()) {
    std::fprintf(out, "check %s %d %s", OrNull(entry.api), entry.version, OrNull(entry.method));
    if (entry.reserved1 != 0 || entry.reserved2 != 0) {
      std::fprintf(out, " reserved %d %d", entry.reserved1, entry.reserved2);
    }
    std::fprintf(out, "%s\n", entry.check == nullptr ? " (no check)" : "");
  }
}

int RunHost(const std::vector<std::string>& args) {
  if (args.empty()) return HostUsageError("no command");
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(HostUsage().c_str(), stdout);
    return kExitSuccess;
  }
  if (name == "--version" || name == "-V") {
    std::printf("lumo-host %s\n", kHostVersion);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  for (const Command* command : kCommands) {
    if (name == command->name) return command->run({args.begin() + 1, args.end()});
  }
  return HostUsageError("unknown command " + name);
}

}  // namespace kovalumo::host
