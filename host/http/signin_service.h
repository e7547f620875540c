// The processes that check passwords: each takes one sign-in at a time from the channel (see
// signin_channel.h), checks it and answers the client on the connection that came with it.
//
//   200 {"success":true,"data":{"user":NAME}} and Set-Cookie with a new session (SessionCookie)
//   401 the same refusal, byte for byte, for every user name and password that does not get in
//       (unknown, wrong, refused by PAM's account stack, root, the service account), answered
//       no sooner than kRefusedSignInMilliseconds after the sign-in came
//   429 with Retry-After: the user name or the client's address is throttled (throttle.h)
//   503 PAM or the sessions' file cannot be used, or too many sessions are signed in
// Every sign-in, whatever its outcome, is one line to authpriv (SignInLine), and one access line
// unless the context turns them off.
#ifndef HOST_SIGNIN_SERVICE_H_
#define HOST_SIGNIN_SERVICE_H_

#include <string>
#include <string_view>

#include "auth/session_store.h"
#include "auth/signin_channel.h"
#include "auth/throttle.h"

namespace kovalumo::host {

inline constexpr char kSignInPath[] = "/webapi/login";

struct SignInContext {
  const SignInChannel* channel = nullptr;
  SessionStore* sessions = nullptr;
  Throttle* throttle = nullptr;
  SessionLifetimes lifetimes{kDefaultSessionIdleSeconds, kDefaultSessionLifetimeSeconds};
  std::string pam_service;
  bool access_log = true;
};

// Serves sign-ins on the calling thread until SIGTERM or SIGINT (which it handles, and unblocks,
// from now on) or until the channel fails. Returns true when it ended on a signal. Loads PAM
// (LoadPam) into the calling process first: only a process that serves sign-ins maps it.
bool ServeSignIns(const SignInContext& context);

// The authpriv line of one sign-in: "sign-in OUTCOME: user=NAME from=ADDRESS", OUTCOME one of
// "accepted", "refused", "throttled", "unavailable"; the name and the address escaped as in
// the access log ("-" for none). A filter matches refusals with
//   ^sign-in (refused|throttled): user=\S+ from=<HOST>$
std::string SignInLine(std::string_view outcome, std::string_view user, std::string_view client);

}  // namespace kovalumo::host

#endif  // HOST_SIGNIN_SERVICE_H_
