// lumo-host's wire form as the tests write requests in it and expect replies, with the host's
// limits as the host states them.
#ifndef TESTS_SUPPORT_WIRE_FORM_H_
#define TESTS_SUPPORT_WIRE_FORM_H_

#include <string>

#include "limits/host_limits.h"

namespace host_testing {

using kovalumo::host::kMaxBodyBytes;

// The reply line of a call that succeeded with no data, without its newline.
inline constexpr char kDone[] = R"({"success":true,"data":null})";

// The JSON body of a call of `method` with `params` (a JSON object text).
inline std::string Request(const std::string& method, const std::string& params,
                           const std::string& api = KOVALUMO_API_NAME,
                           int version = KOVALUMO_API_VERSION) {
  return R"({"api":")" + api + R"(","version":)" + std::to_string(version) + R"(,"method":")" +
         method + R"(","params":)" + params + "}";
}

// The reply line of a module's error `code`, which carries no detail, without its newline.
inline std::string ModuleError(int code) {
  return R"({"success":false,"error":{"code":)" + std::to_string(code) + R"(,"detail":null}})";
}

// The reply line of a host error, newline included.
inline std::string HostError(int code, const std::string& detail) {
  return R"({"success":false,"error":{"code":)" + std::to_string(code) + R"(,"detail":")" + detail +
         "\"}}\n";
}

}  // namespace host_testing

#endif  // TESTS_SUPPORT_WIRE_FORM_H_
