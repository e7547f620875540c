// "lumo-host serve" as a separate process on a loopback port of its own choosing, with the
// bookmark module and the tests' module, talked to with a real HTTP client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "http/serve_counters.h"
#include "parse_json.h"
#include "process_credentials.h"
#include "test_sessions.h"
#include "wire/text.h"
#include "wire_form.h"

namespace {

using host_testing::ChildrenOf;
using host_testing::Ended;
using host_testing::kAlice;
using host_testing::kBob;
using host_testing::kBookmarkModule;
using host_testing::kHostProgram;
using host_testing::kTestModule;
using testing_support::ParseJson;

// The sessions file lists this id, so it passes the session lookup and is refused one step later,
// when its user is looked up.
const std::string kGhost = "ghost-session-0123456789abcdef";  // names a user nobody knows
using host_testing::HostError;
using host_testing::kDone;
using host_testing::kMaxBodyBytes;
using host_testing::Request;

// The line serve prints when it stops: every counter in its order, 0 but those of `counts`.
std::string StoppedLine(const std::map<std::string, int>& counts) {
  // Walks the host's own counter table, so a counter added there shows up here with 0 by itself. A
  // key of `counts` that names no counter adds nothing to the line.
  std::string line = "stopped:";
  for (const kovalumo::host::CounterInfo& counter : kovalumo::host::kCounters) {
    const auto count = counts.find(counter.name);
    line += std::string(" ") + counter.name + "=" +
            std::to_string(count == counts.end() ? 0 : count->second);
  }
  return line + "\n";
}

// Picks the body encoding and the place of the session id together: the first three carry it in
// X-Session-Id, while kCookie posts JSON with the id in a cookie.
enum class Via { kJson, kForm, kQuery, kCookie };

// A status of -1 means that no HTTP response came, so a comparison with an expected status fails.
struct Answer {
  int status = -1;
  std::string body;
};

// Gives each test its own store folder and sessions file, but starts no host: a test calls Start
// itself with the number of workers it needs, and may do so again after a Stop. Send, Call and
// Stats need a Start that succeeded, because it creates the client.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workers run as euid 0 and switch their effective ids for calls, which takes root.
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<host_testing::StoreFolder>();
    // One "id user" pair to a line, with a comment line first. The mode matters: the host refuses
    // a sessions file that group or others may read.
    sessions_ = store_->WriteFile(
        "sessions",
        "# the tests' sessions\n" + kAlice + " alice\n" + kBob + " bob\n" + kGhost + " nobody\n",
        0600);
  }

  // Every host of a test must stop cleanly, whatever the test did with it.
  void TearDown() override {
    // `host_` is null when a test was skipped or never called Start. A test that has already ended
    // its host must leave `stopped_` true, or the host would be stopped a second time here.
    if (host_ != nullptr && !stopped_) Stop();
  }

  void Start(int workers = 3) {
    // Cleared before the launch, so that a host that starts but never listens is still stopped by
    // TearDown.
    stopped_ = false;
    host_ = std::make_unique<host_testing::ServedHost>(
        std::vector<std::string>{"--sessions", sessions_, "--workers", std::to_string(workers),
                                 "--module", kBookmarkModule, "--module", kTestModule},
        host_testing::HostEnvironment(store_->db()));
    std::string line;
    // A fatal assertion returns from Start alone and leaves the caller running. Callers therefore
    // wrap Start in ASSERT_NO_FATAL_FAILURE, or check for the failure themselves once they have
    // restored what they changed.
    ASSERT_TRUE(host_->WaitUntilListening(&line)) << "the host did not start: " << line;
    // The host picks its port itself, so the client can be made only once the host is listening.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
    client_->set_connection_timeout(10);
    client_->set_read_timeout(30);
    client_->set_write_timeout(30);
  }

  // Stops the host with `signal`; returns what it printed after its first line.
  std::string Stop(int signal = SIGTERM) {
    // Set before the expectation below, so that a bad exit status is reported once and TearDown
    // does not try again.
    stopped_ = true;
    std::string rest;
    EXPECT_EQ(host_->Stop(signal, &rest), 0) << rest;
    return rest;
  }

  // An empty `session` sends no credential at all. The payload goes out as it is, so for kQuery
  // and kForm the caller must have percent-encoded it already.
  Answer Send(Via via, const std::string& session, const std::string& payload) {
    httplib::Headers headers;
    if (!session.empty() && via != Via::kCookie) headers.emplace("X-Session-Id", session);
    // As a browser sends a call of the host's own page.
    if (!session.empty() && via == Via::kCookie) {
      // The id comes second, so the host has to find it among several cookies.
      headers.emplace("Cookie", "lang=en; id=" + session);
      // Without this header or an Origin of its own, the host answers a call made by the cookie
      // with 403.
      headers.emplace("Sec-Fetch-Site", "same-origin");
    }
    httplib::Result result =
        via == Via::kQuery ? client_->Get("/webapi/entry?" + payload, headers)
        : via == Via::kForm
            ? client_->Post("/webapi/entry", headers, payload, "application/x-www-form-urlencoded")
            : client_->Post("/webapi/entry", headers, payload, "application/json");
    if (!result) {
      // ASSERT macros need a function that returns void, so the failure is recorded here and a
      // default Answer is returned.
      ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body};
  }
  // Posts JSON with the session header; without the last two arguments the call goes to the
  // bookmark API.
  Answer Call(const std::string& session, const std::string& method, const std::string& params,
              const std::string& api = KOVALUMO_API_NAME, int version = KOVALUMO_API_VERSION) {
    return Send(Via::kJson, session, Request(method, params, api, version));
  }

  // Reads the counters from /stats, a request that is not itself counted in "requests". On failure
  // the result is a null value, whose members are null too, so comparisons with expected numbers
  // fail.
  Json::Value Stats() {
    httplib::Result result = client_->Get("/stats");
    if (!result || result->status != 200) {
      ADD_FAILURE() << "no stats";
      return Json::Value();
    }
    return ParseJson(result->body);
  }

  // The children of the last calls end a moment after their responses are sent; waits, within
  // a bound, for every success to have its child reaped.
  Json::Value StatsOnceReaped() {
    // Polls up to 300 times, 100 ms apart, so about 30 seconds at most. If the numbers never meet,
    // the last ones are returned all the same and the caller's expectations show them.
    Json::Value stats = Stats();
    for (int i = 0; i < 300 && stats["children_reaped"] != stats["successes"]; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stats = Stats();
    }
    return stats;
  }

  std::vector<pid_t> Workers() const { return host_testing::WorkersOf(host_->pid()); }

  // Members are destroyed in reverse order, so the client and the host go before the folder that
  // holds the host's database and sessions file.
  std::unique_ptr<host_testing::StoreFolder> store_;
  std::string sessions_;
  std::unique_ptr<host_testing::ServedHost> host_;
  std::unique_ptr<httplib::Client> client_;
  // True until Start runs, so that TearDown has nothing to stop in a test that starts no host
  // through it.
  bool stopped_ = true;
};

// The steps share one store and build on each other, so their order matters. Alice adds two
// bookmarks and lists them; Bob sees none and cannot delete hers; she deletes "big", fails to add
// "two words" again, fails to add one without criteria, and ends with one bookmark.
TEST_F(ServeTest, BookmarkMethodsInEveryEncoding) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Step {
    Via via;
    std::string session;
    std::string payload;
    std::string body;
  };
  const std::string bookmark = "api=KOVA.Lumo.Bookmark&version=1&method=";
  // In the form step "two+words" decodes to "two words", %C3%A9 to the two bytes C3 A9, and the
  // criteria to [{"title":"t"}], which is what the later listings show.
  const std::vector<Step> steps = {
      {Via::kJson, kAlice,
       Request("add", R"({"name":"big","keyword":"iso","criteria":[{"title":"size"}]})"), kDone},
      {Via::kForm, kAlice,
       bookmark +
           "add&name=two+words&keyword=%C3%A9t%C3%A9&criteria=%5B%7B%22title%22%3A%22t%22%7D%5D",
       kDone},
      {Via::kQuery, kAlice, bookmark + "get",
       R"({"success":true,"data":{"bookmarks":[{"criteria":[{"title":"size"}],"keyword":"iso","name":"big"},)"
       "{\"criteria\":[{\"title\":\"t\"}],\"keyword\":\"\xC3\xA9t\xC3\xA9\",\"name\":\"two "
       "words\"}],"
       "\"total\":2}}"},
      {Via::kCookie, kBob, Request("get", "{}"),
       R"({"success":true,"data":{"bookmarks":[],"total":0}})"},
      {Via::kJson, kBob, Request("del", R"({"name":"big"})"),
       R"({"success":false,"error":{"code":121,"detail":null}})"},
      {Via::kQuery, kAlice, bookmark + "del&name=big", kDone},
      {Via::kJson, kAlice, Request("add", R"({"name":"two words","keyword":"","criteria":[]})"),
       R"({"success":false,"error":{"code":121,"detail":null}})"},
      {Via::kForm, kAlice, bookmark + "add&name=n&keyword=k",
       R"({"success":false,"error":{"code":120,"detail":{"name":"criteria","reason":"required"}}})"},
      {Via::kCookie, kAlice, Request("get", "{}"),
       "{\"success\":true,\"data\":{\"bookmarks\":[{\"criteria\":[{\"title\":\"t\"}],\"keyword\":"
       "\"\xC3\xA9t\xC3\xA9\",\"name\":\"two words\"}],\"total\":1}}"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Answer answer = Send(steps[i].via, steps[i].session, steps[i].payload);
    // A refusal by the module, such as code 121 or 120, still travels with HTTP status 200.
    EXPECT_EQ(answer.status, 200) << "step " << i;
    // The host ends a response with a newline, which the table leaves out.
    EXPECT_EQ(answer.body, steps[i].body + "\n") << "step " << i;
  }
}

// An array parameter's JSON text in a form or a query takes a surrogate escape only in its
// pair, kept as its four-byte character; alone it is refused by the check, and nothing stored.
TEST_F(ServeTest, ArrayTextTakesSurrogateEscapesOnlyInPairs) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string add = "api=KOVA.Lumo.Bookmark&version=1&method=add&keyword=k&criteria=";
  const std::string refused =
      R"({"success":false,"error":{"code":120,"detail":{"name":"criteria","reason":"type"}}})"
      "\n";
  struct Case {
    Via via;
    std::string payload;
    std::string body;
  };
  const Case cases[] = {
      {Via::kForm, add + "%5B%7B%22title%22%3A%22%5Cudc00%22%7D%5D&name=low", refused},
      {Via::kQuery, add + "%5B%7B%22title%22%3A%22%5Cud800%22%7D%5D&name=high", refused},
      {Via::kQuery, add + "%5B%7B%22title%22%3A%22%5Cude00%5Cud83d%22%7D%5D&name=reversed",
       refused},
      {Via::kForm, add + "%5B%7B%22title%22%3A%22%5Cud83d%5Cude00%22%7D%5D&name=pair",
       std::string(kDone) + "\n"},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.via, kAlice, c.payload);
    EXPECT_EQ(answer.status, 200) << c.payload;
    EXPECT_EQ(answer.body, c.body) << c.payload;
  }
  const Answer listed = Call(kAlice, "get", "{}");
  EXPECT_EQ(
      listed.body,
      "{\"success\":true,\"data\":{\"bookmarks\":[{\"criteria\":[{\"title\":\"\xF0\x9F\x98\x80\"}],"
      "\"keyword\":\"k\",\"name\":\"pair\"}],\"total\":1}}\n");
}

// Another site's page can make a browser send the cookie with a form or a link, but cannot make
// it say that the request comes from the host's own origin, nor set the session header.
TEST_F(ServeTest, CallsByTheCookieFromElsewhereAreRefusedAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Stored through the session header, as the target of the deletions below. The listing at the
  // end must show it alone: a deletion that got through would remove it, an addition would put
  // "planted" beside it.
  ASSERT_EQ(Call(kAlice, "add", R"({"name":"kept","keyword":"k","criteria":[]})").body,
            std::string(kDone) + "\n");
  // The origin includes the port, so it is known only after Start.
  const std::string own = "http://127.0.0.1:" + std::to_string(host_->port());
  const std::string cookie = "id=" + kAlice;
  const std::string add =
      "api=KOVA.Lumo.Bookmark&version=1&method=add&name=planted&keyword=k&"
      "criteria=%5B%5D";
  const std::string del = "api=KOVA.Lumo.Bookmark&version=1&method=del&name=kept";
  // `why` is the end of the expected 403 message; the beginning is the same for every refusal.
  struct Case {
    const char* name;
    bool get;
    std::string payload;
    httplib::Headers headers;
    const char* why;  // nullptr: served
  };
  // For a GET the method is the reason given, even when Sec-Fetch-Site says cross-site as well.
  // The last two cases are served: one uses the session header, which is not bound to an origin,
  // the other has an Origin equal to the host's own and no Sec-Fetch-Site.
  const Case cases[] = {
      {"a form of another site",
       false,
       add,
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
       "this one comes from another site"},
      {"a link of another site",
       true,
       del,
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}},
       "this one is a GET"},
      {"a typed address",
       true,
       del,
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "none"}},
       "this one is a GET"},
      {"another port of the same host",
       false,
       del,
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}},
       "this one comes from another origin of the same site"},
      {"another port, without Fetch Metadata",
       false,
       add,
       {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}},
       "this one comes from another origin"},
      {"no word of where it comes from",
       false,
       del,
       {{"Cookie", cookie}},
       "this one says neither Sec-Fetch-Site nor Origin"},
      {"the session header from anywhere",
       false,
       "api=Test.Host&version=1&method=echo",
       {{"X-Session-Id", kAlice},
        {"Origin", "http://evil.example"},
        {"Sec-Fetch-Site", "cross-site"}},
       nullptr},
      {"the host's own origin",
       false,
       "api=Test.Host&version=1&method=echo",
       {{"Cookie", cookie}, {"Origin", own}},
       nullptr},
  };
  for (const Case& c : cases) {
    httplib::Result result = c.get ? client_->Get("/webapi/entry?" + c.payload, c.headers)
                                   : client_->Post("/webapi/entry", c.headers, c.payload,
                                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << c.name;
    if (c.why == nullptr) {
      EXPECT_EQ(result->status, 200) << c.name << ": " << result->body;
      // rfind with position 0 can match only at the start, so this is a prefix test; the echoed
      // data does not matter here.
      EXPECT_EQ(result->body.rfind(R"({"success":true,)", 0), 0u) << c.name << ": " << result->body;
    } else {
      EXPECT_EQ(result->status, 403) << c.name;
      // The raw string keeps its backslashes because the message is compared in the JSON-escaped
      // form it has in the body.
      EXPECT_EQ(result->body,
                HostError(6, std::string(R"(a call authenticated by the cookie \"id\" is served )"
                                         "only as a POST from this host's own pages: ") +
                                 c.why))
          << c.name;
    }
  }
  EXPECT_EQ(
      Call(kAlice, "get", "{}").body,
      R"({"success":true,"data":{"bookmarks":[{"criteria":[],"keyword":"k","name":"kept"}],"total":1}})"
      "\n");
}

// A module's child goes on after the worker has answered. It holds neither the host's
// listening socket (the address would stay taken after the host ends) nor the connection it
// was forked in (the client's socket would stay open): the worker's fork handler closes both,
// and the host serving on TCP has no other network socket.
TEST_F(ServeTest, AModulesChildHoldsNeitherTheListenerNorTheConnection) {
  // With a single worker, the child reported by the call must be among the children of
  // `workers.front()`.
  ASSERT_NO_FATAL_FAILURE(Start(1));
  const Answer answer = Call(kAlice, "fork_and_stop", "{}", "Test.Host");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const pid_t child = ParseJson(answer.body)["data"]["child"].asInt();
  // A missing "child" member reads as 0, and kill with pid 0 would signal the test's own process
  // group, so the test must end here in that case.
  ASSERT_GT(child, 0);
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  // Gives the process state letter, 'T' for stopped, or '?' when the worker has no such child.
  const auto state = [&] {
    for (const auto& process : ChildrenOf(workers.front())) {
      if (process.pid == child) return process.state;
    }
    return '?';
  };
  // The child is stopped before it does anything of its own: what it holds, it got at the fork.
  for (int i = 0; i < 300 && state() != 'T'; ++i) {
    // Up to 300 waits of 10 ms, about 3 seconds; the expectation after the loop reports a child
    // that never stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state(), 'T');
  // Sockets of the network, listening or connected, whatever their state; the system log's
  // socket, should the worker have one open, is a Unix socket and the child's as well.
  const std::set<unsigned long> unix_sockets = testing_support::UnixSockets();
  size_t network_sockets = 0;
  // Counts by exclusion: a socket whose inode is not in the list of Unix sockets is taken for a
  // network one.
  for (const unsigned long inode : testing_support::SocketsHeldBy(child)) {
    if (unix_sockets.count(inode) == 0) ++network_sockets;
  }
  EXPECT_EQ(network_sockets, 0u);
  // SIGKILL ends a stopped process without a SIGCONT first.
  kill(child, SIGKILL);
}

TEST_F(ServeTest, TheCallerIsOnlyTheUserOfTheSession) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* name;
    Via via;
    std::string session;
    int status;
    std::string body;
  };
  // The parameters claim to be Bob with uid 0. The answer must return them untouched under
  // "params", while the caller's own "user" and "uid" come from the session.
  const std::string echo = Request("echo", R"({"user":"bob","uid":0})", "Test.Host");
  // The id with one character added and its first 20 characters are both unknown sessions: only
  // the whole id matches.
  const Case cases[] = {
      {"header", Via::kJson, kAlice, 200,
       R"({"success":true,"data":{"has_session":true,"params":{"uid":0,"user":"bob"},"uid":1001,"user":"alice"}})"
       "\n"},
      {"cookie", Via::kCookie, kBob, 200,
       R"({"success":true,"data":{"has_session":true,"params":{"uid":0,"user":"bob"},"uid":1002,"user":"bob"}})"
       "\n"},
      {"no session", Via::kJson, "", 401,
       HostError(
           4,
           R"(no session: present a session id in the X-Session-Id header or the cookie \"id\")")},
      {"unknown session", Via::kJson, kAlice + "x", 401, HostError(4, "unknown session")},
      {"session of a prefix", Via::kCookie, kAlice.substr(0, 20), 401,
       HostError(4, "unknown session")},
      {"user not in the database", Via::kJson, kGhost, 401,
       HostError(4, "the session's user cannot be found")},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.via, c.session, echo);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    // A session id is a secret: never echoed by the host.
    for (const std::string& id : {kAlice, kBob, kGhost}) {
      // Looks for the first 12 characters only, so an id echoed in shortened form is found too.
      EXPECT_EQ(answer.body.find(id.substr(0, 12)), std::string::npos) << c.name;
    }
  }
  const Json::Value stats = Stats();
  // All six requests are counted, but only the two with a usable session became calls. The four
  // 401 answers stopped before the module.
  EXPECT_EQ(stats["requests"], 6);
  EXPECT_EQ(stats["calls"], 2);
}

TEST_F(ServeTest, RefusesBeforeAnyModuleCodeRuns) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    std::string response;
  };
  // The first two cases fix the size limit as inclusive: one byte more gives 413, while a body of
  // exactly the limit goes on to the JSON parser, which finds only spaces. The "overlong form"
  // body is plain ASCII on the wire, so its refusal shows that UTF-8 is checked after
  // percent-decoding.
  const Case cases[] = {
      {"one byte too large", "application/json", std::string(kMaxBodyBytes + 1, ' '), 413,
       HostError(5, "the request is larger than " + kovalumo::host::ByteSize(kMaxBodyBytes))},
      {"as large as allowed", "application/json", std::string(kMaxBodyBytes, ' '), 400,
       HostError(2, "the request is not valid JSON: no value")},
      {"byte FF", "application/json", Request("get", "{\"name\":\"\xFF\"}"), 400,
       HostError(2, "the request is not valid UTF-8")},
      {"surrogate escape", "application/json", Request("add", R"({"name":"\udc00"})"), 400,
       HostError(2,
                 "the request is not valid JSON: a \\\\u escape of a surrogate without its pair "
                 "at byte 74")},
      {"overlong form", "application/x-www-form-urlencoded",
       "api=KOVA.Lumo.Bookmark&version=1&method=del&name=%C0%AF", 400,
       HostError(2, "the request is not valid UTF-8")},
      {"array", "application/json", "[]", 400, HostError(2, "the request is not a JSON object")},
      {"no method", "application/json", R"({"api":"KOVA.Lumo.Bookmark","version":1})", 400,
       HostError(2, R"(member \"method\" must be a non-empty string)")},
      {"plain text", "text/plain", "api=KOVA.Lumo.Bookmark&version=1&method=get", 415,
       HostError(2,
                 "a request body must be application/json or "
                 "application/x-www-form-urlencoded")},
      {"unknown method", "application/json", Request("frob", "{}"), 404,
       HostError(3, "API KOVA.Lumo.Bookmark version 1 has no method frob")},
      {"unknown version", "application/json", Request("get", "{}", "KOVA.Lumo.Bookmark", 7), 404,
       HostError(3, "no module serves API KOVA.Lumo.Bookmark version 7")},
      {"handler without a check", "application/json", Request("unchecked", "{}", "Test.Host"), 500,
       HostError(1, "API Test.Host version 1 method unchecked has a handler but no check in " +
                        kTestModule + "; it is not served")},
  };
  for (const Case& c : cases) {
    // The session is valid in every case, so none of the refusals can be due to a missing caller.
    httplib::Result result =
        client_->Post("/webapi/entry", {{"X-Session-Id", kAlice}}, c.body, c.content_type.c_str());
    ASSERT_TRUE(result) << c.name << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, c.response) << c.name;
  }
  // An unknown path gets the host's JSON error body as well, not an empty or HTML page.
  httplib::Result no_path = client_->Get("/webapi/other");
  ASSERT_TRUE(no_path);
  EXPECT_EQ(no_path->status, 404);
  EXPECT_EQ(no_path->body, HostError(6, "refused with HTTP status 404"));

  const Json::Value stats = Stats();
  // No request in the table may have counted as a call; the absent store file below shows the same
  // from the module's side.
  EXPECT_EQ(stats["calls"], 0);
  // The store is made at the module's first use of it.
  EXPECT_NE(access(store_->db().c_str(), F_OK), 0);
}

TEST_F(ServeTest, AModuleThatFailsLeavesTheWorkerServing) {
  // One worker takes all the calls, so comparing its pid before and after shows whether it
  // survived them.
  ASSERT_NO_FATAL_FAILURE(Start(1));
  struct Case {
    const char* method;
    int status;
    std::string body;
  };
  // Exceptions, a missing response and a refusal without an error all become a 500 with host error
  // 1. The last case is a proper refusal: the module's own error passes through with status 200.
  const Case cases[] = {
      {"throw", 500,
       HostError(1,
                 "Test.Host.throw (version 1): the handler threw an exception: handler exploded")},
      {"throw_int", 500,
       HostError(1,
                 "Test.Host.throw_int (version 1): the handler threw an exception that is not "
                 "a std::exception")},
      {"check_throws", 500,
       HostError(1,
                 "Test.Host.check_throws (version 1): the check threw an exception: check "
                 "exploded")},
      {"empty", 500, HostError(1, "Test.Host.empty (version 1): the handler left no response")},
      {"refuse_silently", 500,
       HostError(1,
                 "Test.Host.refuse_silently (version 1): the check refused the call without "
                 "an error")},
      {"refuse", 200,
       R"({"success":false,"error":{"code":150,"detail":"refused by the check"}})"
       "\n"},
  };
  const int worker = Stats()["worker_pid"].asInt();
  for (const Case& c : cases) {
    const Answer answer = Call(kAlice, c.method, "{}", "Test.Host");
    EXPECT_EQ(answer.status, c.status) << c.method;
    EXPECT_EQ(answer.body, c.body) << c.method;
  }
  // The same worker still serves after the failures, here with version 2 of the test API.
  EXPECT_EQ(Call(kAlice, "echo", "{}", "Test.Host", 2).body,
            R"({"success":true,"data":"version 2"})"
            "\n");
  const Json::Value stats = Stats();
  EXPECT_EQ(stats["worker_pid"].asInt(), worker);
  EXPECT_EQ(stats["worker_restarts"], 0);
}

TEST_F(ServeTest, ABurstOfCallsLeavesNoZombies) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  // Must be even: the calls alternate between two users, so each one owns 80 / 2 = 40 bookmarks,
  // the total every get expects.
  constexpr int kBookmarks = 80;
  constexpr int kGets = 40;
  const std::string bookmark = "api=KOVA.Lumo.Bookmark&version=1&method=";
  int answered = 0;
  for (int i = 0; i < kBookmarks; ++i) {
    const std::string params =
        R"({"name":"b)" + std::to_string(i) + R"(","keyword":"k","criteria":[{"title":"t"}]})";
    // The comparison adds 1 when the body matches, so one counter covers all three loops.
    answered += Call(i % 2 == 0 ? kAlice : kBob, "add", params).body == std::string(kDone) + "\n";
  }
  for (int i = 0; i < kGets; ++i) {
    const Answer answer = Send(Via::kQuery, i % 2 == 0 ? kAlice : kBob, bookmark + "get");
    answered += ParseJson(answer.body)["data"]["total"] == kBookmarks / 2;
  }
  // The parity of `i` picks the same user as in the adding loop, so everyone deletes their own
  // bookmarks; b3, for example, is Bob's both times.
  for (int i = 0; i < kBookmarks; ++i) {
    const Answer answer =
        Send(Via::kForm, i % 2 == 0 ? kAlice : kBob, bookmark + "del&name=b" + std::to_string(i));
    answered += answer.body == std::string(kDone) + "\n";
  }
  // 80 adds, 80 deletes and 40 gets make 200 calls.
  const int calls = 2 * kBookmarks + kGets;
  EXPECT_EQ(answered, calls);

  // Waits for the reaping, because the last responses arrive before their children have been
  // collected.
  const Json::Value stats = StatsOnceReaped();
  EXPECT_EQ(stats["calls"], calls);
  EXPECT_EQ(stats["successes"], calls);
  EXPECT_EQ(stats["children_reaped"], calls);
  EXPECT_EQ(stats["children_failed"], 0);
  EXPECT_EQ(stats["worker_restarts"], 0);

  const std::vector<pid_t> workers = Workers();
  EXPECT_EQ(workers.size(), 4u);
  for (const pid_t worker : workers) {
    EXPECT_FALSE(host_testing::Ended(worker)) << "worker " << worker;
    // A credential switch in a process of several threads is broadcast to all of them.
    EXPECT_EQ(host_testing::ThreadCount(worker), 1) << "worker " << worker;
    for (const auto& child : ChildrenOf(worker)) {
      // 'Z' is a child that has ended and that its parent has not waited for yet.
      EXPECT_NE(child.state, 'Z') << "zombie " << child.pid << " of worker " << worker;
    }
  }
  EXPECT_EQ(Call(kAlice, "get", "{}").body, R"({"success":true,"data":{"bookmarks":[],"total":0}})"
                                            "\n");

  const std::string rest = Stop();
  // The get above is one more call, so the line reports 201 children. The search text also relies
  // on these two counters being neighbours in the printed order.
  EXPECT_NE(rest.find("children_reaped=" + std::to_string(calls + 1) + " children_failed=0"),
            std::string::npos)
      << rest;
}

TEST_F(ServeTest, AWorkerThatDiesIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(Start(2));
  const std::vector<pid_t> before = Workers();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(kill(before[0], SIGKILL), 0);

  std::vector<pid_t> after = Workers();
  // Waits up to 100 times 50 ms, about 5 seconds. The count alone is not enough: right after the
  // kill the list may still hold the old pid, and so still have two entries.
  for (int i = 0;
       i < 100 && (after.size() != 2 || std::count(after.begin(), after.end(), before[0]) != 0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = Workers();
  }
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(std::count(after.begin(), after.end(), before[0]), 0);
  // The other worker must keep its pid: only the dead one is replaced.
  EXPECT_EQ(std::count(after.begin(), after.end(), before[1]), 1);

  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call(kAlice, "get", "{}").status, 200);
  EXPECT_EQ(Stats()["worker_restarts"], 1);
  const std::string rest = Stop();
  EXPECT_NE(rest.find("worker_restarts=1"), std::string::npos) << rest;
}

// The worker's identity is compared whole after every call: other groups under the same ids
// end the worker, with a line that names both identities.
TEST_F(ServeTest, AWorkerLeftWithOtherGroupsEndsWithItsLine) {
  // The file has to exist beforehand, because the open below does not create it.
  const std::string log = store_->WriteFile("host.err", "", 0600);
  {
    // The host's log goes to its standard error, which is this test's: into the file for now.
    const int saved = dup(2);
    // O_CLOEXEC closes this descriptor in the host, while the copy that dup2 makes as descriptor 2
    // does not inherit the flag and stays open there.
    const int file = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_TRUE(saved >= 0 && file >= 0 && dup2(file, 2) == 2);
    // Not wrapped in ASSERT_NO_FATAL_FAILURE: returning at this point would leave the test's own
    // standard error in the file. The check of `client_` after the block catches a failed start
    // instead.
    Start(1);
    dup2(saved, 2);
    close(saved);
    close(file);
  }
  ASSERT_NE(client_, nullptr);
  const std::vector<pid_t> before = Workers();
  const Answer answer = Call(kAlice, "regroup", "{}", "Test.Host");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, HostError(1, "the host failed to serve the request"));
  std::vector<pid_t> after = Workers();
  // One worker with the old pid means that the change has not happened yet, and an empty list that
  // the replacement is still to come; the loop waits through both.
  for (int i = 0; i < 100 && (after.size() != 1 || after == before); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = Workers();
  }
  EXPECT_NE(after, before) << "the worker was not replaced";
  EXPECT_EQ(Call(kAlice, "echo", "{}", "Test.Host").status, 200);
  EXPECT_EQ(Stats()["worker_restarts"], 1);
  // Stopped before the log is read, so that the host has finished writing to it.
  Stop();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Test.Host.regroup (version 1) returned under euid 0, egid 0, groups {0 "
                      "4242} instead of euid 0, egid 0, groups {0}; the worker ends"),
            std::string::npos)
      << text;
}

TEST_F(ServeTest, StopsCleanlyOnInterruptAndTerminate) {
  // Each signal gets a fresh host, and so counters that begin at 0.
  for (const int signal : {SIGINT, SIGTERM}) {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    // Taken while the host runs, since they are looked up through its pid.
    const std::vector<pid_t> workers = Workers();
    EXPECT_EQ(Call(kAlice, "get", "{}").status, 200);
    const std::string rest = Stop(signal);
    // Compares everything printed after the first line, so any other counter above 0 or any extra
    // output fails. The reaped child shows that the host collects the call's child before it
    // prints the line.
    EXPECT_EQ(rest, StoppedLine(
                        {{"requests", 1}, {"calls", 1}, {"successes", 1}, {"children_reaped", 1}}))
        << "signal " << signal;
    for (const pid_t worker : workers) {
      EXPECT_TRUE(Ended(worker)) << "worker " << worker << " outlived the host";
    }
  }
}

TEST_F(ServeTest, WorkersEndWhenTheSupervisorIsKilled) {
  ASSERT_NO_FATAL_FAILURE(Start(2));
  // Calls switch the workers' effective ids, which clears a parent-death signal set before.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Call(kAlice, "get", "{}").status, 200);
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 2u);
  // Goes to the host object directly, because the fixture's Stop expects exit status 0. A death by
  // signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(host_->Stop(SIGKILL), 128 + SIGKILL);
  stopped_ = true;
  for (const pid_t worker : workers) {
    // Nobody is left to wait for the workers, so each is given up to 200 times 50 ms, about 10
    // seconds, to end by itself.
    for (int i = 0; i < 200 && !Ended(worker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(Ended(worker)) << "worker " << worker << " outlived its supervisor";
    // Keeps a failed run from leaving a worker behind.
    if (!Ended(worker)) kill(worker, SIGKILL);
  }
}

TEST_F(ServeTest, StopsOnInterruptEvenWhenStartedIgnoringIt) {
  // As a shell starts a background job; an ignored SIGCHLD is inherited the same way.
  struct sigaction ignore {};
  // An ignored signal stays ignored across fork and exec, whereas a handler would be reset to the
  // default, so this reaches the host.
  ignore.sa_handler = SIG_IGN;
  struct sigaction interrupt {};
  struct sigaction child {};
  ASSERT_EQ(sigaction(SIGINT, &ignore, &interrupt), 0);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &child), 0);
  // The test's own signal settings must be restored whether or not the start succeeds, so the
  // fatal failure is checked only after the two calls below.
  Start(2);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGCHLD, &child, nullptr);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Call(kAlice, "get", "{}").status, 200);
  // With SIGCHLD ignored, the kernel discards ended children and waiting for them yields no
  // status. A count of one reaped child therefore shows that the host undid the inherited setting.
  EXPECT_EQ(Stop(SIGINT),
            StoppedLine({{"requests", 1}, {"calls", 1}, {"successes", 1}, {"children_reaped", 1}}));
}

TEST_F(ServeTest, RefusesASessionsFileOthersMayRead) {
  // One mode opens the file to the group only, the other to others only, so each half of the check
  // is tested by itself.
  for (const unsigned mode : {0640u, 0606u}) {
    const std::string open_file = store_->WriteFile("open-sessions", kAlice + " alice\n", mode);
    // The program is expected to end by itself, so it runs outside Start, and TearDown has nothing
    // to stop.
    const host_testing::Finished done = host_testing::RunToEnd(
        {kHostProgram, "serve", "--listen", "127.0.0.1:0", "--sessions", open_file},
        host_testing::HostEnvironment(store_->db()));
    EXPECT_EQ(done.status, 1);
    // Empty output means that the refusal came before the line that announces the listening
    // address.
    EXPECT_EQ(done.out, "");
    EXPECT_NE(done.err.find("group or others may read or write it"), std::string::npos) << done.err;
    // The error may name the problem but must not show the session id from the file.
    EXPECT_EQ(done.err.find(kAlice), std::string::npos);
  }
}

}  // namespace
