// One call as the host makes it: the request built from the caller's identity and the
// parameters, the method's check, then its handler only when the check let the call through.
#ifndef HOST_CALL_H_
#define HOST_CALL_H_

#include <json/value.h>

#include <string>

#include "webapi/webapi.h"

namespace kovalumo::host {

struct Caller {
  unsigned int uid = 0;
  std::string session_id;  // a secret: passed to the module, never logged
  std::string user_name;
};

struct CallOutcome {
  KOVA::APIResponse response;
  // True when the response is the host's kHostModuleFailure: the check or handler threw, or left
  // no outcome (a check that refused without an error, a handler that set nothing).
  bool module_failed = false;
};

// Runs `check`, then `handler` if the check returned true. Always returns a response that is a
// success or an error: whatever leaves the check or the handler (an exception of any type but a
// forced unwind) becomes the host's own error, logged with `what` naming the method. Children
// that the module forks are not waited for here. `params` becomes the request's parameters
// (moved, so that a large request is not copied). `on_success`, when given, is told of each
// success the handler sets, as it sets it (see APIResponse::OnSuccess), and of no other. The
// system libraries look each user and group up once during the call (kova/user_db_scope.h).
CallOutcome PerformCall(KOVA::APICheck check, KOVA::APIHandler handler, const Caller& caller,
                        Json::Value params, const std::string& what,
                        KOVA::APIResponse::SuccessListener on_success = {});

}  // namespace kovalumo::host

#endif  // HOST_CALL_H_
