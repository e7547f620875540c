// The text of one access log line. Client-supplied names are written with their bytes outside
// printable ASCII (and '"', '\') escaped as \xHH and cut at kMaxAccessField bytes, so that a line
// is always one line and no client can write another in the log.
#ifndef HOST_ACCESS_LINE_H_
#define HOST_ACCESS_LINE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "limits/host_limits.h"

namespace kovalumo::host {

struct AccessFields {
  long long micros = 0;
  pid_t pid = 0;
  std::string_view user;  // empty: no session's user
  std::string_view api;   // empty: no call was decoded
  std::string_view version;
  std::string_view method;
  int code = 0;      // the response's code, 0 for a success
  int status = 0;    // the HTTP status
  size_t bytes = 0;  // of the body sent
  std::string_view http_method;
  std::string_view path;  // without the query, which holds parameter values
};

// `text` as a log line holds a name that came from outside (a client, a file): escaped and cut
// as above, "-" when empty.
std::string LogField(std::string_view text);

// "access us=N pid=N user=U api=A version=V method=M code=N status=N bytes=N request="GET /p""
// with "-" for an empty field.
std::string AccessLine(const AccessFields& fields);

// The code of a response body in the wire form: N of {"success":false,"error":{"code":N,...}},
// 0 for a success or a body of another kind.
int ResponseCode(std::string_view body);

}  // namespace kovalumo::host

#endif  // HOST_ACCESS_LINE_H_
