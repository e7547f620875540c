// The API's name and method names: one string apiece, shared by the method and check tables.
#ifndef KOVALUMO_WEBAPI_API_NAMES_H_
#define KOVALUMO_WEBAPI_API_NAMES_H_

namespace kovalumo::webapi {

inline constexpr char kApiName[] = "KOVA.Lumo.Bookmark";
inline constexpr int kApiVersion = 1;
inline constexpr char kMethodAdd[] = "add";
inline constexpr char kMethodGet[] = "get";
inline constexpr char kMethodDel[] = "del";

}  // namespace kovalumo::webapi

#endif  // KOVALUMO_WEBAPI_API_NAMES_H_
