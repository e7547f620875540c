// The session id a request presents, taken from the raw X-Session-Id header or the raw cookie
// "id" exactly as sent: never percent-decoded, never cut at a NUL. A form that could mean two
// ids, or an id that no sessions file could hold, is refused rather than guessed at. Reasons
// never contain an id.
#ifndef HOST_SESSION_ID_H_
#define HOST_SESSION_ID_H_

#include <string>

#include "wire/request_head.h"

namespace kovalumo::host {

inline constexpr char kSessionHeader[] = "X-Session-Id";

struct PresentedSession {
  enum class Status { kNone, kPresented, kRefused };
  Status status = Status::kNone;
  std::string id;          // kPresented: the id
  std::string reason;      // kRefused: why
  bool by_cookie = false;  // kPresented: the id came in the cookie alone, without the header
};

// kNone: neither the header nor a cookie "id". kRefused: the header or the cookie "id" given
// more than once (over every Cookie header), both given with different ids, or an id that is
// empty or has a character outside the sessions file's alphabet. Else kPresented. A cookie
// value in double quotes stands for the text between them.
PresentedSession PresentedSessionId(const RequestHead& head);

}  // namespace kovalumo::host

#endif  // HOST_SESSION_ID_H_
