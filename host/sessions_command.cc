// lumo-host sessions: the sessions that sign-ins made, as an operator looks after them: who is
// signed in, and an end to all of one user's sessions (a lost device, an account closed).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "session_store.h"
#include "text.h"

namespace kovalumo::host {
namespace {

std::string SessionsHelp() {
  return DescribeOptions({
             {"    --store FILE", std::string("the signed-in sessions' file that serve keeps "
                                              "(its --session-store; default: ") +
                                      kDefaultSessionStore + ")"},
         }) +
         "\n" +
         Wrap("",
              "list (the default) prints one line per live session, oldest sign-in first: the "
              "user, the seconds since the sign-in and since the last request, and the seconds "
              "left before it ends (by the lifetimes of the host that serves the file). A "
              "session's id is never shown: the file does not hold it.") +
         Wrap("",
              "end USER ends every session of USER at once, for every worker of the running "
              "host: the user's next request is refused (401) and the page asks them to sign "
              "in again. Sessions of the sessions file are not touched.") +
         "\n" + Wrap("", "Exit status: 0 done, 1 the file cannot be used, 2 usage error.");
}

int RunSessions(const Command&, const std::vector<std::string>& args) {
  SessionsOptions options;
  std::string error;
  if (!ParseSessionsOptions(args, &options, &error)) return Usage(kSessionsCommand, error);
  if (options.help) return Help(kSessionsCommand);
  // Looking makes nothing: a file that is not there is no host's.
  struct stat status {};
  if (lstat(options.store.c_str(), &status) != 0) {
    std::fprintf(stderr, "lumo-host sessions: %s: %s (is the host serving with this file?)\n",
                 options.store.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  std::unique_ptr<SessionStore> store = SessionStore::Open(options.store, &error);
  if (store == nullptr) {
    std::fprintf(stderr, "lumo-host sessions: %s\n", error.c_str());
    return kExitFailure;
  }
  if (!options.end_user.empty()) {
    const size_t ended = store->EndAllOf(options.end_user);
    std::printf("ended %zu session%s of %s\n", ended, ended == 1 ? "" : "s",
                options.end_user.c_str());
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  const SessionLifetimes lifetimes = store->Published().value_or(
      SessionLifetimes{kDefaultSessionIdleSeconds, kDefaultSessionLifetimeSeconds});
  const long long now = SessionStore::Now();
  std::printf("%-20s %12s %12s %12s\n", "user", "signed in", "last request", "ends in");
  for (const KeptSession& session : store->List(now, lifetimes)) {
    const long long ends =
        std::min(session.signed_in + lifetimes.lifetime, session.last_used + lifetimes.idle) - now;
    std::printf("%-20s %11llds %11llds %11llds\n", session.user.c_str(), now - session.signed_in,
                now - session.last_used, ends);
  }
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kSessionsCommand = {"sessions", "[--store FILE] [list | end USER]",
                                  "list the signed-in sessions, or end all of one user's",
                                  SessionsHelp, RunSessions};

}  // namespace kovalumo::host
