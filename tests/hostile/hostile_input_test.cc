// Hostile parameters, each with the answer it must get: called through the loaded module's
// tables as a host calls them (check, then handler when the check passed), in process, as root
// under the tests' user database, against a store of the test's own. A row is a short session of
// calls; the gets in it show what was saved, so that nothing a call accepted is lost and nothing
// it refused is kept.
//
// Where the host's request decoding is what stands between a client and the module (text that is
// not UTF-8, nesting beyond its limit, a body that is not an object), the second table states
// what the decoding answers; values it lets through are driven into the module by the first.
#include <grp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_text.h"
#include "module_call.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "store_fixture.h"
#include "syslog_capture.h"
#include "webapi/webapi.h"
#include "wire/request_decoding.h"
#include "wire_form.h"

namespace {

using host_testing::Request;
using testing_support::JsonText;
using State = KOVA::APIResponse::State;

const std::string kModulePath = std::string(KOVALUMO_BUILD_LIB) + "/KOVA.Lumo.Bookmark.so";

// ---------------------------------------------------------------------------------------------
// Building values

Json::Value Array() { return Json::Value(Json::arrayValue); }
Json::Value Object() { return Json::Value(Json::objectValue); }

Json::Value Bytes(const char* bytes, size_t size) { return Json::Value(bytes, bytes + size); }

template <size_t N>
Json::Value Bytes(const char (&literal)[N]) {  // keeps embedded NULs; drops the terminating one
  return Bytes(literal, N - 1);
}

// `levels` arrays (at least one), each inside the last, the innermost empty; built without
// recursion.
Json::Value Nest(int levels) {
  Json::Value value = Array();
  for (int i = 1; i < levels; ++i) {
    Json::Value outer = Array();
    outer.append(std::move(value));
    value = std::move(outer);
  }
  return value;
}

std::string NestText(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

Json::Value Criterion(Json::Value title) {
  Json::Value criterion = Object();
  criterion["title"] = std::move(title);
  return criterion;
}

Json::Value OneCriterion(Json::Value criterion) {
  Json::Value criteria = Array();
  criteria.append(std::move(criterion));
  return criteria;
}

// [{"title":"deep","v":V}] with `levels` nested arrays as V: nested levels + 2 deep in all.
Json::Value DeepCriteria(int levels) {
  Json::Value criterion = Criterion("deep");
  criterion["v"] = Nest(levels);
  return OneCriterion(std::move(criterion));
}

// The parameters of add, and the bookmark get lists for them.
Json::Value Bookmark(Json::Value name, Json::Value keyword, Json::Value criteria) {
  Json::Value bookmark = Object();
  bookmark["name"] = std::move(name);
  bookmark["keyword"] = std::move(keyword);
  bookmark["criteria"] = std::move(criteria);
  return bookmark;
}

Json::Value Named(Json::Value name) {
  Json::Value params = Object();
  params["name"] = std::move(name);
  return params;
}

// A wrong value of every JSON type that is not a string.
std::vector<Json::Value> NonStrings() {
  Json::Value object = Object();
  object["name"] = "n";
  Json::Value array = Array();
  array.append("n");
  return {Json::Value(1), Json::Value(-1), Json::Value(1.5), Json::Value(true), Json::Value(false),
          Json::Value(),  Object(),        object,           Array(),           array};
}

// The parameters the host's decoding makes of a request body; a string saying so when it refuses
// the body, which no row expects.
Json::Value Decoded(const std::string& content_type, const std::string& body) {
  const auto result = kovalumo::host::DecodeRequest(content_type, body, "");
  if (result.refused()) return Json::Value("refused by the host: " + result.refusal().reason);
  return result.value().params;
}

// ---------------------------------------------------------------------------------------------
// Answers and rows

struct Answer {
  bool success;
  Json::Value data;  // success data
  int code;
  Json::Value detail;
};

Answer Done() { return {true, Json::Value(), 0, Json::Value()}; }  // add and del: null data

Answer Lists(std::vector<Json::Value> bookmarks) {
  Json::Value data = Object();
  data["bookmarks"] = Array();
  for (Json::Value& bookmark : bookmarks) data["bookmarks"].append(std::move(bookmark));
  data["total"] = static_cast<Json::UInt>(bookmarks.size());
  return {true, data, 0, Json::Value()};
}

Answer Refused(const char* name, const char* reason) {
  Json::Value detail = Object();
  detail["name"] = name;
  detail["reason"] = reason;
  return {false, Json::Value(), 120, detail};
}

Answer StoreRefused() { return {false, Json::Value(), 121, Json::Value()}; }

struct Step {
  std::string method;
  Json::Value params;
  Answer answer;
  std::string user = "alice";
};

using Steps = std::vector<Step>;

struct HostileInput {
  const char* name;
  Steps (*steps)();
};

Step AddStep(Json::Value params, Answer answer) { return {"add", std::move(params), answer}; }
Step DelStep(Json::Value name, Answer answer) { return {"del", Named(std::move(name)), answer}; }
Step GetStep(Answer answer) { return {"get", Object(), std::move(answer)}; }
Step GetNothing() { return GetStep(Lists({})); }

// Saved, listed intact, removed by its name.
Steps RoundTrip(const Json::Value& bookmark) {
  return {AddStep(bookmark, Done()), GetStep(Lists({bookmark})), DelStep(bookmark["name"], Done()),
          GetNothing()};
}

// Each value of parameter `name` of add (the others valid) refused for `reason`; none saved.
Steps AddRefusesEach(const char* name, const std::vector<Json::Value>& values, const char* reason) {
  Steps steps;
  for (const Json::Value& value : values) {
    Json::Value params = Bookmark("n", "k", Array());
    params[name] = value;
    steps.push_back(AddStep(params, Refused(name, reason)));
  }
  steps.push_back(GetNothing());
  return steps;
}

Steps AddRefusesCriteria(const std::vector<Json::Value>& criteria) {
  return AddRefusesEach("criteria", criteria, "type");
}

const HostileInput kHostileInputs[] = {
    // Nesting. The host takes at most kMaxJsonDepth levels; the store reads back at most 1000,
    // and refuses to save what it could not read back.
    {"CriteriaAtTheHostsNestingLimit",
     [] {
       // Around the nested arrays the body holds 4 levels: itself, params, criteria, criterion.
       const int levels = kovalumo::host::kMaxJsonDepth - 4;
       const Json::Value params = Decoded(
           "application/json",
           Request("add", R"({"name":"deep","keyword":"k","criteria":[{"title":"deep","v":)" +
                              NestText(levels) + "}]}"));
       const Json::Value bookmark = Bookmark("deep", "k", DeepCriteria(levels));
       return Steps{AddStep(params, Done()), GetStep(Lists({bookmark})), DelStep("deep", Done())};
     }},
    {"CriteriaNested200Levels", [] { return RoundTrip(Bookmark("deep", "k", DeepCriteria(198))); }},
    {"CriteriaNested1000LevelsInAll",
     [] { return RoundTrip(Bookmark("deep", "k", DeepCriteria(998))); }},
    {"CriteriaNested1001LevelsInAll",
     [] {
       return Steps{AddStep(Bookmark("deep", "k", DeepCriteria(999)), StoreRefused()),
                    GetNothing()};
     }},
    {"CriteriaNested10000Levels",
     [] {
       return Steps{AddStep(Bookmark("deep", "k", DeepCriteria(9998)), StoreRefused()),
                    GetNothing()};
     }},
    // Criteria as JSON text, as the form and query encodings carry them. The host lets any such
    // text through as one string.
    {"CriteriaTextNested1000LevelsInAll",
     [] {
       const std::string text = R"([{"title":"deep","v":)" + NestText(998) + "}]";
       return Steps{AddStep(Bookmark("deep", "k", Json::Value(text)), Done()),
                    GetStep(Lists({Bookmark("deep", "k", DeepCriteria(998))}))};
     }},
    {"CriteriaTextNested1001LevelsFromAForm",
     [] {
       std::string criteria;
       for (char c : NestText(1001)) criteria += c == '[' ? "%5B" : "%5D";
       const Json::Value params = Decoded(
           "application/x-www-form-urlencoded",
           "api=KOVA.Lumo.Bookmark&version=1&method=add&name=deep&keyword=k&criteria=" + criteria);
       return Steps{AddStep(params, Refused("criteria", "type")), GetNothing()};
     }},

    // Long strings.
    {"NameOf1MiB", [] { return RoundTrip(Bookmark(std::string(1 << 20, 'n'), "k", Array())); }},
    {"KeywordOf1MiB", [] { return RoundTrip(Bookmark("n", std::string(1 << 20, 'k'), Array())); }},
    {"TitleOf1MiB",
     [] {
       return RoundTrip(Bookmark("n", "k", OneCriterion(Criterion(std::string(1 << 20, 't')))));
     }},

    // Names are bytes: a NUL inside one is part of it.
    {"NulInsideName",
     [] {
       const Json::Value with_nul = Bytes("a\0b");
       const Json::Value keyword_nul = Bytes("k\0");
       return Steps{
           AddStep(Bookmark(with_nul, keyword_nul, Array()), Done()),
           AddStep(Bookmark("a", "k", Array()), Done()),
           AddStep(Bookmark(with_nul, "again", Array()), StoreRefused()),
           GetStep(Lists({Bookmark(with_nul, keyword_nul, Array()), Bookmark("a", "k", Array())})),
           DelStep(Bytes("a\0"), StoreRefused()),
           DelStep(with_nul, Done()),
           DelStep(with_nul, StoreRefused()),
           GetStep(Lists({Bookmark("a", "k", Array())}))};
     }},
    {"NameOfOneNul", [] { return RoundTrip(Bookmark(Bytes("\0"), "k", Array())); }},
    {"EmptyName",
     [] {
       return Steps{AddStep(Bookmark("", "", Array()), Done()),
                    DelStep(Bytes("\0"), StoreRefused()),
                    GetStep(Lists({Bookmark("", "", Array())})), DelStep("", Done()), GetNothing()};
     }},

    // Bytes that are no UTF-8, as jsoncpp holds them raw. The host refuses such text (second
    // table); a module called otherwise keeps them byte for byte.
    {"InvalidUtf8Names",
     [] {
       const Json::Value names[] = {
           Bytes("\xff\xfe"),          // never in UTF-8
           Bytes("\xc0\xaf"),          // overlong '/'
           Bytes("\xed\xa0\x80"),      // a surrogate
           Bytes("\xe2\x82"),          // cut short
           Bytes("\xf4\x90\x80\x80"),  // beyond U+10FFFF
       };
       Steps steps;
       std::vector<Json::Value> listed;
       for (const Json::Value& name : names) {
         const Json::Value bookmark =
             Bookmark(name, Bytes("\x80"), OneCriterion(Criterion("\xfe")));
         steps.push_back(AddStep(bookmark, Done()));
         listed.push_back(bookmark);
       }
       steps.push_back(GetStep(Lists(listed)));
       for (const Json::Value& name : names) steps.push_back(DelStep(name, Done()));
       steps.push_back(GetNothing());
       return steps;
     }},

    // Wrong types, parameter by parameter; the others are valid.
    {"AddNameOfEachWrongType", [] { return AddRefusesEach("name", NonStrings(), "type"); }},
    {"AddKeywordOfEachWrongType", [] { return AddRefusesEach("keyword", NonStrings(), "type"); }},
    {"AddCriteriaOfEachWrongType",
     [] {
       std::vector<Json::Value> values = {Json::Value(1),     Json::Value(1.5), Json::Value(true),
                                          Json::Value(false), Json::Value(),    Object(),
                                          Criterion("t")};
       // Text that is not the JSON text of an array.
       for (const char* text : {"", "x", "{}", "null", "[1,2", "[] []", "\"[]\""}) {
         values.emplace_back(text);
       }
       return AddRefusesCriteria(values);
     }},
    {"CriterionThatIsNotAnObject",
     [] {
       std::vector<Json::Value> values;
       for (const char* text : {"[1]", "[\"t\"]", "[null]", "[true]", "[[]]",
                                "[[{\"title\":\"t\"}]]", "[{\"title\":\"t\"},2]"}) {
         values.push_back(testing_support::ParseJson(text));
         values.emplace_back(text);  // and as JSON text
       }
       return AddRefusesCriteria(values);
     }},
    {"TitleOfEachWrongType",
     [] {
       std::vector<Json::Value> values;
       for (const Json::Value& title : NonStrings()) {
         Json::Value criterion = Object();
         criterion["title"] = title;
         Json::Value criteria = OneCriterion(Criterion("first is fine"));
         criteria.append(criterion);
         values.push_back(criteria);
       }
       return AddRefusesCriteria(values);
     }},
    {"CriterionWithoutTitle", [] { return RoundTrip(Bookmark("n", "k", OneCriterion(Object()))); }},
    {"DelNameOfEachWrongType",
     [] {
       Steps steps{AddStep(Bookmark("n", "k", Array()), Done())};
       for (const Json::Value& value : NonStrings()) {
         steps.push_back(DelStep(value, Refused("name", "type")));
       }
       steps.push_back(GetStep(Lists({Bookmark("n", "k", Array())})));
       return steps;
     }},
    {"MissingParameters",
     [] {
       Json::Value no_name = Bookmark("n", "k", Array());
       no_name.removeMember("name");
       Json::Value no_keyword = Bookmark("n", "k", Array());
       no_keyword.removeMember("keyword");
       Json::Value no_criteria = Bookmark("n", "k", Array());
       no_criteria.removeMember("criteria");
       return Steps{AddStep(no_name, Refused("name", "required")),
                    AddStep(no_keyword, Refused("keyword", "required")),
                    AddStep(no_criteria, Refused("criteria", "required")),
                    {"del", Object(), Refused("name", "required")},
                    GetNothing()};
     }},
    {"EverythingWrongAtOnce",
     [] {
       // The first parameter add reads is the one named.
       return Steps{AddStep(Bookmark(1, 1, 1), Refused("criteria", "type")),
                    AddStep(Bookmark(1, 1, Array()), Refused("keyword", "type")),
                    AddStep(Bookmark(1, "k", Array()), Refused("name", "type")), GetNothing()};
     }},
    // A request treats parameters that are not an object as an object without members.
    {"ParametersThatAreNotAnObject",
     [] {
       Steps steps;
       for (const Json::Value& params : {Json::Value(Array()), Json::Value("name"), Json::Value(5),
                                         Json::Value(), Json::Value(true)}) {
         steps.push_back({"add", params, Refused("criteria", "required")});
         steps.push_back({"del", params, Refused("name", "required")});
         steps.push_back({"get", params, Lists({})});
       }
       return steps;
     }},
    {"GetWithParametersOfEveryType",
     [] {
       Json::Value params = Object();
       int i = 0;
       for (const Json::Value& value : NonStrings()) params["p" + std::to_string(i++)] = value;
       params["name"] = 1;
       params["uid"] = 0;
       return Steps{AddStep(Bookmark("n", "k", Array()), Done()),
                    {"get", params, Lists({Bookmark("n", "k", Array())})}};
     }},

    // Unknown parameters are ignored; an owner is never taken from them.
    {"ExtraUnknownParameters",
     [] {
       Json::Value criterion = Criterion("t");
       criterion["unknown"] = testing_support::ParseJson(R"([1,{"x":null}])");
       const Json::Value bookmark = Bookmark("n", "k", OneCriterion(criterion));
       Json::Value params = bookmark;
       params["uid"] = 1002;
       params["owner"] = 0;
       params["user"] = "bob";
       params["extra"] = testing_support::ParseJson(R"({"deep":[[1],{"a":"b"}]})");
       Step bob_gets = GetNothing();
       bob_gets.user = "bob";
       return Steps{AddStep(params, Done()), GetStep(Lists({bookmark})), bob_gets};
     }},

    // Size.
    {"CriteriaOf100000Elements",
     [] {
       Json::Value criteria = Array();
       for (int i = 0; i < 100000; ++i) criteria.append(Criterion("t" + std::to_string(i)));
       return RoundTrip(Bookmark("n", "k", criteria));
     }},
    {"CriteriaOf100000ElementsTheLastNotAnObject",
     [] {
       Json::Value criteria = Array();
       for (int i = 0; i < 99999; ++i) criteria.append(Criterion("t"));
       criteria.append(7);
       return Steps{AddStep(Bookmark("n", "k", criteria), Refused("criteria", "type")),
                    GetNothing()};
     }},
};

class HostileInputTest : public ::testing::TestWithParam<HostileInput> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    ASSERT_TRUE(testing_support::TakeRootGroups());
    host_ = testing_support::Credentials::Current();
    store_ = std::make_unique<testing_support::TestStore>();
    ASSERT_TRUE(module_.ok()) << module_.error();
  }

  // As a host: the check, then the handler when the check passed; the children reaped.
  KOVA::APIResponse Call(const Step& step, std::vector<int>* children) {
    return module_.Call(step.method, testing_support::CallerNamed(step.user), step.params, children)
        .response;
  }

  const testing_support::LoadedModule module_{kModulePath};
  testing_support::Credentials host_;
  std::unique_ptr<testing_support::TestStore> store_;
};

// Compact JSON text, cut short for values too large to print whole.
std::string Shown(const Json::Value& value) {
  const std::string text = JsonText(value);
  if (text.size() <= 400) return text;
  return text.substr(0, 200) + "...(" + std::to_string(text.size()) + " bytes)..." +
         text.substr(text.size() - 100);
}

::testing::AssertionResult SameJson(const Json::Value& actual, const Json::Value& expected) {
  if (JsonText(actual) == JsonText(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Shown(actual) << "\n  want " << Shown(expected);
}

TEST_P(HostileInputTest, GetsTheStatedAnswer) {
  const Steps steps = GetParam().steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.method + " by " + step.user + " with " +
                 Shown(step.params));
    std::vector<int> children;
    const KOVA::APIResponse response = Call(step, &children);
    const Answer& answer = step.answer;
    if (answer.success) {
      ASSERT_EQ(response.GetState(), State::kSuccess)
          << "error " << response.GetErrorCode() << " " << Shown(response.GetDetail());
      EXPECT_TRUE(SameJson(response.GetData(), answer.data));
      EXPECT_EQ(children, std::vector<int>{0}) << "one child per successful call, ended well";
    } else {
      ASSERT_EQ(response.GetState(), State::kError) << Shown(response.GetData());
      EXPECT_EQ(response.GetErrorCode(), answer.code);
      EXPECT_TRUE(SameJson(response.GetDetail(), answer.detail));
      EXPECT_TRUE(children.empty());
    }
    ASSERT_EQ(testing_support::Credentials::Current(), host_);
  }
}

INSTANTIATE_TEST_SUITE_P(Module, HostileInputTest, ::testing::ValuesIn(kHostileInputs),
                         [](const ::testing::TestParamInfo<HostileInput>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// What the host's decoding answers before any module is called

struct HostDecoding {
  const char* name;
  const char* content_type;
  std::string body;
  std::string query;
  int status;  // 0: decoded, and then the parameters are an object
};

std::string Form(const std::string& params) {
  return "api=KOVA.Lumo.Bookmark&version=1&method=add&" + params;
}

const HostDecoding kHostDecodings[] = {
    {"NameNotUtf8InJson", "application/json",
     Request("add", "{\"name\":\"\xff\xfe\",\"keyword\":\"k\",\"criteria\":[]}"), "", 400},
    {"NameALoneSurrogateEscape", "application/json",
     Request("add", R"({"name":"\ud800","keyword":"k","criteria":[]})"), "", 400},
    {"MemberNameNotUtf8", "application/json", Request("add", "{\"\xc0\xaf\":1}"), "", 400},
    {"TitleNotUtf8", "application/json",
     Request("add",
             "{\"name\":\"n\",\"keyword\":\"k\",\"criteria\":[{\"title\":\"\xed\xa0\x80\"}]}"),
     "", 400},
    {"NameNotUtf8InAForm", "application/x-www-form-urlencoded", Form("name=%FF&keyword=k"), "",
     400},
    {"NameNotUtf8InAQuery", "", "", Form("name=%C0%AF&keyword=k"), 400},
    {"NulInsideNameInJson", "application/json",
     Request("add", R"({"name":"a\u0000b","keyword":"k","criteria":[]})"), "", 0},
    {"NulInsideNameInAForm", "application/x-www-form-urlencoded", Form("name=a%00b"), "", 0},
    {"ParametersAnArray", "application/json", Request("add", "[]"), "", 400},
    {"ParametersAString", "application/json", Request("add", "\"name\""), "", 400},
    {"ParametersNull", "application/json", Request("add", "null"), "", 400},
    {"BodyNotAnObject", "application/json", "[" + Request("add", "{}") + "]", "", 400},
    {"CriteriaNested200Levels", "application/json",
     Request("add", R"({"name":"n","keyword":"k","criteria":)" + NestText(200) + "}"), "", 400},
    {"CriteriaNestedToTheLimit", "application/json",
     Request("add", R"({"name":"n","keyword":"k","criteria":)" +
                        NestText(kovalumo::host::kMaxJsonDepth - 2) + "}"),
     "", 0},
    {"CriteriaNestedOneBeyondTheLimit", "application/json",
     Request("add", R"({"name":"n","keyword":"k","criteria":)" +
                        NestText(kovalumo::host::kMaxJsonDepth - 1) + "}"),
     "", 400},
    {"NameOf1MiBInJson", "application/json",
     Request("add", "{\"name\":\"" + std::string(1 << 20, 'n') + "\"}"), "", 0},
    {"OtherCharset", "application/json; charset=iso-8859-1", Request("add", "{}"), "", 415},
};

class HostDecodingTest : public ::testing::TestWithParam<HostDecoding> {};

TEST_P(HostDecodingTest, GetsTheStatedAnswer) {
  const HostDecoding& row = GetParam();
  const auto result = kovalumo::host::DecodeRequest(row.content_type, row.body, row.query);
  if (row.status == 0) {
    ASSERT_FALSE(result.refused()) << result.refusal().status << " " << result.refusal().reason;
    EXPECT_TRUE(result.value().params.isObject());
    EXPECT_EQ(result.value().method, "add");
  } else {
    ASSERT_TRUE(result.refused());
    EXPECT_EQ(result.refusal().status, row.status) << result.refusal().reason;
    EXPECT_FALSE(result.refusal().reason.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Host, HostDecodingTest, ::testing::ValuesIn(kHostDecodings),
                         [](const ::testing::TestParamInfo<HostDecoding>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
