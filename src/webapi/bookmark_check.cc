/*
 * Decides from the request alone whether a call's parameters can be used, and keeps nothing of
 * what it reads. A check returns at its first bad parameter through Refuse, whose false is the
 * check's own result, so a response names one parameter at most. gCheckTable ties each check to
 * its method, and GetAPICheckTable hands the table out.
 */
#include "webapi/bookmark_check.h"

#include <json/value.h>

#include <string>

#include "common/error.h"
#include "webapi/api_names.h"

namespace kovalumo::webapi {
namespace {

constexpr auto kRequired = KOVA::APIRequest::PARAM_REQUIRED;

bool Refuse(KOVA::APIResponse* response, const char* name, const char* reason) {
  Json::Value detail(Json::objectValue);
  detail["name"] = name;
  detail["reason"] = reason;
  response->SetError(Error::kBadParameter, detail);
  return false;
}

// Meant for a parameter already found invalid: one that is set must have the wrong type, one that
// is not set is missing.
template <typename T>
const char* Reason(const KOVA::APIParameter<T>& param) {
  return param.IsSet() ? "type" : "required";
}

bool IsGoodCriterion(const Json::Value& element) {
  if (!element.isObject()) return false;
  // The title is asked for as optional, so it is refused for its type, not for being absent.
  return !KOVA::APIParameterFactoryBasicImpl<std::string>::FromJson(element, "title",
                                                                    KOVA::PARAM_OPTIONAL, nullptr)
              .IsInvalid();
}

}  // namespace

bool BookmarkGetCheck(KOVA::APIRequest* /*request*/, KOVA::APIResponse* /*response*/) {
  return true;
}

bool BookmarkDelCheck(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  const auto name = request->GetAndCheckString("name", kRequired, nullptr);
  if (name.IsInvalid()) return Refuse(response, "name", Reason(name));
  return true;
}

bool BookmarkAddCheck(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  const auto criteria = request->GetAndCheckUnitArray("criteria", kRequired, nullptr);
  const auto keyword = request->GetAndCheckString("keyword", kRequired, nullptr);
  const auto name = request->GetAndCheckString("name", kRequired, nullptr);
  if (criteria.IsInvalid()) return Refuse(response, "criteria", Reason(criteria));
  if (keyword.IsInvalid()) return Refuse(response, "keyword", Reason(keyword));
  if (name.IsInvalid()) return Refuse(response, "name", Reason(name));
  // Criteria that are neither invalid nor set pass here; BookmarkAddAPI then stores an empty array
  // in their place.
  if (!criteria.IsSet()) return true;
  for (const Json::Value& element : criteria.Get()) {
    if (!IsGoodCriterion(element)) return Refuse(response, "criteria", "type");
  }
  return true;
}

}  // namespace kovalumo::webapi

using kovalumo::webapi::kApiName;

extern "C" {

// The all-null record ends the table, as GetAPICheckTable returns no length.
__attribute__((visibility("default"))) APICheckTableEntry gCheckTable[] = {
    {kApiName, kovalumo::webapi::kApiVersion, kovalumo::webapi::kMethodAdd,
     kovalumo::webapi::BookmarkAddCheck, 0, 0},
    {kApiName, kovalumo::webapi::kApiVersion, kovalumo::webapi::kMethodDel,
     kovalumo::webapi::BookmarkDelCheck, 0, 0},
    {kApiName, kovalumo::webapi::kApiVersion, kovalumo::webapi::kMethodGet,
     kovalumo::webapi::BookmarkGetCheck, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0},
};

__attribute__((visibility("default"))) const APICheckTableEntry* GetAPICheckTable() {
  return gCheckTable;
}
}
