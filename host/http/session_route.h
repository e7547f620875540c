// Whose session a request holds, for a page that must show who is signed in and notice when the
// session under it changes (tabs share one cookie):
//
//   GET /webapi/session   200 {"success":true,"data":{"user":NAME}} for a session that a call
//                         would be made with (HostHttpServer::SessionOf, the one rule of
//                         both); 401 otherwise.
//
// The answer never holds the session id, only the user's name.
#ifndef HOST_SESSION_ROUTE_H_
#define HOST_SESSION_ROUTE_H_

#include <string>

#include "webapi/webapi.h"
#include "wire/request_head.h"

namespace kovalumo::host {

inline constexpr char kSessionPath[] = "/webapi/session";

// The success line that names `user`.
KOVA::APIResponse SessionAnswer(const std::string& user);

}  // namespace kovalumo::host

#endif  // HOST_SESSION_ROUTE_H_
