/*
 * Builds the one-line record of a request as name=value pairs, and reads the numeric code back out
 * of an encoded response body for it. Text values pass through Field, so that a space, quote or
 * line break inside one cannot split the line.
 */
#include "access_line.h"

#include <cstdio>

namespace kovalumo::host {
namespace {

std::string Field(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts input bytes, not output: an escaped byte takes four characters, so the
    // result can grow to about four times the limit.
    if (i == kMaxAccessField) return out + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

int ResponseCode(std::string_view body) {
  // KOVA::APIResponse::Encode writes "success" first, and the code right after.
  static constexpr std::string_view kError = R"({"success":false,"error":{"code":)";
  if (body.substr(0, kError.size()) != kError) return 0;
  body.remove_prefix(kError.size());
  const bool negative = !body.empty() && body.front() == '-';
  if (negative) body.remove_prefix(1);
  long long code = 0;
  // Stopping after nine digits keeps the value within int. A code of `-12,` gives -12, as the
  // comma ends the loop.
  for (size_t i = 0; i < body.size() && i < 9 && body[i] >= '0' && body[i] <= '9'; ++i) {
    code = code * 10 + (body[i] - '0');
  }
  return static_cast<int>(negative ? -code : code);
}

std::string AccessLine(const AccessFields& f) {
  return "access us=" + std::to_string(f.micros) + " pid=" + std::to_string(f.pid) +
         " user=" + Field(f.user) + " api=" + Field(f.api) + " version=" + Field(f.version) +
         " method=" + Field(f.method) + " code=" + std::to_string(f.code) +
         " status=" + std::to_string(f.status) + " bytes=" + std::to_string(f.bytes) +
         " request=\"" + Field(f.http_method) + " " + Field(f.path) + "\"";
}

}  // namespace kovalumo::host
