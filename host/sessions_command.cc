// lumo-host sessions: the sessions that sign-ins made, as an operator looks after them: who is
// signed in, and an end to all of one user's sessions (a lost device, an account closed).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "auth/session_store.h"
#include "host/command_line.h"
#include "host/commands.h"

namespace kovalumo::host {
namespace {

std::string SessionsAbout() {
  return Wrap("",
              "Lists the sessions that sign-ins made, or ends all of one user's (\"end USER\"), "
              "in the file that the running host shares with all its workers.");
}

std::string SessionsDetails() {
  return Wrap("",
              "list (the default) prints one line per live session, oldest sign-in first: the "
              "user, the seconds since the sign-in and since the last request, and the seconds "
              "left before it ends (by the lifetimes of the host that serves the file). A "
              "session's id is never shown: the file does not hold it.") +
         "\n" +
         Wrap("",
              "end USER ends every session of USER at once, for every worker of the running "
              "host: the user's next request is refused (401) and the page asks them to sign "
              "in again. Sessions of the sessions file are not touched.") +
         "\n" + Wrap("", "Exit status: 0 done, 1 the file cannot be used, 2 usage error.");
}

int Sessions(const SessionsOptions& options) {
  // True when both sides agree, which are the two wrong uses: "end" without a user (true == true)
  // and another action with one (false == false).
  if ((options.action == "end") == options.user.empty()) {
    return Usage(kSessionsCommand, "\"end\" takes a USER, and only \"end\" does");
  }
  // Looking makes nothing: a file that is not there is no host's.
  struct stat status {};
  // lstat looks at the name itself, so a symbolic link whose target is gone passes here and is
  // left for Open to judge.
  if (lstat(options.store.c_str(), &status) != 0) {
    std::fprintf(stderr, "lumo-host sessions: %s: %s (is the host serving with this file?)\n",
                 options.store.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  std::string error;
  std::unique_ptr<SessionStore> store = SessionStore::Open(options.store, &error);
  if (store == nullptr) {
    std::fprintf(stderr, "lumo-host sessions: %s\n", error.c_str());
    return kExitFailure;
  }
  if (options.action == "end") {
    // A user with no session is no error: it prints "ended 0 sessions" and exits with 0.
    const size_t ended = store->EndAllOf(options.user);
    std::printf("ended %zu session%s of %s\n", ended, ended == 1 ? "" : "s", options.user.c_str());
    // By now the sessions are ended; a failure here says only that the line could not be written,
    // for example to a full disk.
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  // The host's own lifetimes if it has left them in the store, else the defaults, in which case
  // the last column is only as right as those are.
  const SessionLifetimes lifetimes = store->Published().value_or(
      SessionLifetimes{kDefaultSessionIdleSeconds, kDefaultSessionLifetimeSeconds});
  // Taken once, so that the choice of live sessions and every column are worked out for the same
  // moment.
  const long long now = SessionStore::Now();
  std::printf("%-20s %12s %12s %12s\n", "user", "signed in", "last request", "ends in");
  for (const KeptSession& session : store->List(now, lifetimes)) {
    // The earlier of the two limits counts. Signed in at 1000 with a lifetime of 3600, last used
    // at 4000 with an idle time of 900: min(4600, 4900) is 4600, so at 4100 the session has 500
    // seconds left.
    const long long ends =
        std::min(session.signed_in + lifetimes.lifetime, session.last_used + lifetimes.idle) - now;
    // Eleven places and the "s" make up the twelve of the headings above.
    std::printf("%-20s %11llds %11llds %11llds\n", session.user.c_str(), now - session.signed_in,
                now - session.last_used, ends);
  }
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kSessionsCommand =
    HostCommand("sessions", "list the signed-in sessions, or end all of one user's",
                SessionsOptionTable, SessionsAbout, SessionsDetails, Sessions);

}  // namespace kovalumo::host
