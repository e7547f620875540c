// A worker's HTTP reply and its one writer: every answer of the host, a call's as a refusal's,
// goes out through WireReply, in one send, on a connection that serves one request.
#ifndef HOST_HTTP_REPLY_H_
#define HOST_HTTP_REPLY_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovalumo::host {

struct HttpReply {
  int status = 200;
  std::string content_type;  // none when empty
  // Besides Content-Type and those WireReply adds; each name once.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Sets header `name` to `value`, replacing one of that name.
  void SetHeader(std::string_view name, std::string value);
};

// "HTTP/1.1 STATUS REASON", the reply's headers with "Connection: close" and its
// "Content-Length" among them, in the order of their names, a blank line and the body; a reply
// to a HEAD (`head_only`) ends after the blank line, with the body's length still given.
std::string WireReply(const HttpReply& reply, bool head_only);

// The reason phrase of an HTTP status: "OK", "Not Found"...; "Unknown" for one the host never
// sends.
const char* StatusReason(int status);

}  // namespace kovalumo::host

#endif  // HOST_HTTP_REPLY_H_
