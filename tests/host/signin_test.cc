// Sign-in on a served host with a real PAM stack: pam_wrapper running pam_matrix over the tests'
// passwords (tests/data/passwords), as scripts/serve runs it. Most tests reach the host on its
// Unix socket and play the front themselves (X-Real-IP, X-Forwarded-Proto), so that each
// attempt can come from an address of its own.
#include <crypt.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <link.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"
#include "front_process.h"
#include "host_process.h"
#include "limits/host_limits.h"
#include "process_credentials.h"
#include "test_sessions.h"
#include "wire_form.h"

namespace {

using host_testing::kAlice;
using host_testing::kBookmarkModule;
using host_testing::kHostProgram;
using testing_support::ReadFile;

constexpr char kHost[] = "bookmarks.test";  // the Host the front passes on
const std::string kOrigin = std::string("https://") + kHost;
const std::string kRefused =
    R"({"success":false,"error":{"code":4,"detail":"the user name or the password is wrong"}})"
    "\n";
const std::string kGetCall = host_testing::Request("get", "{}");

std::string Form(const std::string& user, const std::string& password) {
  return "username=" + user + "&password=" + password;
}

// The demo passwords the tests' PAM service holds.
std::map<std::string, std::string> Passwords() {
  std::map<std::string, std::string> passwords;
  std::istringstream lines(ReadFile(host_testing::kPasswordsFile));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    passwords[line.substr(0, first)] = line.substr(first + 1, second - first - 1);
  }
  return passwords;
}

class SignInTest : public ::testing::Test {
 protected:
  struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
      const auto found = headers.find(name);
      return found == headers.end() ? std::string() : found->second;
    }
  };

  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<host_testing::StoreFolder>();
    sessions_ = store_->WriteFile("sessions", kAlice + " alice\n", 0600);
    log_ = store_->File("host.log");
    socket_ = store_->File("host.sock");
  }

  void TearDown() override { Stop(); }

  // The host on its Unix socket (or, with `tcp`, on a loopback port), as the test's front.
  void Start(std::vector<std::string> extra = {}, int workers = 2, bool tcp = false) {
    listen_ = tcp ? "127.0.0.1:0" : "unix:" + socket_;
    std::vector<std::string> args = {
        kHostProgram, "serve",        "--listen",  listen_,
        "--sessions", sessions_,      "--workers", std::to_string(workers),
        "--module",   kBookmarkModule};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), launcher_.begin(), launcher_.end());
    host_testing::ChildOptions options;
    options.err_file = log_;
    host_ = std::make_unique<host_testing::Child>(
        args,
        env_.empty() ? host_testing::WithPasswords(host_testing::HostEnvironment(store_->db()))
                     : env_,
        options);
    std::string line;
    ASSERT_TRUE(host_->ReadLine(&line)) << "the host did not start: " << ReadFile(log_);
    std::smatch match;
    if (tcp) {
      ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")))
          << line;
      port_ = std::stoi(match[1]);
    } else {
      ASSERT_EQ(line, "listening on " + listen_);
    }
  }

  void Stop() {
    if (host_ == nullptr) return;
    std::string rest;
    EXPECT_EQ(host_->Stop(SIGTERM, &rest), 0) << rest << ReadFile(log_);
    host_.reset();
  }

  std::unique_ptr<httplib::Client> Client() const {
    std::unique_ptr<httplib::Client> client;
    if (port_ != 0) {
      client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    } else {
      client = std::make_unique<httplib::Client>(socket_);
      client->set_address_family(AF_UNIX);
    }
    client->set_read_timeout(30);
    return client;
  }

  // What the front passes on of a request from the host's own page at `address`.
  httplib::Headers FromPage(const std::string& address = "192.0.2.1", bool https = true) const {
    if (port_ != 0) {
      // A client of the TCP socket says what it likes: only the front is believed.
      const std::string own = "127.0.0.1:" + std::to_string(port_);
      return {{"Host", own},
              {"Origin", "http://" + own},
              {"X-Real-IP", address},
              {"X-Forwarded-Proto", "https"}};
    }
    return {{"Host", kHost},
            {"Origin", https ? kOrigin : std::string("http://") + kHost},
            {"X-Real-IP", address},
            {"X-Forwarded-Proto", https ? "https" : "http"}};
  }

  Reply Post(const std::string& path, const std::string& body, const httplib::Headers& headers,
             const std::string& type = "application/x-www-form-urlencoded") const {
    const httplib::Result result = Client()->Post(path.c_str(), headers, body, type.c_str());
    Reply reply;
    if (!result) {
      reply.body = "no answer: " + httplib::to_string(result.error());
      return reply;
    }
    return {result->status, result->body, result->headers};
  }

  Reply Get(const std::string& path, const httplib::Headers& headers) const {
    const httplib::Result result = Client()->Get(path.c_str(), headers);
    if (!result) return {0, "no answer", {}};
    return {result->status, result->body, result->headers};
  }

  Reply SignIn(const std::string& user, const std::string& password,
               const std::string& address = "192.0.2.1", bool https = true) const {
    return Post("/webapi/login", Form(user, password), FromPage(address, https));
  }

  // The session a sign-in's cookie carries, or "" when the reply set none of that form.
  static std::string CookieOf(const Reply& reply, bool https = true) {
    std::smatch match;
    const std::string cookie = reply.Header("Set-Cookie");
    const std::regex form(https ? R"(__Host-id=([A-Za-z0-9_-]{43}); Path=/; Secure; HttpOnly; )"
                                  R"(SameSite=Strict)"
                                : R"(id=([A-Za-z0-9_-]{43}); Path=/; HttpOnly; SameSite=Strict)");
    return std::regex_match(cookie, match, form) ? match[1].str() : std::string();
  }

  // A call of the user whose session `cookie` (a Cookie header) holds, from the page.
  Reply CallWith(const std::string& cookie, bool https = true) const {
    httplib::Headers headers = FromPage("192.0.2.1", https);
    headers.emplace("Cookie", cookie);
    return Post("/webapi/entry", kGetCall, headers, "application/json");
  }

  std::string StorePath() const { return sessions_ + ".signed-in"; }

  // A launcher that runs the host in a mount namespace of its own, where `file` is bound over
  // `target`: the host sees it in the target's place, and nothing else does.
  static std::vector<std::string> BindingOver(const std::string& target, const std::string& file) {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
            file,
            target};
  }

  std::unique_ptr<host_testing::StoreFolder> store_;
  std::string sessions_;
  std::string log_;
  std::string socket_;
  std::string listen_;
  std::vector<std::string> env_;       // the host's, when not the tests' PAM service
  std::vector<std::string> launcher_;  // what runs the host, which follows as its arguments
  std::unique_ptr<host_testing::Child> host_;
  int port_ = 0;
  const std::map<std::string, std::string> passwords_ = Passwords();
};

TEST_F(SignInTest, AUserSignsInAndTheCookieCarriesTheirCalls) {
  ASSERT_NO_FATAL_FAILURE(Start({}, 2, true));
  struct Case {
    const char* what;
    std::string user;
    std::string body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"a form", "alice", Form("alice", passwords_.at("alice")),
       "application/x-www-form-urlencoded"},
      {"a form with escapes", "bob", "password=" + passwords_.at("bob") + "&username=%62%6F%62",
       "application/x-www-form-urlencoded"},
      {"JSON", "carol", R"({"username":"carol","password":")" + passwords_.at("carol") + R"("})",
       "application/json; charset=utf-8"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Post("/webapi/login", c.body, FromPage(), c.type);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"success":true,"data":{"user":")" + c.user + "\"}}\n");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    const std::string id = CookieOf(reply, false);
    ASSERT_FALSE(id.empty()) << reply.Header("Set-Cookie");
    ids.push_back(id);

    EXPECT_EQ(Get("/webapi/session", {{"Cookie", "id=" + id}}).body,
              R"({"success":true,"data":{"user":")" + c.user + "\"}}\n");
    const Reply call = CallWith("id=" + id, false);
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(call.body, R"({"success":true,"data":{"bookmarks":[],"total":0}})"
                         "\n");
    // The id is as good in the header, for an API client.
    EXPECT_EQ(Get("/webapi/session", {{"X-Session-Id", id}}).status, 200);
  }
  EXPECT_NE(ids[0], ids[1]);

  Stop();
  // Neither an id nor a password is kept in the clear, in the sessions' file or in the log.
  const std::string kept = ReadFile(StorePath());
  const std::string logged = ReadFile(log_);
  for (const std::string& id : ids) {
    EXPECT_EQ(kept.find(id), std::string::npos);
    EXPECT_EQ(logged.find(id), std::string::npos);
  }
  for (const char* user : {"alice", "bob", "carol"}) {
    EXPECT_EQ(logged.find(passwords_.at(user)), std::string::npos) << user;
    EXPECT_NE(logged.find(std::string("sign-in accepted: user=") + user + " from=127.0.0.1"),
              std::string::npos)
        << logged;
  }
}

TEST_F(SignInTest, EveryRefusalReadsTheSameAndSetsNoCookie) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* what;
    std::string user;
    std::string password;
  };
  // PAM's own verdicts, and those the host makes whatever PAM says.
  const std::vector<Case> cases = {
      {"a wrong password", "alice", "not-" + passwords_.at("alice")},
      {"an unknown user", "mallory", "whatever-1"},
      {"the account stack refuses", "dave", passwords_.at("dave")},
      {"root, whom PAM accepts", "root", passwords_.at("root")},
      {"the service account, whom PAM accepts", "KovaLumo", passwords_.at("KovaLumo")},
      {"a user PAM knows and the user database does not", "ghost", passwords_.at("ghost")},
  };
  int address = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An address of its own each: the address's throttle stays out of the way.
    const std::string from = "198.51.100." + std::to_string(++address);
    const Reply reply = SignIn(c.user, c.password, from);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, kRefused);
    EXPECT_FALSE(reply.headers.count("Set-Cookie"));
    EXPECT_EQ(reply.Header("WWW-Authenticate").rfind("Session ", 0), 0u);
  }
  Stop();
  const std::string logged = ReadFile(log_);
  address = 0;
  for (const Case& c : cases) {
    const std::string line =
        "sign-in refused: user=" + c.user + " from=198.51.100." + std::to_string(++address);
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    EXPECT_EQ(logged.find(c.password), std::string::npos) << c.what;
  }
}

TEST_F(SignInTest, OverHttpsTheCookieIsSecureAndNoPlainCookieIsRead) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Reply reply = SignIn("alice", passwords_.at("alice"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = CookieOf(reply);
  ASSERT_FALSE(id.empty()) << reply.Header("Set-Cookie");

  struct Case {
    const char* what;
    std::string cookie;
    int status;
  };
  const std::vector<Case> cases = {
      {"the host's cookie", "__Host-id=" + id, 200},
      // A page of another port can set "id" (cookies are not kept apart by port); over https
      // it is never read, so it neither signs anyone in nor leaves the page stuck.
      {"only a plain cookie", "id=" + id, 401},
      {"a plain cookie planted beside it", "id=planted-0123456789abcdef; __Host-id=" + id, 200},
      {"two plain cookies beside it", "id=a0123456789abcdef; id=b0123456789abcdef; __Host-id=" + id,
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallWith(c.cookie).status, c.status);
  }
  // Over plain http the cookie is "id", and "__Host-id" is not read.
  const Reply plain = SignIn("bob", passwords_.at("bob"), "192.0.2.2", false);
  const std::string plain_id = CookieOf(plain, false);
  ASSERT_FALSE(plain_id.empty()) << plain.Header("Set-Cookie");
  EXPECT_EQ(CallWith("id=" + plain_id, false).status, 200);
  EXPECT_EQ(CallWith("__Host-id=" + plain_id, false).status, 401);
}

TEST_F(SignInTest, ASignInComesOnlyFromTheHostsOwnPagesInItsOwnForm) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string good = Form("alice", passwords_.at("alice"));
  const auto from = [](httplib::Headers extra) {
    httplib::Headers headers = {{"Host", kHost}, {"X-Forwarded-Proto", "https"}};
    headers.insert(extra.begin(), extra.end());
    return headers;
  };
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string body;
    std::string type;
    int status;
  };
  const std::string form = "application/x-www-form-urlencoded";
  const std::vector<Case> cases = {
      {"another site", from({{"Sec-Fetch-Site", "cross-site"}}), good, form, 403},
      {"another port of the host", from({{"Sec-Fetch-Site", "same-site"}}), good, form, 403},
      {"no page", from({{"Sec-Fetch-Site", "none"}}), good, form, 403},
      {"another origin", from({{"Origin", "https://elsewhere.test"}}), good, form, 403},
      {"nothing says where from", from({}), good, form, 403},
      {"the page, by Fetch Metadata", from({{"Sec-Fetch-Site", "same-origin"}}), good, form, 200},
      {"no password", FromPage(), "username=alice", form, 400},
      {"a password twice", FromPage(), good + "&password=x", form, 400},
      {"a field of another name", FromPage(), good + "&remember=1", form, 400},
      {"JSON with a number", FromPage(), R"({"username":"alice","password":1})", "application/json",
       400},
      {"plain text", FromPage(), good, "text/plain", 415},
      {"a user name over its limit", FromPage(),
       Form(std::string(kovalumo::host::kMaxUserNameBytes + 1, 'a'), "x"), form, 400},
      {"a body over its limit", FromPage(),
       Form("alice", std::string(kovalumo::host::kMaxSignInBodyBytes, 'x')), form, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Post("/webapi/login", c.body, c.headers, c.type);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.headers.count("Set-Cookie"), c.status == 200 ? 1u : 0u);
  }
  const Reply get = Get("/webapi/login", FromPage());
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("Allow"), "POST");
}

TEST_F(SignInTest, RepeatedFailuresAreThrottledPerUserNameAndPerAddress) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto fail_at_once = [this](const std::vector<std::pair<std::string, std::string>>& tries) {
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (const auto& [user, address] : tries) {
      threads.emplace_back([this, &refused, user = user, address = address] {
        refused += SignIn(user, "wrong-password", address).status == 401;
      });
    }
    for (std::thread& thread : threads) thread.join();
    return refused.load();
  };
  const int free = kovalumo::host::kFreeSignInFailures;

  // One user name from many addresses: then even its right password waits.
  std::vector<std::pair<std::string, std::string>> tries;
  for (int i = 0; i < free; ++i) tries.emplace_back("alice", "203.0.113." + std::to_string(i));
  EXPECT_EQ(fail_at_once(tries), free);
  Reply throttled = SignIn("alice", passwords_.at("alice"), "203.0.113.100");
  EXPECT_EQ(throttled.status, 429) << throttled.body;
  EXPECT_EQ(throttled.Header("Retry-After"), std::to_string(kovalumo::host::kFirstThrottleSeconds));
  EXPECT_FALSE(throttled.headers.count("Set-Cookie"));
  // Another user from the same addresses is not held up.
  EXPECT_EQ(SignIn("bob", passwords_.at("bob"), "203.0.113.0").status, 200);

  std::this_thread::sleep_for(std::chrono::seconds(kovalumo::host::kFirstThrottleSeconds + 1));
  EXPECT_EQ(SignIn("alice", passwords_.at("alice"), "203.0.113.100").status, 200);
  // The success cleared alice's count: one more failure is only a failure.
  EXPECT_EQ(SignIn("alice", "wrong-password", "203.0.113.101").status, 401);

  // One address, many user names: then even a right password from it waits, and only from it.
  tries.clear();
  for (int i = 0; i < free; ++i) tries.emplace_back("nobody" + std::to_string(i), "192.0.2.99");
  EXPECT_EQ(fail_at_once(tries), free);
  EXPECT_EQ(SignIn("carol", passwords_.at("carol"), "192.0.2.99").status, 429);
  EXPECT_EQ(SignIn("carol", passwords_.at("carol"), "192.0.2.98").status, 200);

  Stop();
  EXPECT_NE(ReadFile(log_).find("sign-in throttled: user=alice from=203.0.113.100"),
            std::string::npos);
}

TEST_F(SignInTest, SignInsInProgressDoNotHoldTheApi) {
  // One worker: a sign-in checked on it would hold every call behind it.
  ASSERT_NO_FATAL_FAILURE(Start({}, 1));
  std::atomic<int> answered{0};
  std::vector<std::thread> sign_ins;
  for (int i = 0; i < 8; ++i) {
    sign_ins.emplace_back([this, &answered, i] {
      // Each refusal is answered kRefusedSignInMilliseconds after it came.
      EXPECT_EQ(
          SignIn("nobody" + std::to_string(i), "wrong", "192.0.2." + std::to_string(i + 10)).status,
          401);
      ++answered;
    });
  }
  // Let the sign-ins reach the host before the calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 5; ++i) {
    const Reply call =
        Post("/webapi/entry", kGetCall, {{"X-Session-Id", kAlice}}, "application/json");
    EXPECT_EQ(call.status, 200) << call.body;
  }
  const int answered_before_the_calls_were = answered.load();
  for (std::thread& thread : sign_ins) thread.join();
  EXPECT_EQ(answered_before_the_calls_were, 0)
      << "the calls waited for sign-ins that were still being checked";
  EXPECT_EQ(answered.load(), 8);
}

TEST_F(SignInTest, ASignOutEndsTheSessionForEveryWorkerAndClearsTheCookie) {
  ASSERT_NO_FATAL_FAILURE(Start({}, 4));
  const std::string id = CookieOf(SignIn("alice", passwords_.at("alice")));
  ASSERT_FALSE(id.empty());
  const std::string cookie = "__Host-id=" + id;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CallWith(cookie).status, 200);

  // By the cookie, only from the page.
  httplib::Headers foreign = {{"Host", kHost},
                              {"X-Forwarded-Proto", "https"},
                              {"Sec-Fetch-Site", "cross-site"},
                              {"Cookie", cookie}};
  EXPECT_EQ(Post("/webapi/logout", "", foreign).status, 403);
  EXPECT_EQ(CallWith(cookie).status, 200);

  httplib::Headers page = FromPage();
  page.emplace("Cookie", cookie);
  const Reply out = Post("/webapi/logout", "", page);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"success":true,"data":{"ended":true}})"
                      "\n");
  EXPECT_EQ(out.Header("Set-Cookie"),
            "__Host-id=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  // Every worker refuses it at once.
  for (int i = 0; i < 8; ++i) {
    const Reply call = CallWith(cookie);
    EXPECT_EQ(call.status, 401);
    EXPECT_EQ(call.body, host_testing::HostError(4, "unknown session"));
  }
  EXPECT_EQ(Get("/webapi/session", {{"X-Session-Id", id}}).status, 401);
  EXPECT_EQ(Post("/webapi/logout", "", page).body, R"({"success":true,"data":{"ended":false}})"
                                                   "\n");
}

TEST_F(SignInTest, ASessionEndsWhenIdleAndWhenTooOld) {
  ASSERT_NO_FATAL_FAILURE(Start({"--session-idle", "2", "--session-lifetime", "4"}));
  const std::string idle = CookieOf(SignIn("alice", passwords_.at("alice"), "192.0.2.1"));
  const std::string busy = CookieOf(SignIn("bob", passwords_.at("bob"), "192.0.2.2"));
  ASSERT_FALSE(idle.empty());
  ASSERT_FALSE(busy.empty());
  // The busy session is used every second; it lives on until its lifetime ends it.
  for (int second = 1; second <= 3; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(CallWith("__Host-id=" + busy).status, 200) << "after " << second << " s";
  }
  EXPECT_EQ(CallWith("__Host-id=" + idle).status, 401) << "idle for 3 s";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(CallWith("__Host-id=" + busy).status, 401) << "past its lifetime";
}

TEST_F(SignInTest, SessionsOutliveAReloadAndARestart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string id = CookieOf(SignIn("alice", passwords_.at("alice")));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(kill(host_->pid(), SIGHUP), 0);
  EXPECT_EQ(CallWith("__Host-id=" + id).status, 200);
  Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(CallWith("__Host-id=" + id).status, 200);
  EXPECT_EQ(Get("/webapi/session", {{"X-Session-Id", id}}).body,
            R"({"success":true,"data":{"user":"alice"}})"
            "\n");
}

TEST_F(SignInTest, AnOperatorListsTheSessionsAndEndsAllOfOneUsers) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> alices;
  for (int i = 0; i < 2; ++i) alices.push_back(CookieOf(SignIn("alice", passwords_.at("alice"))));
  const std::string bob = CookieOf(SignIn("bob", passwords_.at("bob")));
  const std::vector<std::string> env = host_testing::HostEnvironment(store_->db());

  const host_testing::Finished listed =
      host_testing::RunToEnd({kHostProgram, "sessions", "--store", StorePath()}, env);
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string line;
  std::vector<std::string> users;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) users.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "alice", "bob"})) << listed.out;
  for (const std::string& id : alices) EXPECT_EQ(listed.out.find(id), std::string::npos);

  const host_testing::Finished ended = host_testing::RunToEnd(
      {kHostProgram, "sessions", "--store", StorePath(), "end", "alice"}, env);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, "ended 2 sessions of alice\n");
  for (const std::string& id : alices) EXPECT_EQ(CallWith("__Host-id=" + id).status, 401);
  EXPECT_EQ(CallWith("__Host-id=" + bob).status, 200);
  // A file that is not there is not made by looking.
  const std::string missing = store_->File("no-such-file");
  const host_testing::Finished none =
      host_testing::RunToEnd({kHostProgram, "sessions", "--store", missing}, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no-such-file"), std::string::npos) << none.err;
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
  // The sessions file's own session is not the operator's to end here.
  EXPECT_EQ(Get("/webapi/session", {{"X-Session-Id", kAlice}}).status, 200);
}

TEST_F(SignInTest, ThroughTheFrontTheLogNamesTheClientsAddress) {
  const std::string run = store_->File("front");
  const std::string socket = run + "/host.sock";
  const host_testing::FrontServer front(run, socket);
  socket_ = socket;
  ASSERT_NO_FATAL_FAILURE(Start());
  httplib::Client client("127.0.0.1", front.port());
  client.set_read_timeout(30);
  const std::string own = "http://127.0.0.1:" + std::to_string(front.port());
  // A client's own X-Real-IP and X-Forwarded-Proto are the front's to set, never the client's.
  const httplib::Result result = client.Post(
      "/webapi/login", {{"Origin", own}, {"X-Real-IP", "10.9.8.7"}, {"X-Forwarded-Proto", "https"}},
      Form("alice", passwords_.at("alice")), "application/x-www-form-urlencoded");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200) << result->body << front.LogText();
  Reply reply{result->status, result->body, result->headers};
  EXPECT_FALSE(CookieOf(reply, false).empty()) << reply.Header("Set-Cookie");
  Stop();
  EXPECT_NE(ReadFile(log_).find("sign-in accepted: user=alice from=127.0.0.1"), std::string::npos)
      << ReadFile(log_);
}

// The names of the files `pid` maps that are PAM's library or libcrypto, whatever their version.
std::vector<std::string> PamOrCryptoMappedBy(pid_t pid) {
  std::vector<std::string> found;
  for (const std::string& name : testing_support::MappedFileNames(pid)) {
    if (name.rfind("libpam.so", 0) == 0 || name.rfind("libcrypto.so", 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

// A worker forks for every call, and a fork costs more with every library the process maps:
// PAM's library is for the sign-in processes alone, and libcrypto for nobody.
TEST_F(SignInTest, OnlyTheSignInProcessesMapPamAndNoProcessMapsLibcrypto) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Reply reply = SignIn("alice", passwords_.at("alice"));
  ASSERT_EQ(reply.status, 200) << reply.body << ReadFile(log_);
  EXPECT_EQ(CallWith("__Host-id=" + CookieOf(reply)).status, 200);

  // The supervisor too: it forks every worker that it starts again.
  std::vector<pid_t> serving = host_testing::WorkersOf(host_->pid());
  ASSERT_EQ(serving.size(), 2u);
  serving.push_back(host_->pid());
  for (const pid_t pid : serving) {
    ASSERT_FALSE(testing_support::MappedFileNames(pid).empty()) << "no maps of " << pid;
    EXPECT_EQ(PamOrCryptoMappedBy(pid), std::vector<std::string>()) << "process " << pid;
  }
  const std::vector<pid_t> sign_ins = host_testing::SignInProcessesOf(host_->pid());
  ASSERT_FALSE(sign_ins.empty());
  for (const pid_t pid : sign_ins) {
    const std::vector<std::string> mapped = PamOrCryptoMappedBy(pid);
    EXPECT_TRUE(
        std::all_of(mapped.begin(), mapped.end(),
                    [](const std::string& name) { return name.rfind("libpam.so", 0) == 0; }))
        << "sign-in process " << pid;
    EXPECT_FALSE(mapped.empty()) << "sign-in process " << pid << " has not loaded PAM";
  }
}

// The path the dynamic loader finds for `library` (a name as dlopen takes it), or "".
std::string LoadedPath(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::string();
  link_map* map = nullptr;
  const std::string path = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
  dlclose(handle);
  return path;
}

// The sign-in processes load PAM's library by its name: a file there that is no library, or
// a library without PAM's functions, leaves sign-ins unavailable, saying why, and calls served.
TEST_F(SignInTest, WithoutPamsLibrarySignInsAreUnavailableAndCallsGoOn) {
  const std::string pam = LoadedPath("libpam.so.0");
  ASSERT_FALSE(pam.empty()) << dlerror();
  const std::string other = LoadedPath("libmd.so.0");
  ASSERT_FALSE(other.empty()) << dlerror();
  struct Case {
    const char* what;
    std::string in_its_place;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no library", "/dev/null", "cannot load libpam.so.0: "},
      {"another library", other, "libpam.so.0 has no function pam_start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // pam_wrapper would answer in PAM's place: the host gets the system's PAM alone.
    env_ = host_testing::HostEnvironment(store_->db());
    launcher_ = BindingOver(pam, c.in_its_place);
    std::ofstream(log_, std::ios::trunc).close();
    ASSERT_NO_FATAL_FAILURE(Start());
    const Reply reply = SignIn("alice", passwords_.at("alice"));
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_NE(reply.body.find("sign-in is not available now"), std::string::npos) << reply.body;
    EXPECT_FALSE(reply.headers.count("Set-Cookie"));
    const Reply call =
        Post("/webapi/entry", kGetCall, {{"X-Session-Id", kAlice}}, "application/json");
    EXPECT_EQ(call.status, 200) << call.body;
    Stop();
    const std::string logged = ReadFile(log_);
    EXPECT_NE(logged.find("sign-ins cannot check passwords: " + c.why), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("sign-in unavailable: user=alice"), std::string::npos) << logged;
  }
}

// The system's own pam_unix, as on a real machine, against a shadow file of the test's own,
// bound over /etc/shadow in a mount namespace of the host's alone: the password's hash, a
// locked account and an expired one.
TEST_F(SignInTest, TheSystemsPamUnixChecksTheShadowEntry) {
  // pam_unix hashes with libcrypt, which a sanitized host cannot give it: the sanitizer's
  // wrapper of crypt_r finds no real one to call in a library that PAM loads later.
  if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) {
    GTEST_SKIP() << "pam_unix's crypt_r cannot run in a sanitized host";
  }
  const std::string password = "correct-horse-9";
  const std::string hash = crypt(password.c_str(), "$6$kovalumotests$");
  ASSERT_EQ(hash.rfind("$6$", 0), 0u);
  const std::string passwd =
      store_->WriteFile("passwd",
                        "root:x:0:0:root:/root:/bin/sh\n"
                        "KovaLumo:x:990:990:service:/nonexistent:/usr/sbin/nologin\n"
                        "alice:x:1001:1001:Alice:/nonexistent:/bin/sh\n"
                        "bob:x:1002:1002:Bob, locked:/nonexistent:/bin/sh\n"
                        "carol:x:1003:1003:Carol, expired:/nonexistent:/bin/sh\n",
                        0644);
  // Fields: name, hash, last change, min, max, warn, inactive, expire (days since 1970).
  const std::string shadow = store_->WriteFile("shadow",
                                               "alice:" + hash +
                                                   ":19000:0:99999:7:::\n"
                                                   "bob:!" +
                                                   hash +
                                                   ":19000:0:99999:7:::\n"
                                                   "carol:" +
                                                   hash + ":19000:0:99999:7::1:\n",
                                               0600);
  env_ = host_testing::WithPasswords(
      host_testing::HostEnvironmentWith(store_->db(), passwd, KOVALUMO_TEST_DATA "/group"), true);
  launcher_ = BindingOver("/etc/shadow", shadow);
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    int status;
  };
  const std::vector<Case> cases = {
      {"the right password", "alice", password, 200},
      {"a wrong one", "alice", password + "x", 401},
      {"a locked account", "bob", password, 401},
      {"an expired account", "carol", password, 401},
      {"no such user", "mallory", password, 401},
  };
  int address = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = SignIn(c.user, c.password, "192.0.2." + std::to_string(++address));
    EXPECT_EQ(reply.status, c.status) << reply.body << ReadFile(log_);
    if (c.status == 401) {
      EXPECT_EQ(reply.body, kRefused);
    }
  }
}

}  // namespace
