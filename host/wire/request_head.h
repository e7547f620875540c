// The head of a request as it came over the wire: its header lines, raw, never percent-decoded,
// and the checks of its framing that must hold before any of the body is read.
#ifndef HOST_REQUEST_HEAD_H_
#define HOST_REQUEST_HEAD_H_

#include <string>
#include <string_view>
#include <vector>

namespace kovalumo::host {

struct RawHeader {
  std::string name;   // as sent
  std::string value;  // without the spaces and tabs around it
};

struct RequestHead {
  std::vector<RawHeader> headers;

  // Values of the headers named `name` (compared without case), in order.
  std::vector<std::string_view> Values(std::string_view name) const;
};

// Parses `head`: the request line, header lines and the blank line, each ending in CRLF. False
// with `*error` (naming no header value) for a bare CR or LF, a folded line, a line without a
// colon or a name that is not a token.
bool ParseRequestHead(std::string_view head, RequestHead* out, std::string* error);
// A NUL byte anywhere in the head is refused as well: a reader in C would end a value there.

// False with `*error` when the body's framing is ambiguous or unknown: Content-Length given
// more than once or not a decimal number, Transfer-Encoding given with Content-Length, more
// than once, or as anything but "chunked". On success `*length` is the declared length (0 when
// there is none) and `*chunked` tells a chunked body.
bool CheckFraming(const RequestHead& head, unsigned long long* length, bool* chunked,
                  std::string* error);

}  // namespace kovalumo::host

#endif  // HOST_REQUEST_HEAD_H_
