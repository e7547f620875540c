#include "host_error.h"

#include "text.h"

namespace kovalumo::host {

std::string DescribeHostErrors() {
  std::string text;
  for (const HostErrorInfo& error : kHostErrors) {
    std::string lead = "  " + std::to_string(error.code) + "  (HTTP " + error.statuses + ")";
    lead.resize(24, ' ');
    text += Wrap(lead, error.meaning);
  }
  return text;
}

}  // namespace kovalumo::host
