// lumo-host check-sessions FILE: the sessions file judged as serve judges it on SIGHUP, so that
// a reload can refuse a bad file before the running host is signalled.
#include <cstdio>

#include "commands.h"
#include "sessions.h"
#include "text.h"

namespace kovalumo::host {
namespace {

std::string CheckSessionsHelp() {
  return Wrap("",
              "Reads FILE with the checks serve makes when it loads or reloads its sessions file "
              "(owner, mode, size, every line) and prints \"FILE: N sessions\" when serve would "
              "take it. Changes nothing and signals nothing: the unit's reload runs it before it "
              "sends SIGHUP, so that a refused file fails the reload.") +
         "\n" +
         Wrap("",
              "Exit status: 0 serve would take FILE, 1 it would refuse it (standard error says "
              "why), 2 usage error.");
}

int RunCheckSessions(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    return Help(kCheckSessionsCommand);
  }
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    return Usage(kCheckSessionsCommand, "expected one sessions file");
  }
  const std::string& path = args[0];
  SessionTable table;
  std::string error;
  if (!table.Load(path, &error)) {
    std::fprintf(stderr, "lumo-host check-sessions: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: %zu sessions\n", path.c_str(), table.size());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kCheckSessionsCommand = {"check-sessions", "FILE",
                                       "check a sessions file as serve would load it",
                                       CheckSessionsHelp, RunCheckSessions};

}  // namespace kovalumo::host
