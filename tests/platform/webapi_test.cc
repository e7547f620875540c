// The host framework layer: what its getters report for each kind of parameter, and the wire
// form of a response.
#include "webapi/webapi.h"

#include <gtest/gtest.h>

#include <string>

#include "parse_json.h"

namespace KOVA {
namespace {

using testing_support::ParseJson;

// Each row of the case table turns its JSON text into an APIRequest, or hands it to FromJson,
// reads member p through one getter and compares the holder's set flag, invalid flag and value
// with the row. The functions here are optional checks passed to those getters: they return true
// to accept a value, so an empty one ends up invalid. The remaining tests build their own request
// or response and cover nesting depth, fallback values, the login identity and the encoding of
// APIResponse, where a later Set replaces an earlier one.
bool RefuseEmpty(const std::string& value) { return !value.empty(); }
bool RefuseEmptyArray(const Json::Value& value) { return !value.empty(); }

enum class Getter { kString, kArray, kUnitArray, kFromJson };

// Rows are filled by position and three bools stand side by side, so two swapped ones still
// compile. StringWrongType's 0, false, true, true reads: required, no check, expected set,
// expected invalid.
struct GetterCase {
  const char* label;
  Getter getter;
  const char* params;  // the request's parameters, or the object given to FromJson
  // An int, cast to the enum that each call names; 0 makes a missing member invalid, 1 lets it
  // pass.
  int necessity;
  bool validate;
  bool set;
  bool invalid;
  const char* value;  // JSON text of Get(): what the holder has
};

class GetterTest : public ::testing::TestWithParam<GetterCase> {};

TEST_P(GetterTest, ReportsSetInvalidAndValue) {
  const GetterCase& c = GetParam();
  const APIRequest request(7, "s", "u", ParseJson(c.params));
  const auto req_necessity = static_cast<APIRequest::PARAM_NECESSITY>(c.necessity);
  bool set = false, invalid = false;
  Json::Value value;
  // Generic so that holders of strings and of arrays both fit. It copies everything out, since the
  // holder is a temporary that is gone after the call.
  auto take = [&](const auto& holder) {
    set = holder.IsSet();
    invalid = holder.IsInvalid();
    value = Json::Value(holder.Get());
  };
  switch (c.getter) {
    case Getter::kString:
      take(request.GetAndCheckString("p", req_necessity, c.validate ? RefuseEmpty : nullptr));
      break;
    case Getter::kArray:
      take(request.GetAndCheckArray("p", req_necessity, c.validate ? RefuseEmptyArray : nullptr));
      break;
    case Getter::kUnitArray:
      take(request.GetAndCheckUnitArray("p", req_necessity,
                                        c.validate ? RefuseEmptyArray : nullptr));
      break;
    case Getter::kFromJson:
      // FromJson reads the JSON value directly, with no APIRequest in between; a bare 5 with
      // necessity 1 counts as a missing optional member, neither set nor invalid.
      take(APIParameterFactoryBasicImpl<std::string>::FromJson(
          ParseJson(c.params), "p", static_cast<PARAM_NECESSITY>(c.necessity),
          c.validate ? RefuseEmpty : nullptr));
      break;
  }
  EXPECT_EQ(set, c.set);
  EXPECT_EQ(invalid, c.invalid);
  EXPECT_EQ(value, ParseJson(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetterTest,
    ::testing::Values(
        GetterCase{"StringMissingRequired", Getter::kString, "{}", 0, false, false, true, R"("")"},
        GetterCase{"StringMissingOptional", Getter::kString, "{}", 1, false, false, false, R"("")"},
        GetterCase{"StringPresent", Getter::kString, R"({"p":"v"})", 0, false, true, false,
                   R"("v")"},
        GetterCase{"StringWrongType", Getter::kString, R"({"p":3})", 0, false, true, true, R"("")"},
        GetterCase{"StringNull", Getter::kString, R"({"p":null})", 0, false, true, true, R"("")"},
        GetterCase{"StringRefused", Getter::kString, R"({"p":""})", 0, true, true, true, R"("")"},
        GetterCase{"StringInNonObject", Getter::kString, R"([1])", 0, false, false, true, R"("")"},
        GetterCase{"ArrayMissing", Getter::kArray, "{}", 0, false, false, true, "null"},
        GetterCase{"ArrayPresent", Getter::kArray, R"({"p":[1,{"a":2}]})", 0, false, true, false,
                   R"([1,{"a":2}])"},
        GetterCase{"ArrayAsText", Getter::kArray, R"({"p":"[{\"a\":1}]"})", 0, false, true, false,
                   R"([{"a":1}])"},
        GetterCase{"ArrayTextNotArray", Getter::kArray, R"({"p":"{}"})", 0, false, true, true,
                   "null"},
        GetterCase{"ArrayTextTrailing", Getter::kArray, R"({"p":"[] x"})", 0, false, true, true,
                   "null"},
        // Array text is read as strictly as a request.
        GetterCase{"ArrayTextComment", Getter::kArray, R"({"p":"[1] /* c */"})", 0, false, true,
                   true, "null"},
        GetterCase{"ArrayTextLeadingZero", Getter::kArray, R"({"p":"[01]"})", 0, false, true, true,
                   "null"},
        GetterCase{"ArrayTextRepeatedMember", Getter::kArray, R"({"p":"[{\"a\":1,\"a\":2}]"})", 0,
                   false, true, true, "null"},
        GetterCase{"ArrayTextRawTab", Getter::kArray, R"({"p":"[\"\t\"]"})", 0, false, true, true,
                   "null"},
        // A surrogate escape names a character only in its pair.
        GetterCase{"ArrayTextLoneSurrogate", Getter::kArray, R"({"p":"[{\"t\":\"\\udc00\"}]"})", 0,
                   false, true, true, "null"},
        GetterCase{"ArrayTextHighSurrogateAlone", Getter::kArray, R"({"p":"[\"\\ud800x\"]"})", 0,
                   false, true, true, "null"},
        GetterCase{"ArrayTextSurrogatePair", Getter::kArray, R"({"p":"[\"\\ud83d\\ude00\"]"})", 0,
                   false, true, false, R"(["\ud83d\ude00"])"},
        GetterCase{"ArrayObject", Getter::kArray, R"({"p":{}})", 0, false, true, true, "null"},
        GetterCase{"ArrayRefused", Getter::kArray, R"({"p":[]})", 0, true, true, true, "null"},
        GetterCase{"UnitArrayPresent", Getter::kUnitArray, R"({"p":[{}]})", 0, false, true, false,
                   "[{}]"},
        GetterCase{"UnitArrayNumber", Getter::kUnitArray, R"({"p":5})", 0, false, true, true,
                   "null"},
        GetterCase{"FromJsonRequiredMissing", Getter::kFromJson, "{}", 0, false, false, true,
                   R"("")"},
        GetterCase{"FromJsonOptionalMissing", Getter::kFromJson, "{}", 1, false, false, false,
                   R"("")"},
        GetterCase{"FromJsonString", Getter::kFromJson, R"({"p":"t"})", 1, false, true, false,
                   R"("t")"},
        GetterCase{"FromJsonWrongType", Getter::kFromJson, R"({"p":[]})", 1, false, true, true,
                   R"("")"},
        GetterCase{"FromJsonNotAnObject", Getter::kFromJson, R"(5)", 1, false, false, false,
                   R"("")"}),
    [](const auto& info) { return std::string(info.param.label); });

// Array text nested beyond what the reader takes is a wrong value, never an exception that a
// check would let out.
TEST(ArrayGetters, TextNestedTooDeepIsWrongNotAThrow) {
  // 1000 levels are still accepted and 1001 are refused; 100000 shows that far deeper text is
  // refused without a throw as well.
  for (int levels : {1000, 1001, 100000}) {
    SCOPED_TRACE(levels);
    Json::Value params(Json::objectValue);
    // The brackets are stored as one string, so the request itself is a flat object and only the
    // getter meets the nesting; 3 levels would read [[[]]].
    params["p"] = std::string(levels, '[') + std::string(levels, ']');
    const APIRequest request(7, "s", "u", params);
    for (const auto& holder :
         {request.GetAndCheckArray("p", APIRequest::PARAM_REQUIRED, nullptr),
          request.GetAndCheckUnitArray("p", APIRequest::PARAM_REQUIRED, nullptr)}) {
      EXPECT_TRUE(holder.IsSet());
      EXPECT_EQ(holder.IsInvalid(), levels > 1000);
    }
  }
}

TEST(APIParameter, FallbackOnlyWithoutAValue) {
  const APIRequest request(7, "s", "u", ParseJson(R"({"good":[1],"bad":"x"})"));
  // An empty array differs from the null that plain Get() gives for a wrong or missing array, so a
  // match proves the fallback was used.
  const Json::Value fallback(Json::arrayValue);
  auto get = [&](const char* name) {
    return request.GetAndCheckArray(name, APIRequest::PARAM_REQUIRED, nullptr).Get(fallback);
  };
  EXPECT_EQ(get("good"), ParseJson("[1]"));
  EXPECT_EQ(get("bad"), fallback);
  EXPECT_EQ(get("missing"), fallback);
}

TEST(APIRequest, CarriesTheLoginIdentity) {
  // 100000 does not fit in 16 bits: a uid narrowed to that width would come back as 34464.
  const APIRequest request(100000, "sid", "erin", Json::Value(Json::objectValue));
  EXPECT_EQ(request.GetLoginUID(), 100000u);
  EXPECT_EQ(request.GetSessionID(), "sid");
  EXPECT_EQ(request.GetLoginUserName(), "erin");
}

TEST(APIResponse, EncodesOneLineAndTheLastSetWins) {
  APIResponse response;
  EXPECT_EQ(response.GetState(), APIResponse::State::kEmpty);
  response.SetSuccess(ParseJson(R"({"total":0,"bookmarks":[]})"));
  // Members inside data come out sorted by name, so bookmarks precedes total although the input
  // had them the other way round; success still leads the envelope.
  EXPECT_EQ(response.Encode(), R"({"success":true,"data":{"bookmarks":[],"total":0}})");
  Json::Value detail;
  // The accented letter must leave as plain UTF-8 and the newline as a two-character escape, which
  // keeps the response on one line.
  detail["name"] = "n\u00e9\n";
  response.SetError(120, detail);
  EXPECT_EQ(response.GetState(), APIResponse::State::kError);
  EXPECT_EQ(response.Encode(),
            "{\"success\":false,\"error\":{\"code\":120,\"detail\":{\"name\":\"n\u00e9\\n\"}}}");
  EXPECT_TRUE(response.GetData().isNull());
  response.SetError(117, Json::Value());
  EXPECT_EQ(response.Encode(), R"({"success":false,"error":{"code":117,"detail":null}})");
}

TEST(APIResponse, KeepsTheEncodedValueNotTheCallersTree) {
  APIResponse response;
  // Encoding before any Set gives an error with code 0, not an empty string.
  EXPECT_EQ(response.Encode(), R"({"success":false,"error":{"code":0,"detail":null}})");
  // On the heap so that reset() destroys the tree while the response is still in use; the response
  // must not depend on it.
  auto data = std::make_unique<Json::Value>(
      ParseJson(R"({"bookmarks":[{"name":"a","criteria":[{"title":"t"}]}],"total":1})"));
  const Json::Value expected = *data;
  response.SetSuccess(*data);
  (*data)["total"] = 2;
  data.reset();
  EXPECT_EQ(response.GetData()["bookmarks"], expected["bookmarks"]);
  // Compared apart from bookmarks because Json::Value equality includes the number's type: a
  // signed 1 is not equal to 1u.
  EXPECT_EQ(response.GetData()["total"], Json::Value(1u))
      << "non-negative integers come back unsigned";
  EXPECT_TRUE(response.GetDetail().isNull());
  response.SetError(120, ParseJson(R"({"name":"keyword","reason":"missing"})"));
  EXPECT_TRUE(response.GetData().isNull()) << "the decoded success is not kept past a new Set";
  EXPECT_EQ(response.GetDetail()["reason"].asString(), "missing");
}

}  // namespace
}  // namespace KOVA
