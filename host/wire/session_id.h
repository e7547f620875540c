// The session id a request presents, taken from the raw X-Session-Id header or the raw cookie
// "id" exactly as sent: never percent-decoded, never cut at a NUL. A form that could mean two
// ids, or an id that no sessions file could hold, is refused rather than guessed at. Reasons
// never contain an id.
#ifndef HOST_SESSION_ID_H_
#define HOST_SESSION_ID_H_

#include <string>
#include <string_view>

#include "wire/request_head.h"

namespace kovalumo::host {

inline constexpr char kSessionHeader[] = "X-Session-Id";
// How a client is to present its session, on every 401.
inline constexpr char kSessionChallenge[] =
    "Session realm=\"lumo-host\", header=\"X-Session-Id\", cookie=\"id\"";
// The cookie that carries a session: "id" over plain http, "__Host-id" over https (through the
// front), a name that a browser takes only from a secure origin, for the whole host, with
// Path=/. Over https the cookie "id" is never read: a page of another port could have set it.
inline constexpr char kSessionCookie[] = "id";
inline constexpr char kSecureSessionCookie[] = "__Host-id";
const char* SessionCookieName(bool https);

// The Set-Cookie value that gives the browser the session `id`: HttpOnly (no script reads
// it), SameSite=Strict (no other site's request carries it), Path=/, and over https Secure.
std::string SessionCookie(std::string_view id, bool https);
// The Set-Cookie value that makes the browser drop the session's cookie.
std::string EndedSessionCookie(bool https);

struct PresentedSession {
  enum class Status { kNone, kPresented, kRefused };
  Status status = Status::kNone;
  std::string id;          // kPresented: the id
  std::string reason;      // kRefused: why
  bool by_cookie = false;  // kPresented: the id came in the cookie alone, without the header
};

// kNone: neither the header nor the session's cookie (SessionCookieName(https)). kRefused: the
// header or the cookie given more than once (over every Cookie header), both given with
// different ids, or an id that is empty or has a character outside the sessions file's
// alphabet. Else kPresented. A cookie value in double quotes stands for the text between them.
PresentedSession PresentedSessionId(const RequestHead& head, bool https = false);

}  // namespace kovalumo::host

#endif  // HOST_SESSION_ID_H_
