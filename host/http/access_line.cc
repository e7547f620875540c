/*
 * Builds an access line as name=value pairs split by spaces, with text passed through LogField.
 * ResponseCode takes the code from an encoded reply by its fixed prefix, without parsing JSON.
 */
#include "http/access_line.h"

#include <cstdio>

namespace kovalumo::host {

std::string LogField(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts bytes of the input, so the escaped result can be four times as long, plus
    // the dots.
    if (i == kMaxAccessField) return out + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A space is escaped too, so a value cannot split into two fields: "a b" becomes a\x20b.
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

int ResponseCode(std::string_view body) {
  // KOVA::APIResponse::Encode writes "success" first, and the code right after.
  static constexpr std::string_view kError = R"({"success":false,"error":{"code":)";
  if (body.substr(0, kError.size()) != kError) return 0;
  body.remove_prefix(kError.size());
  const bool negative = !body.empty() && body.front() == '-';
  if (negative) body.remove_prefix(1);
  long long code = 0;
  // Nine digits at most keep the value within an int; "117}" gives 1, 11, 117 and stops at the
  // brace.
  for (size_t i = 0; i < body.size() && i < 9 && body[i] >= '0' && body[i] <= '9'; ++i) {
    code = code * 10 + (body[i] - '0');
  }
  return static_cast<int>(negative ? -code : code);
}

std::string AccessLine(const AccessFields& f) {
  return "access us=" + std::to_string(f.micros) + " pid=" + std::to_string(f.pid) +
         " user=" + LogField(f.user) + " api=" + LogField(f.api) +
         " version=" + LogField(f.version) + " method=" + LogField(f.method) +
         " code=" + std::to_string(f.code) + " status=" + std::to_string(f.status) +
         " bytes=" + std::to_string(f.bytes) + " request=\"" + LogField(f.http_method) + " " +
         LogField(f.path) + "\"";
}

}  // namespace kovalumo::host
