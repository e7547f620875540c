// Small pieces of text handling that the host's parsers share.
#ifndef HOST_TEXT_H_
#define HOST_TEXT_H_

#include <string>
#include <string_view>

namespace kovalumo::host {

// `text` without the characters of `blanks` at either end.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t");

// True when `a` and `b` are the same text but for the case of ASCII letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Decimal digits only (no sign, no space) of a value within [0, max].
bool ParseUnsigned(std::string_view text, long long max, long long* value);

// A decimal integer, optionally with a leading '-', within [min, max] (min > LLONG_MIN);
// nothing else.
bool ParseInteger(std::string_view text, long long min, long long max, long long* value);

// Whether `c` is one of the characters of `expression`, a bracket expression of ranges and
// single characters such as "[A-Za-z0-9-._]" (a '-' that ends no range stands for itself).
bool InBracketExpression(std::string_view expression, char c);

// A size as people read it: "1 MiB", "8 KiB", or "100 bytes" when not a whole number of either.
std::string ByteSize(size_t bytes);

}  // namespace kovalumo::host

#endif  // HOST_TEXT_H_
