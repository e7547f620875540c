// Whose session a request holds, for a page that must show who is signed in and notice when the
// session under it changes (tabs share one cookie):
//
//   GET /webapi/session   200 {"success":true,"data":{"user":NAME}} for a session the sessions
//                         file maps to a user the user database knows; 401 otherwise.
//
// The answer never holds the session id, only the user's name.
#ifndef HOST_SESSION_ROUTE_H_
#define HOST_SESSION_ROUTE_H_

#include <string>

#include "http/session_board.h"
#include "webapi/webapi.h"
#include "wire/request_head.h"

namespace kovalumo::host {

inline constexpr char kSessionPath[] = "/webapi/session";

// The user of the session that `head` presents, or null with `why` (no id in it) set.
const std::string* SessionUser(const RequestHead& head, LiveSessions& sessions, std::string* why);

// The success line that names `user`.
KOVA::APIResponse SessionAnswer(const std::string& user);

}  // namespace kovalumo::host

#endif  // HOST_SESSION_ROUTE_H_
