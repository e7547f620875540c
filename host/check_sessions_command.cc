// lumo-host check-sessions FILE: the sessions file judged as serve judges it on SIGHUP, so that
// a reload can refuse a bad file before the running host is signalled.
#include <cstdio>

#include "host/command_line.h"
#include "host/commands.h"
#include "wire/sessions.h"

namespace kovalumo::host {
namespace {

std::string CheckSessionsAbout() {
  return Wrap("",
              "Reads FILE with the checks serve makes when it loads or reloads its sessions file "
              "(owner, mode, size, every line) and prints \"FILE: N sessions\" when serve would "
              "take it. Changes nothing and signals nothing: the unit's reload runs it before it "
              "sends SIGHUP, so that a refused file fails the reload.");
}

std::string CheckSessionsDetails() {
  return Wrap("",
              "Exit status: 0 serve would take FILE, 1 it would refuse it (standard error says "
              "why), 2 usage error.");
}

int CheckSessions(const CheckSessionsOptions& options) {
  const std::string& path = options.file;
  std::string error;
  SessionTable table;
  if (!table.Load(path, &error)) {
    std::fprintf(stderr, "lumo-host check-sessions: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: %zu sessions\n", path.c_str(), table.size());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kCheckSessionsCommand =
    HostCommand("check-sessions", "check a sessions file as serve would load it",
                CheckSessionsOptionTable, CheckSessionsAbout, CheckSessionsDetails, CheckSessions);

}  // namespace kovalumo::host
