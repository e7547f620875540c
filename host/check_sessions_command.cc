// lumo-host check-sessions FILE: the sessions file judged as serve judges it on SIGHUP, so that
// a reload can refuse a bad file before the running host is signalled.
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "sessions.h"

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

// Usage errors return before FILE is opened, so status 2 says nothing about the file, while status
// 1 covers both a refused file and output that could not be written.
int RunCheckSessions(const Command&, const std::vector<std::string>& args) {
  cmdline::ParsedOptions parsed;
  std::string error;
  if (!cmdline::ParseOptions(args, {}, &parsed, &error)) {
    return Usage(kCheckSessionsCommand, error);
  }
  // Tested before the operands are counted, so that --help works without a FILE.
  if (parsed.help) return Help(kCheckSessionsCommand);
  if (parsed.operands.size() != 1 || parsed.operands[0].empty()) {
    return Usage(kCheckSessionsCommand, "expected one sessions file");
  }
  const std::string& path = parsed.operands[0];
  // A table local to this run: only Load's verdict and the count are used, and the sessions are
  // dropped on return.
  SessionTable table;
  if (!table.Load(path, &error)) {
    std::fprintf(stderr, "lumo-host check-sessions: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%s: %zu sessions\n", path.c_str(), table.size());
  // printf may only have filled the buffer, so the flush is what shows a failed write, such as a
  // full disk. Without it the command could return 0 with its line lost.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kCheckSessionsCommand = {"check-sessions", "FILE",
                                       "check a sessions file as serve would load it",
                                       CheckSessionsHelp, RunCheckSessions};

}  // namespace kovalumo::host
