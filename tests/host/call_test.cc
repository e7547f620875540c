// PerformCall with checks and handlers of the test's own, linked in: the order of the two, and
// what the host makes of every way they can misbehave.
#include "call/call.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <stdexcept>
#include <string>

#include "syslog_capture.h"

namespace kovalumo::host {
namespace {

// Raised by each handler of the table below and set back to 0 before each case, so a case can show
// that a refusing or throwing check kept its handler from running at all.
int handler_runs = 0;

bool Pass(KOVA::APIRequest*, KOVA::APIResponse*) { return true; }
bool Refuse(KOVA::APIRequest*, KOVA::APIResponse* response) {
  response->SetError(120, Json::Value("bad"));
  return false;
}
bool RefuseSilently(KOVA::APIRequest*, KOVA::APIResponse*) { return false; }
// Passes, yet leaves an error in the response that the handler then gets. With Succeed as the
// handler the outcome must be plain success, with no trace of code 150.
bool PassWithError(KOVA::APIRequest*, KOVA::APIResponse* response) {
  response->SetError(150, Json::Value());
  return true;
}
bool CheckThrows(KOVA::APIRequest*, KOVA::APIResponse*) { throw std::invalid_argument("no"); }
bool CheckThrowsInt(KOVA::APIRequest*, KOVA::APIResponse*) { throw 7; }
// The byte \xFF cannot stand in UTF-8 text, so this message cannot go into the response as it is;
// a fixed phrase in brackets takes its place.
bool CheckThrowsBadText(KOVA::APIRequest*, KOVA::APIResponse*) {
  throw std::runtime_error("bad \xFF text");
}

void Succeed(KOVA::APIRequest*, KOVA::APIResponse* response) {
  ++handler_runs;
  response->SetSuccess(Json::Value(1));
}
void Fail(KOVA::APIRequest*, KOVA::APIResponse* response) {
  ++handler_runs;
  response->SetError(121, Json::Value());
}
void Nothing(KOVA::APIRequest*, KOVA::APIResponse*) { ++handler_runs; }
// Sets a success before it throws. The response must then be the host's error, as "half done"
// would tell the caller that a broken call had worked.
void Throws(KOVA::APIRequest*, KOVA::APIResponse* response) {
  ++handler_runs;
  response->SetSuccess(Json::Value("half done"));
  throw std::runtime_error("store gone");
}
void ThrowsInt(KOVA::APIRequest*, KOVA::APIResponse*) {
  ++handler_runs;
  throw 3;
}

// module_failed is true where check or handler broke the rules, not where they refused in the
// proper way: codes 120 and 121 set by the module itself leave it false.
struct Case {
  const char* name;
  KOVA::APICheck check;
  KOVA::APIHandler handler;
  bool handler_runs;
  bool module_failed;
  std::string line;
};

TEST(PerformCall, ChecksFirstAndTurnsMisbehaviourIntoHostErrors) {
  const std::string m = "T.m (version 1)";
  // One raw string uses the delimiter J because its text holds a closing bracket followed by a
  // quote, which would end a plain raw string too early.
  const Case cases[] = {
      {"success", Pass, Succeed, true, false, R"({"success":true,"data":1})"},
      {"handler error", Pass, Fail, true, false,
       R"({"success":false,"error":{"code":121,"detail":null}})"},
      {"check refuses", Refuse, Succeed, false, false,
       R"({"success":false,"error":{"code":120,"detail":"bad"}})"},
      {"the handler's outcome replaces the check's", PassWithError, Succeed, true, false,
       R"({"success":true,"data":1})"},
      {"check refuses without an error", RefuseSilently, Succeed, false, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the check refused the call without an error"}})"},
      {"check throws", CheckThrows, Succeed, false, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the check threw an exception: no"}})"},
      {"check throws an int", CheckThrowsInt, Succeed, false, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the check threw an exception that is not a std::exception"}})"},
      {"message not UTF-8", CheckThrowsBadText, Succeed, false, true,
       R"J({"success":false,"error":{"code":1,"detail":"T.m (version 1): the check threw an exception: (a message that is not UTF-8)"}})J"},
      {"handler sets nothing", Pass, Nothing, true, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the handler left no response"}})"},
      {"handler throws after success", Pass, Throws, true, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the handler threw an exception: store gone"}})"},
      {"handler throws an int", Pass, ThrowsInt, true, true,
       R"({"success":false,"error":{"code":1,"detail":"T.m (version 1): the handler threw an exception that is not a std::exception"}})"},
  };
  for (const Case& c : cases) {
    // Counter and captured log outlive a case, so both are cleared first; otherwise the counts
    // below would include the runs and entries of earlier cases.
    handler_runs = 0;
    testing_support::ClearLog();
    const CallOutcome outcome =
        PerformCall(c.check, c.handler, {1001, "s", "alice"}, Json::Value(Json::objectValue), m);
    EXPECT_EQ(outcome.response.Encode(), c.line) << c.name;
    EXPECT_EQ(handler_runs, c.handler_runs ? 1 : 0) << c.name;
    EXPECT_EQ(outcome.module_failed, c.module_failed) << c.name;
    // Each host error is logged once, with its detail.
    const auto log = testing_support::CapturedLog();
    if (c.module_failed) {
      ASSERT_EQ(log.size(), 1u) << c.name;
      EXPECT_EQ(log[0].priority, LOG_ERR);
      // Rebuilds the expected response around the logged text, which proves that log and caller
      // get the same detail. This works because none of these messages holds a character that JSON
      // would escape.
      EXPECT_EQ("{\"success\":false,\"error\":{\"code\":1,\"detail\":\"" + log[0].text + "\"}}",
                c.line)
          << c.name;
    } else {
      // A proper refusal or error of the module is an ordinary answer and must leave nothing in
      // the log.
      EXPECT_TRUE(log.empty()) << c.name;
    }
  }
}

// Where Record leaves what it was given. It is a plain function with no state of its own, so the
// test reads the values from here after the call.
Json::Value seen;
void Record(KOVA::APIRequest* request, KOVA::APIResponse* response) {
  seen = Json::Value(Json::objectValue);
  seen["uid"] = request->GetLoginUID();
  seen["session"] = request->GetSessionID();
  seen["user"] = request->GetLoginUserName();
  seen["params"] = request->GetParams();
  response->SetSuccess(Json::Value());
}

TEST(PerformCall, HandsTheCallerAndParametersToTheModule) {
  Json::Value params(Json::objectValue);
  params["name"] = "n";
  // The uid is above 65535 on purpose: cut to 16 bits, 100000 would arrive as 34464.
  const CallOutcome outcome = PerformCall(Pass, Record, {100000, "id-1", "erin"}, params, "T.r");
  EXPECT_EQ(outcome.response.GetState(), KOVA::APIResponse::State::kSuccess);
  EXPECT_EQ(seen["uid"].asUInt(), 100000u);
  EXPECT_EQ(seen["session"], "id-1");
  EXPECT_EQ(seen["user"], "erin");
  EXPECT_EQ(seen["params"], params);
}

}  // namespace
}  // namespace kovalumo::host
