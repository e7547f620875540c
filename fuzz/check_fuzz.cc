// The parameter checks of the three methods on arbitrary parameters: bytes parsed as JSON (nested
// no deeper than the host lets through) and handed over as a request's parameters.
//
// Each check must return true exactly when it leaves the response empty, and otherwise write
// error 120 with a detail of exactly {"name", "reason"}; the verdict must be the one the
// parameters call for, judged here independently of the check, and a value the add check lets
// through must read back as an array where the method reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "webapi/bookmark_check.h"
#include "webapi/webapi.h"

namespace {

using fuzz_support::JsonText;
using State = KOVA::APIResponse::State;

constexpr int kHostMaxDepth = 64;
constexpr auto kRequired = KOVA::APIRequest::PARAM_REQUIRED;

struct Verdict {
  bool pass;
  std::string name;    // of the refused parameter
  std::string reason;  // "required" or "type"
};

Verdict Pass() { return {true, "", ""}; }
Verdict Refuse(const char* name, const char* reason) { return {false, name, reason}; }

const Json::Value* Member(const Json::Value& params, const std::string& name) {
  if (!params.isObject()) return nullptr;  // a request without members
  return params.find(name.data(), name.data() + name.size());
}

// Missing, not a string, or a string.
const char* StringProblem(const Json::Value& params, const char* name) {
  const Json::Value* value = Member(params, name);
  if (value == nullptr) return "required";
  if (!value->isString()) return "type";
  return nullptr;
}

// What the add check must say: criteria, then keyword, then name, then each criterion (an object
// whose "title", when present, is a string). Criteria given as text are read as the platform
// reads them; whether that text is an array is the platform's business, not the check's.
Verdict ExpectedAdd(const KOVA::APIRequest& request) {
  const Json::Value& params = request.GetParams();
  const Json::Value* criteria = Member(params, "criteria");
  Json::Value elements;
  if (criteria == nullptr) return Refuse("criteria", "required");
  if (criteria->isArray()) {
    elements = *criteria;
  } else if (criteria->isString()) {
    const auto read = request.GetAndCheckArray("criteria", kRequired, nullptr);
    if (read.IsInvalid()) return Refuse("criteria", "type");
    elements = read.Get();
  } else {
    return Refuse("criteria", "type");
  }
  if (const char* problem = StringProblem(params, "keyword")) return Refuse("keyword", problem);
  if (const char* problem = StringProblem(params, "name")) return Refuse("name", problem);
  for (const Json::Value& element : elements) {
    if (!element.isObject()) return Refuse("criteria", "type");
    const Json::Value* title = Member(element, "title");
    if (title != nullptr && !title->isString()) return Refuse("criteria", "type");
  }
  return Pass();
}

Verdict ExpectedDel(const KOVA::APIRequest& request) {
  if (const char* problem = StringProblem(request.GetParams(), "name")) {
    return Refuse("name", problem);
  }
  return Pass();
}

Verdict ExpectedGet(const KOVA::APIRequest&) { return Pass(); }

std::string Describe(const char* method, const std::string& params_text,
                     const KOVA::APIResponse& response) {
  return std::string(method) + " check, params " + fuzz_support::Printable(params_text) + " -> " +
         fuzz_support::Printable(response.Encode());
}

void RunCheck(const char* method, KOVA::APICheck check,
              Verdict (*expected)(const KOVA::APIRequest&), const Json::Value& params,
              const std::string& params_text) {
  KOVA::APIRequest request(1001, "fuzz-session", "alice", params);
  KOVA::APIResponse response;
  const bool passed = check(&request, &response);
  const std::string context = Describe(method, params_text, response);

  FUZZ_REQUIRE(JsonText(request.GetParams()) == params_text, context + ": params changed");
  if (passed) {
    FUZZ_REQUIRE(response.GetState() == State::kEmpty, context);
  } else {
    FUZZ_REQUIRE(response.GetState() == State::kError, context);
    FUZZ_REQUIRE(response.GetErrorCode() == 120, context);
    const Json::Value& detail = response.GetDetail();
    FUZZ_REQUIRE(detail.isObject() && detail.size() == 2 && detail["name"].isString() &&
                     detail["reason"].isString(),
                 context);
    const std::string name = detail["name"].asString();
    const std::string reason = detail["reason"].asString();
    FUZZ_REQUIRE(name == "name" || name == "keyword" || name == "criteria", context);
    FUZZ_REQUIRE(reason == "required" || reason == "type", context);
  }

  const Verdict verdict = expected(request);
  FUZZ_REQUIRE(passed == verdict.pass,
               context + ": expected " + (verdict.pass ? "a pass" : "a refusal"));
  if (!passed) {
    FUZZ_REQUIRE(response.GetDetail()["name"].asString() == verdict.name &&
                     response.GetDetail()["reason"].asString() == verdict.reason,
                 context + ": expected refusal of " + verdict.name + " (" + verdict.reason + ")");
  }
}

// The add method reads criteria with GetAndCheckArray, the check with GetAndCheckUnitArray: the
// two must agree on every value, or a call that passed its check could fail in the method.
void RequireArrayReadsAgree(const Json::Value& params, const std::string& params_text) {
  const KOVA::APIRequest request(1001, "fuzz-session", "alice", params);
  const auto as_array = request.GetAndCheckArray("criteria", kRequired, nullptr);
  const auto as_units = request.GetAndCheckUnitArray("criteria", kRequired, nullptr);
  FUZZ_REQUIRE(as_array.IsSet() == as_units.IsSet() &&
                   as_array.IsInvalid() == as_units.IsInvalid() &&
                   JsonText(as_array.Get()) == JsonText(as_units.Get()),
               "criteria read differently as array and as units, params " +
                   fuzz_support::Printable(params_text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value params;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!fuzz_support::ParseJson(text, kHostMaxDepth, &params)) return 0;
  // Any value, not only an object: a request treats other values as an object without members.
  const std::string params_text = JsonText(params);
  RunCheck("add", kovalumo::webapi::BookmarkAddCheck, ExpectedAdd, params, params_text);
  RunCheck("del", kovalumo::webapi::BookmarkDelCheck, ExpectedDel, params, params_text);
  RunCheck("get", kovalumo::webapi::BookmarkGetCheck, ExpectedGet, params, params_text);
  RequireArrayReadsAgree(params, params_text);
  return 0;
}
