/*
 * Turns the table of host errors into help text, and looks a code up in it by HTTP status.
 */
#include "wire/host_error.h"

#include <algorithm>
#include <vector>

#include "cmdline/help_text.h"

namespace kovalumo::host {

std::string DescribeHostErrors() {
  std::vector<std::string> leads;
  size_t widest = 0;
  for (const HostErrorInfo& error : kHostErrors) {
    leads.push_back("  " + std::to_string(error.code) + "  (HTTP " + error.statuses + ")");
    widest = std::max(widest, leads.back().size());
  }
  // The meanings start in one column, two spaces after the widest lead.
  std::string text;
  for (size_t i = 0; i < leads.size(); ++i) {
    leads[i].resize(widest + 2, ' ');
    text += cmdline::Wrap(leads[i], kHostErrors[i].meaning);
  }
  return text;
}

int HostCodeForStatus(int status) {
  int code = kHostHttpRefused;
  for (const HostErrorInfo& error : kHostErrors) {
    // Separators on both sides make the search match whole numbers only: "403, 404" becomes ",
    // 403, 404,", where ", 404," is found but ", 40," is not.
    const std::string statuses = std::string(", ") + error.statuses + ",";
    if (statuses.find(", " + std::to_string(status) + ",") != std::string::npos) code = error.code;
  }
  return code;
}

}  // namespace kovalumo::host
