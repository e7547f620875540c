// The identity kovalumo-store works under: the store's service account, as the library expects.
#ifndef PLATFORM_LUMODB_TOOL_SERVICE_ACCOUNT_H_
#define PLATFORM_LUMODB_TOOL_SERVICE_ACCOUNT_H_

#include <string>

namespace kovalumo::store_tool {

inline constexpr char kServiceAccount[] = KOVALUMO_SERVICE_ACCOUNT;  // named by the build

// Run as root: takes on the service account for good (its groups, gid and uid, real, effective
// and saved), so that nothing the tool opens or creates is opened or created as root. Run as the
// service account: nothing to do. Otherwise, or when the switch fails, false with the reason.
bool BecomeServiceAccount(std::string* error);

}  // namespace kovalumo::store_tool

#endif  // PLATFORM_LUMODB_TOOL_SERVICE_ACCOUNT_H_
