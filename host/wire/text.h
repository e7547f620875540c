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

// The widest line of a help text: the man page sets the help texts 7 columns in, and both are
// read at 80 columns.
inline constexpr size_t kHelpColumns = 80 - 7;

// `text` broken at spaces into lines of at most `width` columns (a longer word stands alone),
// the first after `lead`, the others indented as far; each line ends in a newline.
std::string Wrap(std::string_view lead, std::string_view text, size_t width = kHelpColumns);

// A size as people read it: "1 MiB", "8 KiB", or "100 bytes" when not a whole number of either.
std::string ByteSize(size_t bytes);

}  // namespace kovalumo::host

#endif  // HOST_TEXT_H_
