/*
 * Splits the raw head of a request into header lines, then works out from them how the body is
 * framed. ParseRequestHead fills a RequestHead and CheckFraming queries it through Values, so
 * parsing must have succeeded first. Names are stored as sent and compared without case only at
 * lookup; repeated headers are all kept, which lets CheckFraming notice a duplicate.
 */
#include "wire/request_head.h"

#include <limits>

#include "wire/text.h"

namespace kovalumo::host {
namespace {

bool IsTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (const char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == allowed) return true;
  }
  return false;
}

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The views point into the strings of `headers`, so they hold only while this RequestHead lives
// and its list is unchanged.
std::vector<std::string_view> RequestHead::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const RawHeader& header : headers) {
    if (EqualIgnoringCase(header.name, name)) values.push_back(header.value);
  }
  return values;
}

// On failure `out` keeps the headers read before the fault, so a caller may use it only after
// true.
bool ParseRequestHead(std::string_view head, RequestHead* out, std::string* error) {
  out->headers.clear();
  bool request_line = true;
  while (!head.empty()) {
    const size_t lf = head.find('\n');
    // `lf == 0` is tested before `head[lf - 1]`, whose index would otherwise wrap around.
    if (lf == std::string_view::npos || lf == 0 || head[lf - 1] != '\r') {
      *error = "a line of the request head does not end in CRLF";
      return false;
    }
    const std::string_view line = head.substr(0, lf - 1);
    head.remove_prefix(lf + 1);
    // The CR of the line ending is already cut off, so one found here is stray: "a\r\r\n" leaves
    // "a\r".
    if (line.find('\r') != std::string_view::npos) {
      *error = "the request head has a bare CR";
      return false;
    }
    // A NUL ends the value for any reader in C, which would then see another value than ours.
    if (line.find('\0') != std::string_view::npos) {
      *error = "the request head has a NUL byte";
      return false;
    }
    if (request_line) {
      request_line = false;
      continue;
    }
    if (line.empty()) break;  // the blank line that ends the head
    if (IsSpaceOrTab(line.front())) {
      *error = "the request head has a folded header line";
      return false;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      *error = "a header line has no name";
      return false;
    }
    // The name is not trimmed, so "Host : x" is refused for the space before the colon.
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!IsTokenCharacter(c)) {
        *error = "a header name has a character that is not allowed";
        return false;
      }
    }
    // Only the first colon splits the line: "Host: a:80" gives the value "a:80". The copies let
    // the result outlive `head`.
    out->headers.push_back({std::string(name), std::string(Trim(line.substr(colon + 1)))});
  }
  return true;
}

bool CheckFraming(const RequestHead& head, unsigned long long* length, bool* chunked,
                  std::string* error) {
  const std::vector<std::string_view> lengths = head.Values("Content-Length");
  const std::vector<std::string_view> encodings = head.Values("Transfer-Encoding");
  *length = 0;
  *chunked = false;
  // Two equal lengths are refused as well; the values are not compared.
  if (lengths.size() > 1) {
    *error = "Content-Length is given more than once";
    return false;
  }
  if (encodings.size() > 1) {
    *error = "Transfer-Encoding is given more than once";
    return false;
  }
  if (!lengths.empty() && !encodings.empty()) {
    *error = "Content-Length and Transfer-Encoding are given together";
    return false;
  }
  if (!encodings.empty()) {
    // The whole value is compared, so a list such as "gzip, chunked" is refused too.
    if (!EqualIgnoringCase(encodings.front(), "chunked")) {
      *error = "the only Transfer-Encoding accepted is chunked";
      return false;
    }
    *chunked = true;
  }
  if (!lengths.empty()) {
    long long value = 0;
    if (!ParseUnsigned(lengths.front(), std::numeric_limits<long long>::max(), &value)) {
      *error = "Content-Length is not a decimal number";
      return false;
    }
    *length = static_cast<unsigned long long>(value);
  }
  return true;
}

}  // namespace kovalumo::host
