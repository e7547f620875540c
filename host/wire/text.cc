/*
 * Trims, compares, parses and formats short pieces of text, keeping no state between calls. The
 * number parsers write the caller's value only on success, and ParseInteger takes off the sign and
 * leaves the digits to ParseUnsigned.
 */
#include "wire/text.h"

#include <strings.h>

namespace kovalumo::host {
namespace {

// More digits than this could overflow a long long.
constexpr size_t kMostDigits = 18;

}  // namespace

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ParseUnsigned(std::string_view text, long long max, long long* value) {
  // Leading zeros count toward the length, so nineteen zeros are refused although their value is
  // 0.
  if (text.empty() || text.size() > kMostDigits) return false;
  long long result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result > max) return false;
  *value = result;
  return true;
}

bool ParseInteger(std::string_view text, long long min, long long max, long long* value) {
  const bool negative = !text.empty() && text[0] == '-';
  long long magnitude = 0;
  const long long limit = negative ? -min : max;
  if (limit < 0 || !ParseUnsigned(text.substr(negative ? 1 : 0), limit, &magnitude)) return false;
  const long long result = negative ? -magnitude : magnitude;
  // The limit bounded only the magnitude: with min 5 and max 9, "3" gets this far and is refused
  // here.
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

bool InBracketExpression(std::string_view expression, char c) {
  if (expression.size() < 2 || expression.front() != '[' || expression.back() != ']') return false;
  const std::string_view set = expression.substr(1, expression.size() - 2);
  for (size_t i = 0; i < set.size(); ++i) {
    // In "0-9-." the first three characters form a range, and the second '-' has too little after
    // it, so it is literal.
    const bool range = i + 2 < set.size() && set[i + 1] == '-';
    if (range ? set[i] <= c && c <= set[i + 2] : set[i] == c) return true;
    if (range) i += 2;
  }
  return false;
}

std::string ByteSize(size_t bytes) {
  // Zero would otherwise read "0 MiB"; MiB is tried first because its multiples are whole KiB too.
  if (bytes != 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace kovalumo::host
