#include "http/session_route.h"

#include <json/value.h>

#include "call/user_lookup.h"
#include "wire/session_id.h"

namespace kovalumo::host {

const std::string* SessionUser(const RequestHead& head, LiveSessions& sessions, std::string* why) {
  const PresentedSession presented = PresentedSessionId(head);
  if (presented.status != PresentedSession::Status::kPresented) {
    *why = presented.status == PresentedSession::Status::kNone ? "no session" : presented.reason;
    return nullptr;
  }
  const std::string* user = sessions.Current().Find(presented.id);
  if (user == nullptr) {
    *why = "unknown session";
    return nullptr;
  }
  // A name the user database does not know could not make a call either.
  if (LookUpUser(*user).status != UserLookup::Status::kFound) {
    *why = "the session's user cannot be found";
    return nullptr;
  }
  return user;
}

KOVA::APIResponse SessionAnswer(const std::string& user) {
  Json::Value data(Json::objectValue);
  data["user"] = user;
  KOVA::APIResponse response;
  response.SetSuccess(data);
  return response;
}

}  // namespace kovalumo::host
