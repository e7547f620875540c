// "lumo-host serve" as an operator and a client meet it: the sessions file reloaded on SIGHUP,
// the access log, and the HTTP manners. The host's standard error goes to a file that it takes
// for the journal (JOURNAL_STREAM names it), as under systemd.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"
#include "host_process.h"
#include "loopback.h"
#include "process_credentials.h"
#include "test_sessions.h"
#include "wire_form.h"

namespace {

using host_testing::kAlice;
using host_testing::kBob;
using host_testing::kBookmarkModule;
using host_testing::kHostProgram;
using host_testing::kTestModule;

using host_testing::kMaxBodyBytes;
using host_testing::Request;

// "JOURNAL_STREAM=DEV:INO" of `file` (made when missing): a host whose standard error is that
// file writes there as it would to systemd's journal.
std::string JournalStreamOf(const std::string& file) {
  std::ofstream(file, std::ios::app).flush();
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) ADD_FAILURE() << "cannot examine " << file;
  return "JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

class ServeConductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<host_testing::StoreFolder>();
    log_ = store_->File("host.log");
    WriteSessions(kAlice + " alice\n", 0600);
  }

  void TearDown() override {
    if (host_ != nullptr && !stopped_) Stop();
  }

  // Replaced whole, as an operator's tools replace it: a reload never meets a file half written.
  void WriteSessions(const std::string& text, unsigned mode) {
    const std::string written = store_->WriteFile("sessions.new", text, mode);
    sessions_ = store_->File("sessions");
    ASSERT_EQ(rename(written.c_str(), sessions_.c_str()), 0) << std::strerror(errno);
  }

  void Start(std::vector<std::string> extra = {}, bool journal = true, int workers = 2) {
    std::vector<std::string> args = {kHostProgram,
                                     "serve",
                                     "-l",
                                     "127.0.0.1:0",
                                     "--sessions=" + sessions_,
                                     "-w" + std::to_string(workers),
                                     "-m",
                                     kBookmarkModule,
                                     "--module",
                                     kTestModule};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = host_testing::HostEnvironment(store_->db());
    if (journal) env.push_back(JournalStreamOf(log_));
    stopped_ = false;
    host_testing::ChildOptions options;
    options.err_file = log_;
    host_ = std::make_unique<host_testing::Child>(args, env, options);
    std::string line;
    ASSERT_TRUE(host_->ReadLine(&line)) << "the host did not start";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")))
        << line;
    port_ = std::stoi(match[1]);
  }

  std::string Stop() {
    stopped_ = true;
    std::string rest;
    EXPECT_EQ(host_->Stop(SIGTERM, &rest), 0) << rest << Log();
    return rest;
  }

  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(10);
    client->set_read_timeout(30);
    client->set_write_timeout(30);
    return client;
  }

  // The status of a JSON call of `session`, with its body in `*body` when given.
  int Call(const std::string& session, const std::string& request, std::string* body = nullptr) {
    httplib::Result result =
        Client()->Post("/webapi/entry", {{"X-Session-Id", session}}, request, "application/json");
    if (!result) return -1;
    if (body != nullptr) *body = result->body;
    return result->status;
  }
  int Get(const std::string& session) { return Call(session, Request("get", "{}")); }

  // What the host answers to `request`, written as it stands on a connection of its own; the
  // host's read timeout bounds the wait.
  std::string Raw(const std::string& request) const {
    const int sock = testing_support::ConnectLoopback(port_);
    std::string answer;
    if (sock >= 0 && send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got;
      while ((got = recv(sock, buffer, sizeof(buffer), 0)) > 0) {
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
    if (sock >= 0) close(sock);
    return answer;
  }

  std::string Log() const { return testing_support::ReadFile(log_); }
  std::vector<std::string> LogLines(const std::string& containing) const {
    std::vector<std::string> lines;
    std::istringstream text(Log());
    for (std::string line; std::getline(text, line);) {
      if (line.find(containing) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // Waits, within a bound, until `count` lines contain `text`.
  bool WaitForLog(const std::string& text, size_t count = 1) const {
    for (int i = 0; i < 300; ++i) {
      if (LogLines(text).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Hangup(size_t reloads_logged) {
    ASSERT_EQ(kill(host_->pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitForLog("sessions file " + sessions_, reloads_logged)) << Log();
  }

  std::unique_ptr<host_testing::StoreFolder> store_;
  std::string log_;
  std::string sessions_;
  std::unique_ptr<host_testing::Child> host_;
  int port_ = 0;
  bool stopped_ = true;
};

TEST_F(ServeConductTest, HangupReloadsTheSessionsFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Get(kAlice), 200);
  EXPECT_EQ(Get(kBob), 401);

  WriteSessions(kAlice + " alice\n" + kBob + " bob\n", 0600);
  ASSERT_NO_FATAL_FAILURE(Hangup(1));
  EXPECT_EQ(LogLines("reloaded: 2 sessions").size(), 1u) << Log();
  // Every worker serves with the new table, whichever takes the request.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(kBob), 200) << i;

  WriteSessions(kBob + " bob\n", 0600);
  ASSERT_NO_FATAL_FAILURE(Hangup(2));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Get(kAlice), 401) << i;
    EXPECT_EQ(Get(kBob), 200) << i;
  }

  // A file that fails its checks leaves the table in force; one line says why, naming no id.
  struct Bad {
    std::string text;
    unsigned mode;
    const char* why;
  };
  const Bad bad[] = {
      {kAlice + " alice\n", 0644, "group or others may read or write it (mode 0644)"},
      {kAlice + " alice\nshort-id alice\n", 0600, "line 2: session id shorter than 16"},
  };
  size_t logged = 2;
  for (const Bad& file : bad) {
    WriteSessions(file.text, file.mode);
    ASSERT_NO_FATAL_FAILURE(Hangup(++logged));
    const std::vector<std::string> refused = LogLines("not reloaded");
    ASSERT_EQ(refused.size(), logged - 2) << Log();
    EXPECT_NE(refused.back().find(file.why), std::string::npos) << refused.back();
    EXPECT_EQ(refused.back().rfind("<3>", 0), 0u) << refused.back();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Get(kBob), 200) << i;
      EXPECT_EQ(Get(kAlice), 401) << i;
    }
  }
  EXPECT_EQ(Log().find(kAlice), std::string::npos);
  EXPECT_EQ(Log().find(kBob), std::string::npos);
}

TEST_F(ServeConductTest, NoRequestFailsWhileTheSessionsAreReloaded) {
  ASSERT_NO_FATAL_FAILURE(Start({}, true, 3));
  // Two good files that both hold alice, swapped under the running host.
  const std::string one = kAlice + " alice\n";
  const std::string two = "# another\n" + kBob + " bob\n" + kAlice + " alice\n";
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::atomic<int> served{0};
  std::thread client([&] {
    for (int i = 0; i < 400 && !done; ++i) {
      const int status = Get(kAlice);
      if (status != 200) ++failed;
      ++served;
    }
  });
  for (int i = 0; i < 40; ++i) {
    WriteSessions(i % 2 == 0 ? two : one, 0600);
    kill(host_->pid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  client.join();
  EXPECT_GT(served, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(LogLines("not reloaded").empty()) << Log();
}

// One line per request with who, what and which answer; never a session id or a value.
TEST_F(ServeConductTest, AccessLogHasOneLinePerRequest) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string name = "name-value-4711";
  const std::string keyword = "keyword-value-0815";
  const std::string add =
      Request("add", R"({"name":")" + name + R"(","keyword":")" + keyword + R"(","criteria":[]})");
  struct Case {
    std::string session;
    std::string request;
    std::string line;  // a pattern
  };
  const std::string user = R"(user=alice api=KOVA\.Lumo\.Bookmark version=1 )";
  const Case cases[] = {
      {kAlice, add, user + "method=add code=0 status=200 bytes=29"},
      {kAlice, Request("add", R"({"name":")" + name + R"(","keyword":")" + keyword + R"("})"),
       user + "method=add code=120 status=200 bytes=[0-9]+"},
      {kAlice, add, user + "method=add code=121 status=200 bytes=53"},
      {kAlice + "x", add, "user=- api=- version=- method=- code=4 status=401 bytes=[0-9]+"},
      {kAlice, Request("frob", R"({"name":")" + name + R"("})"),
       user + "method=frob code=3 status=404 bytes=[0-9]+"},
      // A success goes out before the module returns: when the worker then finds its identity
      // changed and ends, the line still tells what the client got.
      {kAlice, Request("regroup", "{}", "Test.Host"),
       R"(user=alice api=Test\.Host version=1 method=regroup code=0 status=200 bytes=29)"},
  };
  for (const Case& c : cases) Call(c.session, c.request);
  ASSERT_TRUE(WaitForLog("access ", std::size(cases))) << Log();
  // The worker that regroup left under other groups ends, and is replaced before the host stops.
  ASSERT_TRUE(WaitForLog("; starting another")) << Log();
  const std::vector<std::string> lines = LogLines("access ");
  ASSERT_EQ(lines.size(), std::size(cases)) << Log();
  // A worker writes its line after its reply: two workers' lines may come in either order.
  for (const Case& c : cases) {
    const std::regex line("<6>access us=[0-9]+ pid=[0-9]+ " + c.line +
                          " request=\"POST /webapi/entry\"");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_match(l, line); }),
              1)
        << c.line << "\n"
        << Log();
  }
  const std::string log = Log();
  for (const std::string& secret : {kAlice, kAlice.substr(0, 16), name, keyword}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  // The store's refusal leaves no errno behind for the module's log line.
  const std::vector<std::string> refused = LogLines("Error: ");
  ASSERT_EQ(refused.size(), 1u) << log;
  EXPECT_EQ(refused[0].find("[err:"), std::string::npos) << refused[0];
}

TEST_F(ServeConductTest, AccessLogCanBeTurnedOff) {
  ASSERT_NO_FATAL_FAILURE(Start({"--no-access-log"}));
  EXPECT_EQ(Get(kAlice), 200);
  EXPECT_EQ(Get(kBob), 401);
  Stop();
  EXPECT_TRUE(LogLines("access ").empty()) << Log();
}

// Outside the journal, the host's own lines go to standard error with their severity, the
// access log does not (standard error is no terminal), and what standard output shows is not
// repeated there.
TEST_F(ServeConductTest, OwnLinesGoOnceToStandardError) {
  ASSERT_NO_FATAL_FAILURE(Start({}, false));
  EXPECT_EQ(Get(kAlice), 200);
  const std::string rest = Stop();
  EXPECT_EQ(rest.rfind("stopped: requests=1 ", 0), 0u) << rest;
  const std::string log = Log();
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"((^|\n)<5>lumo-host\[[0-9]+\]: stopping on signal)")))
      << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped:"), std::string::npos) << log;
  EXPECT_EQ(log.find("access "), std::string::npos) << log;
}

// Names from the sessions file are written as the access line writes them: no byte of one can
// end the line or reach a terminal. A TCP listener says once that it is for trying out.
TEST_F(ServeConductTest, StartAndSessionLinesAreSafeToRead) {
  const std::string planted = "\x1B]0;owned\x07\x1B[2Jroot";
  WriteSessions(kAlice + " alice\n" + kBob + " " + planted + "\n", 0600);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Get(kBob), 401);
  ASSERT_TRUE(WaitForLog("a session names user")) << Log();
  const std::vector<std::string> lines = LogLines("a session names user");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines.front().find(
          R"(a session names user \x1B]0;owned\x07\x1B[2Jroot, who is not in the user database)"),
      std::string::npos)
      << lines.front();
  EXPECT_EQ(Log().find('\x1B'), std::string::npos);
  const std::vector<std::string> warned = LogLines("without a front server is for trying out");
  ASSERT_EQ(warned.size(), 1u) << Log();
  EXPECT_EQ(warned.front().rfind("<4>", 0), 0u) << warned.front();
}

TEST_F(ServeConductTest, HttpManners) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto client = Client();

  struct Refused {
    const char* method;
    const char* path;
    const char* allow;
  };
  const Refused refused[] = {
      {"PUT", "/webapi/entry", "GET, POST"},
      {"DELETE", "/webapi/entry", "GET, POST"},
      {"PATCH", "/webapi/entry", "GET, POST"},
      {"OPTIONS", "/webapi/entry", "GET, POST"},
      {"HEAD", "/webapi/entry", "GET, POST"},
      {"POST", "/stats", "GET, HEAD"},
      {"PUT", "/stats", "GET, HEAD"},
      {"OPTIONS", "/stats", "GET, HEAD"},
      {"POST", "/webapi/session", "GET, HEAD"},
      {"DELETE", "/webapi/session", "GET, HEAD"},
      {"OPTIONS", "/webapi/session", "GET, HEAD"},
  };
  for (const Refused& r : refused) {
    httplib::Request request;
    request.method = r.method;
    request.path = r.path;
    request.headers = {{"X-Session-Id", kAlice}};
    httplib::Result result = client->send(request);
    ASSERT_TRUE(result) << r.method << " " << r.path;
    EXPECT_EQ(result->status, 405) << r.method << " " << r.path;
    EXPECT_EQ(result->get_header_value("Allow"), r.allow) << r.method << " " << r.path;
  }

  // No JSON reply of the host's may be taken for another type, an answer or a refusal alike.
  for (const char* path : {"/webapi/entry", "/webapi/session", "/stats"}) {
    for (const bool with_session : {true, false}) {
      httplib::Headers headers;
      if (with_session) headers.emplace("X-Session-Id", kAlice);
      httplib::Result result = client->Get(path, headers);
      ASSERT_TRUE(result) << path;
      EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff")
          << path << " " << result->status;
    }
  }

  httplib::Result anonymous =
      client->Post("/webapi/entry", Request("get", "{}"), "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_NE(anonymous->get_header_value("WWW-Authenticate").find("header=\"X-Session-Id\""),
            std::string::npos);

  // curl -d without a type sends the JSON text as a form.
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain"}) {
    httplib::Result as_form =
        client->Post("/webapi/entry", {{"X-Session-Id", kAlice}}, Request("get", "{}"), type);
    ASSERT_TRUE(as_form) << type;
    EXPECT_NE(as_form->body.find("the body looks like JSON: send it with Content-Type: "
                                 "application/json"),
              std::string::npos)
        << as_form->body;
  }

  // Neither Content-Length nor Transfer-Encoding: a request without a body, taken at once, the
  // call in its query.
  const std::string answer =
      Raw("POST /webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=get HTTP/1.1\r\n"
          "Host: 127.0.0.1\r\nX-Session-Id: " +
          kAlice + "\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"({"success":true,)"), std::string::npos) << answer;

  httplib::Result head = client->Head("/stats");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_NE(head->get_header_value("Content-Length"), "0");
}

// A request framed neither by Content-Length nor by Transfer-Encoding has no body, whatever its
// method and path: it is answered while the client, sending nothing more, keeps its connection
// open, rather than held until the whole-request deadline (408).
TEST_F(ServeConductTest, ARequestWithoutFramingHasNoBodyOnEveryPath) {
  ASSERT_NO_FATAL_FAILURE(Start({"--static", KOVALUMO_WEB_DIR}));
  struct Case {
    const char* method;
    const char* path;
    const char* status;
  };
  const Case cases[] = {
      {"POST", "/", "405"},
      {"PUT", "/", "405"},
      {"PATCH", "/app.js", "405"},
      {"DELETE", "/", "405"},
      {"POST", "/stats", "405"},
      {"PUT", "/stats", "405"},
      {"POST", "/nothing", "404"},
      {"PATCH", "/webapi/entry", "405"},
      {"POST", "/webapi/entry", "401"},
  };
  for (const Case& c : cases) {
    const std::string answer =
        Raw(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u)
        << c.method << " " << c.path << ": " << answer;
  }
}

// The page's files answer at their own paths alone, to GET and HEAD: nothing a file system would
// map to one of them, nor a look-alike of their paths.
TEST_F(ServeConductTest, ThePagesFilesAnswerAtTheirPathsAlone) {
  ASSERT_NO_FATAL_FAILURE(Start({"--static", KOVALUMO_WEB_DIR}));
  const auto client = Client();
  for (const char* path : {"/", "/app.js", "/app.css", "/favicon.svg"}) {
    const httplib::Result got = client->Get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 200) << path;
    const httplib::Result head = client->Head(path);
    ASSERT_TRUE(head) << path;
    EXPECT_EQ(head->status, 200) << path;
    EXPECT_TRUE(head->body.empty()) << path;
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(got->body.size())) << path;
  }
  for (const char* path : {"/index.html", "/appXjs", "/app.js/", "/app.jsx", "//app.js",
                           "/./app.js", "/../web/app.js", "/web/app.css", "/%2e%2e/app.js",
                           "/app%2Ejs", "/app.js%00", "/favicon.ico", "/CMakeLists.txt"}) {
    const httplib::Result got = client->Get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 404) << path;
  }
  const httplib::Result posted = client->Post("/", "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  EXPECT_EQ(posted->get_header_value("Allow"), "GET, HEAD");
}

// A body refused by its declared length alone is read off after the reply, not left to reset the
// connection: a client still sending it gets to the end of the exchange, not a reset.
TEST_F(ServeConductTest, ABodyRefusedByItsLengthIsReadOffBeforeTheClose) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int sock = testing_support::ConnectLoopback(port_);
  ASSERT_GE(sock, 0);
  const std::string head =
      "POST /webapi/entry HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Session-Id: " + kAlice +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) +
      "\r\n\r\n";
  ASSERT_EQ(send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string reply;
  char buffer[4096];
  while (reply.find("larger than") == std::string::npos) {
    const ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
    ASSERT_GT(got, 0) << reply;
    reply.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
  // The host has answered; the client goes on with the body it declared, as clients do. A host
  // that closed meanwhile answers the first piece with a reset, which fails the second.
  const std::string piece(64 << 10, ' ');
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(send(sock, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()))
        << "piece " << i << ": " << std::strerror(errno);
  }
  shutdown(sock, SHUT_WR);
  ssize_t got = 0;
  while ((got = recv(sock, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, size_t(got));
  EXPECT_EQ(got, 0) << std::strerror(errno);
  close(sock);
}

TEST_F(ServeConductTest, FormBodiesUpToTheLimitAreServed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string fields = "api=Test.Host&version=1&method=echo&pad=";
  struct Case {
    size_t size;
    int status;
  };
  for (const Case& c : {Case{kMaxBodyBytes, 200}, Case{kMaxBodyBytes + 1, 413}}) {
    const std::string body = fields + std::string(c.size - fields.size(), 'p');
    httplib::Result result = Client()->Post("/webapi/entry", {{"X-Session-Id", kAlice}}, body,
                                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << c.size;
    EXPECT_EQ(result->status, c.status) << c.size << ": " << result->body.substr(0, 200);
  }
}

}  // namespace
