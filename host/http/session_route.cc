/*
 * Builds the success answer that names a user; an accepted sign-in replies with it too.
 */
#include "http/session_route.h"

#include <json/value.h>

namespace kovalumo::host {

KOVA::APIResponse SessionAnswer(const std::string& user) {
  Json::Value data(Json::objectValue);
  data["user"] = user;
  KOVA::APIResponse response;
  response.SetSuccess(data);
  return response;
}

}  // namespace kovalumo::host
