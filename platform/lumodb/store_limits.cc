/*
 * Turns two environment variables into the limits, reading them at the first call of Limits() and
 * caching the first error beside them, so that a bad setting fails that call and each later one
 * alike.
 */
#include "store_limits.h"

#include <cstdlib>
#include <string>

#include "files/store_log.h"

namespace kovalumo::db::internal {
namespace {

// From the build, which gives the same figures to the package's environment file and man page.
constexpr std::int64_t kDefaultMaxCount = KOVALUMO_DEFAULT_MAX_COUNT;
constexpr std::int64_t kDefaultMaxBytes = KOVALUMO_DEFAULT_MAX_BYTES;

struct ReadLimits {
  StoreLimits limits{kDefaultMaxCount, kDefaultMaxBytes};
  std::string error;  // empty when both are usable
};

void ReadOne(const char* variable, std::int64_t* limit, std::string* error) {
  const char* text = getenv(variable);
  // An unset variable leaves the built-in default. Once the first variable has failed, the second
  // is not looked at, so its message cannot replace the first.
  if (text == nullptr || !error->empty()) return;
  std::uint64_t value = 0;
  if (ParseWholeNumber(text, INT64_MAX, &value) && value >= 1) {
    *limit = static_cast<std::int64_t>(value);
  } else {
    *error = std::string("bookmark store: ") + variable + "=\"" + text +
             "\" is not a whole number of at least 1, every operation refused";
  }
}

ReadLimits ReadFromEnvironment() {
  ReadLimits read;
  ReadOne(kMaxCountVariable, &read.limits.max_count, &read.error);
  ReadOne(kMaxBytesVariable, &read.limits.max_bytes, &read.error);
  return read;
}

}  // namespace

bool ParseWholeNumber(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so value never wraps: with max 25 and value 2, digit 5 passes (20
    // / 10 is 2) and digit 6 fails (19 / 10 is 1). Needs a max of at least 9, or max - digit would
    // wrap.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

const StoreLimits& Limits() {
  static const ReadLimits read = ReadFromEnvironment();
  if (!read.error.empty()) KOVALUMO_DB_FAIL(read.error);
  return read.limits;
}

}  // namespace kovalumo::db::internal
