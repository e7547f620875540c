// The API's name and method names: one string apiece, shared by the method and check tables.
// The name and version are the build's (CMakeLists.txt), which names the module's file after
// the API and gives lumo-host its default API.
#ifndef KOVALUMO_WEBAPI_API_NAMES_H_
#define KOVALUMO_WEBAPI_API_NAMES_H_

namespace kovalumo::webapi {

inline constexpr char kApiName[] = KOVALUMO_API_NAME;
inline constexpr int kApiVersion = KOVALUMO_API_VERSION;
inline constexpr char kMethodAdd[] = "add";
inline constexpr char kMethodGet[] = "get";
inline constexpr char kMethodDel[] = "del";

}  // namespace kovalumo::webapi

#endif  // KOVALUMO_WEBAPI_API_NAMES_H_
