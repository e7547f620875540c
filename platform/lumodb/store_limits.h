// How much one user may keep in the bookmark store, from the environment:
// KOVALUMO_BOOKMARK_MAX_COUNT (bookmarks, default 10000) and KOVALUMO_BOOKMARK_MAX_BYTES (bytes of
// names, keywords and criteria text together, default 64 MiB). Each is a decimal integer of at
// least 1. Read once per process.
#ifndef PLATFORM_LUMODB_STORE_LIMITS_H_
#define PLATFORM_LUMODB_STORE_LIMITS_H_

#include <cstdint>
#include <string>

namespace kovalumo::db::internal {

inline constexpr char kMaxCountVariable[] = "KOVALUMO_BOOKMARK_MAX_COUNT";
inline constexpr char kMaxBytesVariable[] = "KOVALUMO_BOOKMARK_MAX_BYTES";

struct StoreLimits {
  std::int64_t max_count;
  std::int64_t max_bytes;
};

// Digits only (no sign, spaces or suffix), at most `max`: the form of the limits, and of the uids
// that the store's tool takes.
bool ParseWholeNumber(const std::string& text, std::uint64_t max, std::uint64_t* out);

// The limits in force. Throws StoreError (logged, at every call) when a variable is set to
// anything but such a number: the store then works for no one rather than with a limit nobody
// chose.
const StoreLimits& Limits();

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_STORE_LIMITS_H_
