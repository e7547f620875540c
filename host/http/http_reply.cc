/*
 * Turns an HttpReply into the bytes of one HTTP/1.1 response. WireReply gathers its own headers
 * and the reply's as views, sorts them by name, then writes the status line, the headers and the
 * body.
 */
#include "http/http_reply.h"

#include <algorithm>

#include "wire/text.h"

namespace kovalumo::host {

void HttpReply::SetHeader(std::string_view name, std::string value) {
  for (auto& [existing, text] : headers) {
    if (EqualIgnoringCase(existing, name)) {
      // The header keeps its place and the spelling of its first name; only the value changes.
      text = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string WireReply(const HttpReply& reply, bool head_only) {
  // These views own nothing: they point into reply and length, so both must stay alive and
  // unchanged until the headers are written.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  const std::string length = std::to_string(reply.body.size());
  fields.emplace_back("Connection", "close");
  fields.emplace_back("Content-Length", length);
  if (!reply.content_type.empty()) fields.emplace_back("Content-Type", reply.content_type);
  // Names are not compared with those added above, so a Content-Length set in reply.headers would
  // go out twice.
  for (const auto& [name, value] : reply.headers) fields.emplace_back(name, value);
  // Stable, so names that differ only in case keep the order they were added in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return LessIgnoringCase(a.first, b.first); });
  std::string wire = "HTTP/1.1 " + std::to_string(reply.status) + " " + StatusReason(reply.status);
  wire += "\r\n";
  for (const auto& [name, value] : fields) {
    wire.append(name).append(": ").append(value).append("\r\n");
  }
  wire += "\r\n";
  if (!head_only) wire += reply.body;
  return wire;
}

const char* StatusReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // A status newly sent by the host needs its own case above, or its reason reads "Unknown".
    default:
      return "Unknown";
  }
}

}  // namespace kovalumo::host
