/*
 * Ties lumo-host's commands into one table and holds the helpers they share. RunHost runs the
 * arguments against that table, and Usage reports a command's error against the same one.
 * DefaultModulePath gives a path that LoadOrLog can load, and PrintTables lists the module that
 * results.
 */
#include "host/commands.h"

#include <unistd.h>

#include <filesystem>

#include "call/host_log.h"
#include "call/module_loader.h"
#include "host/command_line.h"
#include "host/host_version.h"

namespace kovalumo::host {
namespace {

// Declared ahead because kHost holds this function while its body reads kHost to list the
// commands; it must not be called before kHost is initialized.
std::string HostUsage();

const cmdline::Program kHost = {
    "lumo-host",
    kHostVersion,
    {&kTablesCommand, &kCallCommand, &kServeCommand, &kCheckSessionsCommand, &kSessionsCommand},
    HostUsage};

std::string HostUsage() {
  return "usage: lumo-host COMMAND [ARGS]\n"
         "       lumo-host --version\n"
         "\n" +
         Wrap("",
              "Loads API modules and serves their methods: the method's check first, then its "
              "handler only when the check lets the call through.") +
         "\ncommands:\n" + cmdline::DescribeCommands(kHost) +
         "\n\"lumo-host COMMAND --help\" tells a command's arguments.\n"
         "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

const cmdline::Program& HostProgram() { return kHost; }

int Usage(const Command& command, const std::string& error) {
  return cmdline::UsageError(kHost, &command, error);
}

void WarnIfNotRoot() {
  if (geteuid() != 0) {
    HostLog(LOG_WARNING, "running as uid %u, not as root: modules cannot switch users",
            static_cast<unsigned>(geteuid()));
  }
}

// Dropping two components of the program's path gives its prefix: /opt/x/bin/lumo-host leads to
// /opt/x/lib/ and the module's file name. Whether that file exists is not checked here.
std::string DefaultModulePath() {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return std::string();
  return (self.parent_path().parent_path() / "lib" / kDefaultModuleFile).string();
}

std::unique_ptr<Module> LoadOrLog(const std::string& path) {
  std::string error;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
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

int RunHost(const std::vector<std::string>& args) { return cmdline::Run(kHost, args); }

}  // namespace kovalumo::host
