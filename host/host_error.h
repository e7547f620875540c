// Errors of the host's own, in the framework's wire form so that a client reads them like a
// module's: {"success":false,"error":{"code":N,"detail":"text"}}. Modules use codes from 100 up;
// the host's are below 100.
#ifndef HOST_HOST_ERROR_H_
#define HOST_HOST_ERROR_H_

#include <json/value.h>

#include <string>

#include "webapi/webapi.h"

namespace kovalumo::host {

enum HostErrorCode : int {
  kHostModuleFailure = 1,  // the module cannot be loaded, or its check or handler threw or left
                           // no response                                     (HTTP 500)
  kHostBadRequest = 2,     // not UTF-8, not a JSON object, malformed fields  (HTTP 400, 415)
  kHostUnknownMethod = 3,  // no module serves that API, version or method    (HTTP 404)
  kHostNoSession = 4,      // no session id, or one the host does not know    (HTTP 401)
  kHostTooLarge = 5,       // the request is larger than the host accepts     (HTTP 413)
  kHostHttpRefused = 6,    // refused by HTTP rules: path, method, timeout... (the HTTP status)
};

inline KOVA::APIResponse HostError(int code, const std::string& detail) {
  KOVA::APIResponse response;
  response.SetError(code, Json::Value(detail));
  return response;
}

}  // namespace kovalumo::host

#endif  // HOST_HOST_ERROR_H_
