// The parameter checks through the real framework layer.
#include "webapi/bookmark_check.h"

#include <gtest/gtest.h>

#include <string>

#include "parse_json.h"
#include "syslog_capture.h"

namespace kovalumo::webapi {
namespace {

using testing_support::ParseJson;

using Check = bool (*)(KOVA::APIRequest*, KOVA::APIResponse*);

// One request and the verdict expected of a check. The label becomes part of the gtest name, so it
// must be unique and made of letters and digits.
struct CheckCase {
  const char* label;
  Check check;
  std::string params;
  const char* refused_name;  // null when the request passes
  const char* reason;
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, PassesOrRefusesWith120NamingTheParameter) {
  const CheckCase& c = GetParam();
  // The captured log is shared by the whole process, so lines from an earlier test must go before
  // this one can claim that the check logged nothing.
  testing_support::ClearLog();
  KOVA::APIRequest request(1001, "s", "alice", ParseJson(c.params));
  KOVA::APIResponse response;
  const bool passed = c.check(&request, &response);
  EXPECT_TRUE(testing_support::CapturedLog().empty()) << "checks log nothing";
  if (c.refused_name == nullptr) {
    EXPECT_TRUE(passed);
    EXPECT_EQ(response.GetState(), KOVA::APIResponse::State::kEmpty) << "response touched";
    // A passing case has a null name and reason, which must not reach the Json::Value assignments
    // below.
    return;
  }
  EXPECT_FALSE(passed);
  // Fatal, because the code and detail compared next mean something only for an error response.
  ASSERT_EQ(response.GetState(), KOVA::APIResponse::State::kError);
  EXPECT_EQ(response.GetErrorCode(), 120);
  Json::Value detail(Json::objectValue);
  detail["name"] = c.refused_name;
  detail["reason"] = c.reason;
  // Compares the whole object, so an extra member in the detail fails as well as a wrong name or
  // reason.
  EXPECT_EQ(response.GetDetail(), detail);
}

// A valid keyword and name without the opening brace, for Add to put the criteria in front.
// Add("[1]") gives {"criteria":[1],"keyword":"k","name":"n"}, so a refusal can only be about the
// criteria.
constexpr char kGood[] = R"("keyword":"k","name":"n")";
std::string Add(const std::string& criteria) {
  return "{\"criteria\":" + criteria + "," + kGood + "}";
}

// Some rows fix the order of the checks. An empty add is refused for criteria, then keyword, then
// name as each earlier one is supplied. With criteria [1] and name 2 the refusal names "name", so
// the elements of the array are judged only after the types of the three parameters. Criteria may
// also be a string holding array text, under the same element rules: the text of [{"title":"t"}]
// passes, while "[1]" and "abc" are refused.
const CheckCase kCases[] = {
    {"GetEmpty", BookmarkGetCheck, "{}", nullptr, nullptr},
    {"GetAnything", BookmarkGetCheck, R"({"name":5,"criteria":"x"})", nullptr, nullptr},
    {"DelGood", BookmarkDelCheck, R"({"name":"a"})", nullptr, nullptr},
    {"DelEmptyName", BookmarkDelCheck, R"({"name":""})", nullptr, nullptr},
    {"DelMissing", BookmarkDelCheck, "{}", "name", "required"},
    {"DelNumber", BookmarkDelCheck, R"({"name":1})", "name", "type"},
    {"DelNull", BookmarkDelCheck, R"({"name":null})", "name", "type"},
    {"DelArray", BookmarkDelCheck, R"({"name":["a"]})", "name", "type"},
    {"AddNothing", BookmarkAddCheck, "{}", "criteria", "required"},
    {"AddOnlyCriteria", BookmarkAddCheck, R"({"criteria":[]})", "keyword", "required"},
    {"AddNoName", BookmarkAddCheck, R"({"criteria":[],"keyword":"k"})", "name", "required"},
    {"AddBadKeyword", BookmarkAddCheck, R"({"criteria":[],"keyword":1,"name":"n"})", "keyword",
     "type"},
    {"AddBadCriteriaAndName", BookmarkAddCheck, R"({"criteria":{},"keyword":"k","name":2})",
     "criteria", "type"},
    {"AddBadElementBeforeBadName", BookmarkAddCheck, R"({"criteria":[1],"keyword":"k","name":2})",
     "name", "type"},
    {"AddEmptyCriteria", BookmarkAddCheck, Add("[]"), nullptr, nullptr},
    {"AddStringCriteria", BookmarkAddCheck, Add(R"("abc")"), "criteria", "type"},
    {"AddCriteriaAsArrayText", BookmarkAddCheck, Add(R"("[{\"title\":\"t\"}]")"), nullptr, nullptr},
    {"AddCriteriaAsBadArrayText", BookmarkAddCheck, Add(R"("[1]")"), "criteria", "type"},
    {"AddNumberElement", BookmarkAddCheck, Add("[1]"), "criteria", "type"},
    {"AddStringElement", BookmarkAddCheck, Add(R"(["t"])"), "criteria", "type"},
    {"AddArrayElement", BookmarkAddCheck, Add("[[]]"), "criteria", "type"},
    {"AddNullElement", BookmarkAddCheck, Add("[null]"), "criteria", "type"},
    {"AddTitleNumber", BookmarkAddCheck, Add(R"([{"title":1}])"), "criteria", "type"},
    {"AddTitleObject", BookmarkAddCheck, Add(R"([{"title":{}}])"), "criteria", "type"},
    {"AddTitleString", BookmarkAddCheck, Add(R"([{"title":"t","x":[1]}])"), nullptr, nullptr},
    {"AddNoTitle", BookmarkAddCheck, Add(R"([{"field":"size"}])"), nullptr, nullptr},
    {"AddSecondElementBad", BookmarkAddCheck, Add(R"([{"title":"a"},{"title":false}])"), "criteria",
     "type"},
};

// Names each instance after its label, so a failure reads
// Cases/CheckTest.PassesOrRefusesWith120NamingTheParameter/DelNull rather than ending in an index.
INSTANTIATE_TEST_SUITE_P(Cases, CheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kovalumo::webapi
