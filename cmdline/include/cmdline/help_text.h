// The layout of the programs' help texts, which their man pages are made of.
#ifndef CMDLINE_HELP_TEXT_H_
#define CMDLINE_HELP_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace kovalumo::cmdline {

// The widest line of a help text: the man page sets the help texts 7 columns in, and both are
// read at 80 columns.
inline constexpr size_t kHelpColumns = 80 - 7;

// `text` broken at spaces into lines of at most `width` columns (a longer word stands alone),
// the first after `lead`, the others indented as far; each line ends in a newline.
std::string Wrap(std::string_view lead, std::string_view text, size_t width = kHelpColumns);

// One row of a two-column table: an option (or an operand, or a command) and what it does.
struct OptionHelp {
  std::string option;
  std::string meaning;
};
// The rows as a table: each option two columns in, the meanings in one column after the widest
// option, wrapped to the help's width.
std::string DescribeOptions(const std::vector<OptionHelp>& options);

}  // namespace kovalumo::cmdline

#endif  // CMDLINE_HELP_TEXT_H_
