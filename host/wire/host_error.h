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
  kHostModuleFailure = 1,
  kHostBadRequest = 2,
  kHostUnknownMethod = 3,
  kHostNoSession = 4,
  kHostTooLarge = 5,
  kHostHttpRefused = 6,
};

// What each code means and the HTTP statuses it comes with: the help texts print this table.
struct HostErrorInfo {
  int code;
  const char* statuses;
  const char* meaning;
};
inline constexpr HostErrorInfo kHostErrors[] = {
    {kHostModuleFailure, "500, 502, 504",
     "the module failed: it cannot be loaded, has a handler without a check, or its check or "
     "handler threw or left no response; from the front server, the host does not answer"},
    {kHostBadRequest, "400, 415",
     "a bad request: not UTF-8, not strict JSON, not a JSON object, fields missing or malformed, "
     "a body of another media type or charset, a malformed head or ambiguous framing"},
    {kHostUnknownMethod, "404", "no module serves that API, version or method"},
    {kHostNoSession, "401",
     "no session id, one neither in the sessions file nor signed in (or ended), or one that is "
     "ambiguous or has a character outside the alphabet; a sign-in whose user name or password "
     "does not get in"},
    {kHostTooLarge, "413, 414, 431",
     "too large: a body, a request line or a request head over its limit"},
    {kHostHttpRefused, "403, 404, 405, 408, 421, 429, 501, 503, 505",
     "refused by HTTP rules: a call, sign-in or sign-out by the cookie not from this host's own "
     "pages, no such path, a method the path does not take, a request that did not arrive in "
     "time, sign-ins throttled (429) or not possible now (503); from the front server also a "
     "path not served to the client, a Host name it does not serve, too many requests from one "
     "address, a transfer coding or HTTP version it does not take"},
};

// The table above as lines "  N  (HTTP S)  MEANING", each ending in a newline.
std::string DescribeHostErrors();

// The code of an answer with HTTP status `status` that no code was chosen for (a refusal of the
// HTTP library's own): the last code of the table whose statuses hold it, since the refusals by
// HTTP rules come last; kHostHttpRefused for a status the table does not hold.
int HostCodeForStatus(int status);

inline KOVA::APIResponse HostError(int code, const std::string& detail) {
  KOVA::APIResponse response;
  response.SetError(code, Json::Value(detail));
  return response;
}

}  // namespace kovalumo::host

#endif  // HOST_HOST_ERROR_H_
