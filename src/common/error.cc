#include "common/error.h"

#include <sstream>

namespace kovalumo {
namespace {

// The runtime_error base keeps this text for debuggers and core dumps; what() does not return it.
std::string Compose(Error::ErrorCode code, const std::string& reason) {
  std::ostringstream text;
  text << "KovaLumo error, code=" << static_cast<int>(code);
  if (!reason.empty()) text << ", reason=[" << reason << "]";
  return text.str();
}

}  // namespace

Error::Error(ErrorCode code) : Error(code, std::string()) {}

Error::Error(ErrorCode code, const std::string& reason)
    : std::runtime_error(Compose(code, reason)), code_(code), reason_(reason) {}

Error::~Error() = default;

const char* Error::what() const noexcept { return reason_.c_str(); }

}  // namespace kovalumo
