/*
 * Lays out help in two columns: DescribeOptions pads the options to a common width, and Wrap fills
 * the text beside them, indenting continuation lines by the lead's width.
 */
#include "cmdline/help_text.h"

#include <algorithm>

namespace kovalumo::cmdline {

std::string Wrap(std::string_view lead, std::string_view text, size_t width) {
  std::string out(lead);
  size_t line_start = 0;
  bool line_empty = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    // The 1 is the joining space. A word too long for any line is left to overflow, never split.
    if (!line_empty && out.size() - line_start + 1 + word.size() > width) {
      out += '\n';
      line_start = out.size();
      out.append(lead.size(), ' ');
      line_empty = true;
    }
    if (!line_empty) out += ' ';
    out += word;
    line_empty = false;
  }
  return out + '\n';
}

std::string DescribeOptions(const std::vector<OptionHelp>& options) {
  size_t widest = 0;
  for (const OptionHelp& row : options) widest = std::max(widest, row.option.size());
  std::string text;
  for (const OptionHelp& row : options) {
    std::string lead = "  " + row.option;
    // If the widest option has 6 characters, leads are 10 wide, leaving two spaces after it.
    lead.resize(widest + 4, ' ');
    text += Wrap(lead, row.meaning);
  }
  return text;
}

}  // namespace kovalumo::cmdline
