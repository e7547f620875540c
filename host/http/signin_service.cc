/*
 * Takes sign-ins one at a time from a channel until a signal or a channel failure ends the loop.
 * Serve passes each to Decide, which asks the throttle first, then bars certain accounts or asks
 * PAM, and begins a session only for an accepted user. Answer then sends the reply, and the log
 * lines come last. Throttle and session store are reached through the context; the password stays
 * in the request, which the loop wipes before the next turn.
 */
#include "http/signin_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "auth/pam_check.h"
#include "call/host_log.h"
#include "call/user_lookup.h"
#include "http/access_line.h"
#include "http/http_reply.h"
#include "http/session_route.h"
#include "wire/host_error.h"
#include "wire/session_id.h"

namespace kovalumo::host {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stop_requested = 0;

void AskToStop(int) { stop_requested = 1; }

constexpr char kRefusedText[] = "the user name or the password is wrong";

struct Reply {
  int status = 0;
  KOVA::APIResponse body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Takes no reason as an argument, so one refusal cannot differ from another in status, text or
// headers.
Reply Refused() {
  Reply reply{401, HostError(kHostNoSession, kRefusedText), {}};
  reply.headers.emplace_back("WWW-Authenticate", kSessionChallenge);
  return reply;
}

// `why` reaches the client, so callers pass a fixed phrase and log the detail themselves.
Reply Unavailable(const std::string& why) {
  Reply reply{503, HostError(kHostHttpRefused, "sign-in is not available now: " + why), {}};
  reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

// The whole reply within kRequestSeconds: a client that does not read gets no more time.
void Answer(int connection, const Reply& reply) {
  HttpReply wire;
  wire.status = reply.status;
  wire.content_type = "application/json";
  wire.SetHeader("Cache-Control", "no-store");
  wire.SetHeader("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : reply.headers) wire.SetHeader(name, value);
  wire.body = reply.body.Encode() + "\n";
  const std::string text = WireReply(wire, false);
  const auto deadline = Clock::now() + std::chrono::seconds(kRequestSeconds);
  size_t sent = 0;
  while (sent < text.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{connection, POLLOUT, 0};
    // poll gets only what is left until the deadline, so a client that reads a little at a time
    // gains nothing; less than a whole millisecond left counts as none.
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) == 0) break;
    // Without MSG_NOSIGNAL, a client that has gone would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t now = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (now < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (now <= 0) break;
    sent += static_cast<size_t>(now);
  }
  // Acts on the connection itself, so the client sees the reply end even if another process holds
  // a copy of the descriptor.
  shutdown(connection, SHUT_WR);
}

// root and the service account never sign in, whatever PAM would say: the one may do anything,
// the other owns every user's bookmarks.
bool MayNeverSignIn(const std::string& user) {
  if (user == "root" || user == KOVALUMO_SERVICE_ACCOUNT) return true;
  const UserLookup found = LookUpUser(user);
  // A name that is not found still goes to PAM; Decide looks it up again before making a session.
  if (found.status != UserLookup::Status::kFound) return false;
  const UserLookup service = LookUpUser(KOVALUMO_SERVICE_ACCOUNT);
  // Comparing uids also catches a second name for the same account, such as an alias with uid 0.
  return found.uid == 0 ||
         (service.status == UserLookup::Status::kFound && found.uid == service.uid);
}

// What the sign-in comes to, and the outcome its authpriv line names.
std::pair<Reply, const char*> Decide(const SignInContext& context, SignInRequest& request) {
  const std::string user = request.user;
  const std::string client = request.client;
  // Read once: a failure is recorded at the time the sign-in was weighed, however long PAM took.
  const long long now = Throttle::Now();
  const int wait = context.throttle->RetryAfterSeconds(user, client, now);
  // A throttled sign-in ends here, with PAM not asked and no further failure recorded.
  if (wait > 0) {
    Reply reply{429, HostError(kHostHttpRefused, "too many failed sign-ins; try again later"), {}};
    reply.headers.emplace_back("Retry-After", std::to_string(wait));
    return {std::move(reply), "throttled"};
  }
  PamVerdict verdict;
  if (MayNeverSignIn(user)) {
    // Made a verdict rather than an early return, so that it is counted, answered and delayed like
    // a wrong password.
    verdict.outcome = PamVerdict::Outcome::kRefused;
    verdict.detail = "this account never signs in here";
  } else {
    verdict = CheckPassword(context.pam_service, user, request.password, client);
  }
  // A compiler may drop a plain memset of memory that is not read again.
  explicit_bzero(request.password, sizeof(request.password));
  if (verdict.outcome == PamVerdict::Outcome::kAccepted &&
      LookUpUser(user).status != UserLookup::Status::kFound) {
    HostLog(LOG_ERR, "PAM accepts user %s, whom the user database does not know",
            LogField(user).c_str());
    verdict.outcome = PamVerdict::Outcome::kRefused;
  }
  switch (verdict.outcome) {
    case PamVerdict::Outcome::kAccepted: {
      context.throttle->Succeeded(user);
      std::string error;
      const std::optional<std::string> id =
          context.sessions->Begin(user, SessionStore::Now(), context.lifetimes, &error);
      if (!id) {
        HostLog(LOG_ERR, "cannot make a session for user %s: %s", LogField(user).c_str(),
                error.c_str());
        return {Unavailable("no session can be made"), "unavailable"};
      }
      Reply reply{200, SessionAnswer(user), {}};
      reply.headers.emplace_back("Set-Cookie", SessionCookie(*id, request.https != 0));
      return {std::move(reply), "accepted"};
    }
    case PamVerdict::Outcome::kRefused:
      context.throttle->Failed(user, client, now);
      return {Refused(), "refused"};
    // Records no failure: an outage of PAM must not throttle users who typed the right password.
    case PamVerdict::Outcome::kUnavailable:
      break;
  }
  HostLog(LOG_ERR, "PAM cannot check user %s: %s", LogField(user).c_str(), verdict.detail.c_str());
  return {Unavailable("the password cannot be checked"), "unavailable"};
}

void Serve(const SignInContext& context, SignInRequest& request, int connection) {
  auto [reply, outcome] = Decide(context, request);
  if (reply.status == 401) {
    // The wait runs from the sign-in's arrival, so time spent in the channel and in PAM counts
    // towards it, and a quick refusal looks like a slow one. began_micros must come from the
    // steady clock, which processes on one Linux machine share.
    const auto came = Clock::time_point(std::chrono::microseconds(request.began_micros));
    std::this_thread::sleep_until(came + std::chrono::milliseconds(kRefusedSignInMilliseconds));
  }
  Answer(connection, reply);
  AuthLog(reply.status == 200 ? LOG_NOTICE : LOG_WARNING,
          SignInLine(outcome, request.user, request.client));
  if (context.access_log) {
    const std::string body = reply.body.Encode();
    AccessFields fields;
    fields.micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count() -
        request.began_micros;
    fields.pid = getpid();
    fields.user = request.user;
    fields.code = ResponseCode(body);
    fields.status = reply.status;
    // The one more is the newline that Answer adds.
    fields.bytes = body.size() + 1;
    fields.http_method = "POST";
    fields.path = request.path;
    AccessLog(AccessLine(fields));
  }
}

}  // namespace

std::string SignInLine(std::string_view outcome, std::string_view user, std::string_view client) {
  return "sign-in " + std::string(outcome) + ": user=" + LogField(user) +
         " from=" + LogField(client);
}

bool ServeSignIns(const SignInContext& context) {
  prctl(PR_SET_NAME, kSignInProcessName);
  // Loaded here, in these processes alone, and at their start rather than at the first
  // sign-in's expense. Without it every sign-in is unavailable, and says why.
  std::string error;
  if (!LoadPam(&error)) HostLog(LOG_ERR, "sign-ins cannot check passwords: %s", error.c_str());
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal must end the wait for the next sign-in.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // A blocked mask is inherited from the parent and would keep the handler from running.
  // Unblocking comes after sigaction, so a signal already pending meets the handler, not the
  // default action.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  while (stop_requested == 0) {
    SignInRequest request{};
    int connection = -1;
    const SignInChannel::Taken taken = context.channel->Take(&request, &connection);
    if (taken == SignInChannel::Taken::kFailed) {
      HostLog(LOG_ERR, "the sign-in channel cannot be read: %m");
      return false;
    }
    if (taken == SignInChannel::Taken::kTaken) {
      Serve(context, request, connection);
      close(connection);
    }
    // The throttled path returns before Decide clears the password, so clearing it is left to this
    // call.
    request.Wipe();
  }
  return true;
}

}  // namespace kovalumo::host
