// The raw request head as the host reads it, nothing in it decoded: its parse, its framing check
// and the session id it presents. An input is a request head.
//
// A parsed request line is a token method, a target without control characters or '#', HTTP/1.0
// or HTTP/1.1, the method and target found as they are at the input's start. A parsed header is a
// token name and a value without CR, LF, NUL or surrounding blanks, found as they are in the input
// (nothing decoded). Framing passes only with at most one of Content-Length and Transfer-Encoding.
// A presented id is non-empty, made of the sessions file's alphabet, the one X-Session-Id value
// when that header is given, and found in the input; a refusal gives a reason and no id. A call by
// the cookie is taken only by POST from the request's own origin as its Fetch Metadata or Origin
// and Host say.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "wire/cross_site.h"
#include "wire/request_head.h"
#include "wire/session_id.h"
#include "wire/sessions.h"
#include "wire/text.h"

namespace {

using fuzz_support::Printable;
using kovalumo::host::RequestHead;

bool IsToken(char c) {
  return std::string_view(
             "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
             .find(c) != std::string_view::npos;
}

void CheckHeaders(std::string_view input, const RequestHead& head) {
  for (const kovalumo::host::RawHeader& header : head.headers) {
    const std::string context = "header " + Printable(header.name) + ": " + Printable(header.value);
    FUZZ_REQUIRE(!header.name.empty(), context);
    for (const char c : header.name) FUZZ_REQUIRE(IsToken(c), context);
    FUZZ_REQUIRE(header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                 context);
    if (!header.value.empty()) {
      FUZZ_REQUIRE(header.value.front() != ' ' && header.value.front() != '\t', context);
      FUZZ_REQUIRE(header.value.back() != ' ' && header.value.back() != '\t', context);
    }
    FUZZ_REQUIRE(input.find(header.name + ":") != std::string_view::npos, context);
    FUZZ_REQUIRE(input.find(header.value) != std::string_view::npos, context);
  }
}

void CheckRequestLine(std::string_view input, const RequestHead& head) {
  const std::string context = "request line " + Printable(head.method) + " " +
                              Printable(head.target) + " " + Printable(head.version);
  FUZZ_REQUIRE(!head.method.empty(), context);
  for (const char c : head.method) FUZZ_REQUIRE(IsToken(c), context);
  for (const char c : head.target) {
    FUZZ_REQUIRE(static_cast<unsigned char>(c) > ' ' && c != '\x7f' && c != '#', context);
  }
  FUZZ_REQUIRE(head.version == "HTTP/1.1" || head.version == "HTTP/1.0", context);
  FUZZ_REQUIRE(input.substr(0, head.method.size() + 1 + head.target.size()) ==
                   head.method + " " + head.target,
               context);
}

void CheckFraming(const RequestHead& head) {
  unsigned long long length = 0;
  bool chunked = false;
  std::string error;
  const size_t lengths = head.Values("Content-Length").size();
  const size_t encodings = head.Values("Transfer-Encoding").size();
  if (!kovalumo::host::CheckFraming(head, &length, &chunked, &error)) {
    FUZZ_REQUIRE(!error.empty(), "a refusal without a reason");
    return;
  }
  const std::string context =
      std::to_string(lengths) + " lengths, " + std::to_string(encodings) + " encodings accepted";
  FUZZ_REQUIRE(lengths + encodings <= 1, context);
  FUZZ_REQUIRE(chunked == (encodings == 1), context);
  if (length > 0)
    FUZZ_REQUIRE(
        lengths == 1 && std::stoull(std::string(head.Values("Content-Length")[0])) == length,
        context);
}

void CheckSession(std::string_view input, const RequestHead& head) {
  using Status = kovalumo::host::PresentedSession::Status;
  const kovalumo::host::PresentedSession presented = kovalumo::host::PresentedSessionId(head);
  const auto headers = head.Values(kovalumo::host::kSessionHeader);
  const std::string context = "presented " + Printable(presented.id);
  switch (presented.status) {
    case Status::kNone:
      FUZZ_REQUIRE(headers.empty() && presented.id.empty(), context);
      break;
    case Status::kPresented:
      FUZZ_REQUIRE(!presented.id.empty(), context);
      for (const char c : presented.id)
        FUZZ_REQUIRE(kovalumo::host::IsSessionIdCharacter(c), context);
      FUZZ_REQUIRE(headers.size() <= 1, context);
      if (headers.size() == 1) FUZZ_REQUIRE(headers[0] == presented.id, context);
      FUZZ_REQUIRE(input.find(presented.id) != std::string_view::npos, context);
      break;
    case Status::kRefused:
      FUZZ_REQUIRE(presented.id.empty() && !presented.reason.empty(), context);
      break;
  }
}

// Whether a call by the cookie is to be taken: with Sec-Fetch-Site "same-origin", given once, or
// without it with one Origin that is a scheme, http or https, then "://" and the one Host.
bool TakenByTheRule(const RequestHead& head) {
  using kovalumo::host::EqualIgnoringCase;
  const auto sites = head.Values("Sec-Fetch-Site");
  if (!sites.empty()) return sites.size() == 1 && EqualIgnoringCase(sites[0], "same-origin");
  const auto origins = head.Values("Origin");
  const auto hosts = head.Values("Host");
  if (origins.size() != 1 || hosts.size() != 1) return false;
  const std::string_view origin = origins[0];
  const size_t scheme = origin.find("://");
  return scheme != std::string_view::npos &&
         (EqualIgnoringCase(origin.substr(0, scheme), "http") ||
          EqualIgnoringCase(origin.substr(0, scheme), "https")) &&
         EqualIgnoringCase(origin.substr(scheme + 3), hosts[0]);
}

// A call by the cookie is taken exactly when the rule takes it, and only by POST; a refusal
// says why.
void CheckCookieCall(const RequestHead& head) {
  const std::optional<kovalumo::host::Refusal> refused =
      kovalumo::host::CookieCallRefusal(head, "POST");
  const std::string refusal = refused ? refused->reason : std::string();
  const auto origins = head.Values("Origin");
  const std::string context =
      "cookie call " + (refusal.empty() ? std::string("taken") : "refused: " + Printable(refusal)) +
      (origins.empty() ? std::string() : " for Origin " + Printable(origins[0]));
  FUZZ_REQUIRE(kovalumo::host::CookieCallRefusal(head, "GET").has_value(), "a GET taken");
  FUZZ_REQUIRE(refusal.empty() == TakenByTheRule(head), context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RequestHead head;
  std::string error;
  if (!kovalumo::host::ParseRequestHead(input, &head, &error)) {
    FUZZ_REQUIRE(!error.empty(), "a refusal without a reason");
    return 0;
  }
  CheckRequestLine(input, head);
  CheckHeaders(input, head);
  CheckFraming(head);
  CheckSession(input, head);
  CheckCookieCall(head);
  return 0;
}
