// Base of every method class, and the handler that serves one call with it.
//
// A method object serves one call: built by HandleAPI from the host's request and response (which
// the host owns and keeps alive for the call), run once, destroyed. While it lives the process
// runs as the logged-in user, or as root for a member of the administrators group.
#ifndef KOVALUMO_WEBAPI_LUMO_API_H_
#define KOVALUMO_WEBAPI_LUMO_API_H_

#include <cxxabi.h>
#include <json/value.h>

#include <cstdint>
#include <exception>
#include <string>

#include "common/error.h"
#include "common/log.h"
#include "common/sdk/credentials.h"
#include "webapi/webapi.h"

namespace kovalumo::webapi {

class LumoAPI {
 public:
  // Reads the caller's identity and takes on the logged-in user's credentials.
  // Throws Error 503 when they cannot be taken on.
  LumoAPI(KOVA::APIRequest* request, KOVA::APIResponse* response);
  virtual ~LumoAPI();
  LumoAPI(const LumoAPI&) = delete;
  LumoAPI& operator=(const LumoAPI&) = delete;

  // ParseParams, Execute, FormOutput, then the success response with result_, then PostActions
  // in a forked child. A step that throws ends the cycle: no success, no child.
  virtual void Run();

  virtual void ParseParams() {}
  virtual void Execute() {}
  virtual void FormOutput() {}
  // Runs in the forked child, under the identity in force when the success response was set.
  virtual void PostActions() {}

 protected:
  KOVA::APIRequest* request_;
  KOVA::APIResponse* response_;
  bool success_;
  uint32_t uid_;
  std::string session_id_;
  sdk::SDKCredentials credentials_;
  Json::Value result_;
};

// Serves one call with a method object of type T and always leaves the outcome in the response:
// the success data, or an Error's own code (117 for any other failure) with a null detail and one
// log line. Only a forced unwind, or a failure while reporting a failure, leaves it.
template <typename T>
void HandleAPI(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  try {
    T api(request, response);
    api.Run();
  } catch (const Error& e) {
    KOVALUMO_LOG_ERR("Error: %s", e.reason().c_str());
    response->SetError(e.code(), Json::Value());
  } catch (const std::exception& e) {
    KOVALUMO_LOG_ERR("Unknown error: %s", e.what());
    response->SetError(Error::kUnknown, Json::Value());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    KOVALUMO_LOG_ERR("Unknown error");
    response->SetError(Error::kUnknown, Json::Value());
  }
}

}  // namespace kovalumo::webapi

#endif  // KOVALUMO_WEBAPI_LUMO_API_H_
