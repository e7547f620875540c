// lumo-host serve behind its front server (nginx, configured as scripts/serve configures it)
// and reached directly, by clients that try to hold its workers, to slip a body past its limit,
// to frame a request two ways or to present a session id in a form that could mean another.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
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
#include "loopback.h"
#include "page/page_files.h"
#include "process_credentials.h"
#include "test_sessions.h"
#include "wire/host_error.h"
#include "wire/text.h"
#include "wire_form.h"

namespace {

using Clock = std::chrono::steady_clock;
using host_testing::kAlice;
using host_testing::kBob;
using host_testing::kBookmarkModule;
using host_testing::kHostProgram;
using testing_support::ConnectLoopback;
using testing_support::ReadFile;

using host_testing::kDone;
using host_testing::kMaxBodyBytes;
using host_testing::Request;

// The name and port of every request's Host: the front answers its own names at its own port
// only (the host reached directly takes any). Start sets it.
std::string host_name = "localhost";

std::string HostLine() { return "Host: " + host_name + "\r\n"; }

// What came back on one connection: `text` is every byte received, `body` what follows the first
// blank line. A chunked body keeps its size lines, and an interim reply would be taken for the
// reply itself.
struct Reply {
  int status = 0;  // 0: no reply
  std::string body;
  std::string text;
};

Reply ParseReply(const std::string& text) {
  Reply reply;
  reply.text = text;
  int status = 0;
  // The minor version is read but not stored, so sscanf counts only the status: "HTTP/1.1 200 OK"
  // returns 1 and gives 200. Text that does not start like this leaves the status at 0.
  if (std::sscanf(text.c_str(), "HTTP/1.%*d %d", &status) == 1) reply.status = status;
  const size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) reply.body = text.substr(end + 4);
  return reply;
}

// The value of the header `name` (as the server spells it) in a reply's head, "" when absent.
std::string HeaderOf(const Reply& reply, const std::string& name) {
  // The 2 keeps the line end of the last header, so that each value has one to stop at. Without a
  // blank line, npos + 2 wraps round to 1: the head is then a single character and no header is
  // found.
  const std::string head = reply.text.substr(0, reply.text.find("\r\n\r\n") + 2);
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 4 stands for the line end before the name and the ": " after it; for "Allow" the value
  // begins 9 characters after `at`.
  const size_t begin = at + name.size() + 4;
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

// Sends `request` on a connection of its own while reading what comes back, until the server
// closes or `limit` passes; a server that stops reading ends the sending, not the reading.
// With `half_close` the client shuts its side once the request is sent. `from` is the
// loopback address the client connects from (0: the system's choice, 127.0.0.1).
Reply Exchange(int port, const std::string& request, bool half_close = false,
               std::chrono::milliseconds limit = std::chrono::seconds(30), uint32_t from = 0) {
  const int fd = ConnectLoopback(port, from);
  if (fd < 0) return {};
  size_t sent = 0;
  bool sending = true;
  std::string received;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // POLLOUT is asked for only while there is something to send: an idle socket is nearly always
    // writable, and poll would return at once, turning the wait for the reply into a busy loop.
    // The 100 ms timeout lets the loop look at the deadline again.
    pollfd poll_fd{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&poll_fd, 1, 100) <= 0) continue;
    if (sending && (poll_fd.revents & POLLOUT) != 0) {
      // Neither call may block: a client stuck in send while the server is stuck sending its reply
      // would never read it. MSG_NOSIGNAL turns a write to a closed connection into an error
      // instead of a SIGPIPE that would kill the test.
      const ssize_t n =
          send(fd, request.data() + sent, std::min<size_t>(request.size() - sent, 1 << 16),
               MSG_NOSIGNAL | MSG_DONTWAIT);
      // A full socket buffer (EAGAIN) is only a reason to try again. Any other error ends the
      // sending, but a refusal may already wait to be read, such as a 413 sent while most of a 64
      // MiB body is still here.
      if (n < 0 && errno != EAGAIN) sending = false;
      if (n > 0) sent += static_cast<size_t>(n);
      if (sent == request.size()) {
        sending = false;
        if (half_close) shutdown(fd, SHUT_WR);
      }
    }
    // A hang-up or an error is handled by recv as well: it first hands over what is still
    // buffered, then returns 0 or fails, and that ends the loop.
    if ((poll_fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return ParseReply(received);
}

std::string Post(const std::string& headers, const std::string& body) {
  return "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The name goes into the JSON text unescaped, so it must hold no quote, backslash or control
// character.
std::string AddRequest(const std::string& name) {
  return Request("add", R"({"name":")" + name + R"(","keyword":"k","criteria":[]})");
}

std::string Chunked(const std::string& headers, size_t total, size_t chunk) {
  std::string request = "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n" +
                        headers +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", chunk);
  const std::string piece = size_line + std::string(chunk, ' ') + "\r\n";
  request.reserve(request.size() + (total / chunk + 1) * piece.size());
  for (size_t sent = 0; sent < total; sent += chunk) request += piece;
  return request + "0\r\n\r\n";
}

// The tally of ProbeCalls: `answered` counts the replies with status 200, and `slowest` covers the
// failed calls too.
struct Probes {
  int calls = 0;
  int answered = 0;
  std::chrono::milliseconds slowest{0};
};

// bob's get, five times a second for `span`, from the loopback address `from` (0: 127.0.0.1):
// each must be answered, within a second.
Probes ProbeCalls(int port, std::chrono::seconds span, uint32_t from = 0) {
  const std::string get =
      Post("X-Session-Id: " + kBob + "\r\nContent-Type: application/json\r\n",
           R"({"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}})");
  Probes probes;
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    const auto began = Clock::now();
    const Reply reply = Exchange(port, get, false, std::chrono::seconds(5), from);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    ++probes.calls;
    probes.slowest = std::max(probes.slowest, took);
    EXPECT_EQ(reply.status, 200) << "call " << probes.calls << ": " << reply.text;
    EXPECT_LT(took, std::chrono::seconds(1)) << "call " << probes.calls;
    probes.answered += reply.status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return probes;
}

// Which server a test's clients talk to: nginx with the host behind it, or the host itself.
enum class Target { kFront, kDirect };

// The suffix of each test's name, in place of the parameter's index. gtest accepts only letters,
// digits and underscores in it.
std::string Name(const ::testing::TestParamInfo<Target>& info) {
  return info.param == Target::kFront ? "ThroughTheFront" : "Directly";
}

class FrontTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(testing_support::TestUserDatabaseActive());
    store_ = std::make_unique<host_testing::StoreFolder>();
    sessions_ = store_->WriteFile("sessions", kAlice + " alice\n" + kBob + " bob\n", 0600);
    host_log_ = store_->File("host.log");
  }

  void TearDown() override {
    // gtest calls TearDown after a skipped or failed SetUp too, so there may be no host; a test
    // that stops the host itself resets the pointer for the same reason. nginx goes after the host
    // whose requests it passes on.
    if (host_ != nullptr) {
      std::string rest;
      EXPECT_EQ(host_->Stop(SIGTERM, &rest), 0) << rest;
    }
    front_.reset();
  }

  // The host and, through the front, nginx before it; `port_` is where clients go.
  void Start(Target target, int workers) {
    std::string listen = "127.0.0.1:0";
    if (target == Target::kFront) {
      const std::string run = store_->File("front");
      const std::string socket = run + "/host.sock";
      front_ = std::make_unique<host_testing::FrontServer>(run, socket);
      listen = "unix:" + socket;
    }
    // The host's log goes to a file that the test reads.
    host_testing::ChildOptions options;
    options.err_file = host_log_;
    host_ = std::make_unique<host_testing::Child>(
        std::vector<std::string>{kHostProgram, "serve", "--listen", listen, "--sessions", sessions_,
                                 "--workers", std::to_string(workers), "--module", kBookmarkModule},
        host_testing::HostEnvironment(store_->db()), options);
    std::string line;
    ASSERT_TRUE(host_->ReadLine(&line)) << "the host did not start: " << ReadFile(host_log_);
    std::smatch match;
    if (target == Target::kFront) {
      ASSERT_EQ(line, "listening on " + listen);
      port_ = front_->port();
    } else {
      ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")))
          << line;
      port_ = std::stoi(match[1]);
    }
    host_name = "localhost:" + std::to_string(port_);
  }

  std::vector<pid_t> Workers() const { return host_testing::WorkersOf(host_->pid()); }

  std::string Logs() const {
    return ReadFile(host_log_) + (front_ != nullptr ? front_->LogText() : std::string());
  }

  // Declared first and so destroyed last: the folders and files of the host and of nginx lie in it
  // and must outlast both processes.
  std::unique_ptr<host_testing::StoreFolder> store_;
  std::string sessions_;
  std::string host_log_;
  std::unique_ptr<host_testing::FrontServer> front_;
  std::unique_ptr<host_testing::Child> host_;
  int port_ = 0;
};

using Refusal = FrontTest;

TEST_P(Refusal, HeadsTooLargeAndAmbiguousFramingReachNoModule) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "X-Pad-" + std::to_string(i) + ": v\r\n";
  const std::string session = "X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n";
  const std::string body = AddRequest("framed");
  const std::string head = "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + session;
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"many headers", Post(session + many, body)},
      {"a long header", Post(session + "X-Pad: " + std::string(100 << 10, 'a') + "\r\n", body)},
      // A reader in C would take the value to end at the NUL.
      {"a NUL in a header value", Post(session + "X-Pad: a" + '\0' + "b\r\n", body)},
      {"two lengths", head + "Content-Length: " + std::to_string(body.size()) +
                          "\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" +
                          body + " "},
      {"two equal lengths", head + "Content-Length: " + std::to_string(body.size()) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body},
      {"length and chunked", head + "Content-Length: " + std::to_string(body.size()) +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::to_string(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const Reply reply = Exchange(port_, c.request);
    EXPECT_GE(reply.status, 400) << c.name << ": " << reply.text;
    EXPECT_LT(reply.status, 500) << c.name << ": " << reply.text;
  }
  EXPECT_FALSE(store_->Exists()) << "a refused request reached the store";
}

TEST_P(Refusal, SessionIdsThatCouldMeanAnotherAre401AndNeverLogged) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));
  std::string encoded;
  for (const unsigned char c : kAlice) {
    char hex[4];
    // Each byte becomes a percent sign and two hexadecimal digits, 'a' for instance "%61"; with
    // the final NUL that fills the four bytes of `hex`.
    std::snprintf(hex, sizeof(hex), "%%%02X", c);
    encoded += hex;
  }
  // In turn: two ids in two headers, one id given twice, an escaped NUL and a second cookie, two
  // Cookie headers, a header and a cookie that disagree, an id with an escaped tail, and an id
  // that is right only after percent-decoding. The repeated id shows that the form itself is
  // refused, not just a disagreement.
  const std::string forms[] = {
      "X-Session-Id: " + kAlice + "\r\nX-Session-Id: " + kBob + "\r\n",
      "X-Session-Id: " + kAlice + "\r\nX-Session-Id: " + kAlice + "\r\n",
      "Cookie: id=" + kBob + "%00; id=" + kAlice + "\r\n",
      "Cookie: id=" + kBob + "\r\nCookie: id=" + kAlice + "\r\n",
      "X-Session-Id: " + kAlice + "\r\nCookie: id=" + kBob + "\r\n",
      "X-Session-Id: " + kAlice + "%00junk\r\n",
      "X-Session-Id: " + encoded + "\r\n",
      "Cookie: id=" + encoded + "\r\n",
  };
  for (const std::string& form : forms) {
    const Reply reply =
        Exchange(port_, Post(form + "Content-Type: application/json\r\n", AddRequest("sneaked")));
    EXPECT_EQ(reply.status, 401) << form << reply.text;
    EXPECT_NE(reply.body.find("\"code\":4"), std::string::npos) << reply.body;
    // The first 12 characters are enough to count, so an id that is cut short in a reply or a log
    // is found as well.
    for (const std::string& id : {kAlice, kBob}) {
      EXPECT_EQ(reply.text.find(id.substr(0, 12)), std::string::npos) << reply.text;
    }
  }
  EXPECT_FALSE(store_->Exists()) << "a refused request reached the store";
  const std::string logs = Logs();
  for (const std::string& id : {kAlice, kBob}) {
    EXPECT_EQ(logs.find(id.substr(0, 12)), std::string::npos) << logs;
  }
}

TEST_P(Refusal, ChunkedBodiesOverTheLimitLeaveTheWorkerSmall) {
  // With a single worker, the process measured below is the one that handles whatever reaches the
  // host.
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string get =
      Post("X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n",
           R"({"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}})");
  const std::string empty = R"({"success":true,"data":{"bookmarks":[],"total":0}})"
                            "\n";
  // This call comes before the first measurement so that the memory an ordinary call needs is
  // already part of `before`.
  ASSERT_EQ(Exchange(port_, get).body, empty);
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  // A peak value does not fall again, so even a body held for a moment and freed would still show
  // in the second reading.
  const long before = testing_support::PeakMemoryKiB(workers[0]);
  ASSERT_GT(before, 0);

  constexpr size_t kHuge = 64 << 20;
  const Reply with_session =
      Exchange(port_, Chunked("X-Session-Id: " + kAlice + "\r\n", kHuge, 1 << 16));
  EXPECT_EQ(with_session.status, 413) << with_session.text;
  EXPECT_NE(with_session.body.find("\"code\":5"), std::string::npos) << with_session.body;
  // The host settles the session before it reads a byte of the body; the front reads first.
  const Reply without = Exchange(port_, Chunked("", kHuge, 1 << 16));
  EXPECT_EQ(without.status, GetParam() == Target::kFront ? 413 : 401) << without.text;

  const long after = testing_support::PeakMemoryKiB(workers[0]);
  std::cout << "worker peak memory (VmHWM): " << before << " KiB before, " << after
            << " KiB after two chunked bodies of " << (kHuge >> 20) << " MiB\n";
  // 8 << 10 KiB is 8 MiB. Holding one of the bodies would add about 64 MiB, so the margin leaves
  // room for ordinary growth and still tells the two apart.
  EXPECT_LT(after - before, 8 << 10) << "KiB";
  // A worker that had died and been replaced would make the comparison meaningless.
  EXPECT_EQ(Workers(), workers);
  EXPECT_EQ(Exchange(port_, get).body, empty) << "nothing may be stored";
}

TEST_P(Refusal, ABodyOfExactlyTheLimitIsServed) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));
  const std::string headers = "X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n";
  const std::string done = std::string(kDone) + "\n";
  std::string exact = AddRequest("exact");
  exact.resize(kMaxBodyBytes, ' ');  // JSON allows white space after the object
  EXPECT_EQ(Exchange(port_, Post(headers, exact)).body, done);
  EXPECT_EQ(Exchange(port_, Post(headers, exact + " ")).status, 413);

  std::string chunked = AddRequest("exact, chunked");
  chunked.resize(kMaxBodyBytes, ' ');
  std::string request = "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n" +
                        headers + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < chunked.size(); at += 1 << 16) {
    char size_line[32];
    std::snprintf(size_line, sizeof(size_line), "%x\r\n", 1 << 16);
    request += size_line + chunked.substr(at, 1 << 16) + "\r\n";
  }
  EXPECT_EQ(Exchange(port_, request + "0\r\n\r\n").body, done);
}

TEST_P(Refusal, AHalfClosedClientGetsItsReply) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));
  // The client closes its sending side after the last byte. To the server this looks like an end
  // of input, which must not be taken for a client that has left.
  const Reply reply =
      Exchange(port_,
               Post("X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n",
                    AddRequest("half")),
               /*half_close=*/true);
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body, std::string(kDone) + "\n");
}

TEST_P(Refusal, ASecondHostOnTheSameAddressFails) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  // The second host is given the very address in use. For the front this is the socket's path,
  // where the danger is a newcomer that replaces the file: the first host would run on,
  // unreachable. The call at the end, made through the same address, would then fail.
  const std::string taken = GetParam() == Target::kFront
                                ? "unix:" + store_->File("front") + "/host.sock"
                                : "127.0.0.1:" + std::to_string(port_);
  const host_testing::Finished second =
      host_testing::RunToEnd({kHostProgram, "serve", "--listen", taken, "--sessions", sessions_,
                              "--workers", "1", "--module", kBookmarkModule},
                             host_testing::HostEnvironment(store_->db()));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  // One line end means one line: the failure is reported once, without a trail from the workers or
  // the start-up.
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
  EXPECT_NE(second.err.find("cannot listen on " + taken), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("Address already in use"), std::string::npos) << second.err;
  // The first host still has the address to itself.
  const Reply reply =
      Exchange(port_, Post("X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n",
                           AddRequest("still")));
  EXPECT_EQ(reply.status, 200) << reply.text;
}

// What the browser says of where a call comes from reaches the host as it was sent: the Host
// header with its port, Origin and Sec-Fetch-Site. A call by the cookie from the page's own
// origin is served; from another origin it is refused, and nothing is stored.
TEST_P(Refusal, ACallByTheCookieIsServedFromTheHostsOwnOriginOnly) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));
  // port_ is where the client connects, so behind the front it is nginx's port, and the host has
  // to accept that as its own origin although it listens on a socket file.
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string get = R"({"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}})";
  // Post would not do here: it sends "Host: localhost", while these calls need a Host that matches
  // the Origin, and the session comes from a cookie, which a browser attaches by itself.
  const auto send = [&](const std::string& lines, const std::string& body) {
    return Exchange(port_, "POST /webapi/entry HTTP/1.1\r\nHost: " + host +
                               "\r\nConnection: close\r\nCookie: id=" + kAlice + "\r\n" + lines +
                               "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // Either header alone is enough to be served; the calls do not send both.
  for (const std::string& lines :
       {"Origin: http://" + host + "\r\n", std::string("Sec-Fetch-Site: same-origin\r\n")}) {
    const Reply served = send(lines, get);
    EXPECT_EQ(served.status, 200) << lines << served.text;
    EXPECT_EQ(served.body.rfind(R"({"success":true,)", 0), 0u) << lines << served.text;
  }
  // The second origin has the right address and differs only in its port, which is enough to make
  // it another origin.
  for (const std::string& lines :
       {std::string("Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n"),
        std::string("Origin: http://127.0.0.1:1\r\n")}) {
    const Reply refused = send(lines, AddRequest("planted"));
    EXPECT_EQ(refused.status, 403) << lines << refused.text;
    EXPECT_NE(refused.body.find("\"code\":6"), std::string::npos) << refused.text;
  }
  // Reading the list back shows that neither of the refused adds was stored.
  const Reply listed = send("Sec-Fetch-Site: same-origin\r\n", get);
  EXPECT_NE(listed.body.find("\"total\":0"), std::string::npos) << listed.text;
}

// The aliases name one fixture class three times, so that each suite can have its own targets:
// Refusal runs against both, FrontOnly behind nginx, DirectOnly without it.
INSTANTIATE_TEST_SUITE_P(Host, Refusal, ::testing::Values(Target::kFront, Target::kDirect), Name);

using FrontOnly = FrontTest;

// Trickling and silent connections, several times as many as there are workers, hold nginx's
// connections, never a worker: calls from another client keep being answered at once.
TEST_P(FrontOnly, SlowClientsDoNotStopTheService) {
  constexpr int kWorkers = 2;
  constexpr int kSlow = 4 * kWorkers;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), kWorkers));
  const std::string trickle_head =
      "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "X-Session-Id: " + kAlice +
      "\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
  std::vector<int> trickling;
  std::vector<int> silent;
  for (int i = 0; i < kSlow; ++i) {
    trickling.push_back(ConnectLoopback(port_));
    silent.push_back(ConnectLoopback(port_));
    ASSERT_GE(trickling.back(), 0);
    ASSERT_GE(silent.back(), 0);
    ASSERT_EQ(send(trickling.back(), trickle_head.data(), trickle_head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(trickle_head.size()));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread slow([&] {
    while (!stop) {
      for (int& fd : trickling) send(fd, " ", 1, MSG_NOSIGNAL);
      for (int& fd : silent) {  // a silent client that is let go comes back at once
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, 0) > 0) {
          close(fd);
          fd = ConnectLoopback(port_);
          ++reconnects;
        }
      }
      for (int i = 0; i < 20 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const Probes probes = ProbeCalls(port_, std::chrono::seconds(8));
  stop = true;
  slow.join();
  int still_open = 0;
  for (const int fd : trickling) {
    pollfd poll_fd{fd, POLLIN, 0};
    still_open += poll(&poll_fd, 1, 0) == 0;
    close(fd);
  }
  for (const int fd : silent) close(fd);
  std::cout << kSlow << " trickling (one byte every 2 s) and " << kSlow << " silent connections, "
            << kWorkers << " workers: " << probes.answered << " of " << probes.calls
            << " calls answered, the slowest in " << probes.slowest.count() << " ms; " << still_open
            << " trickling connections still held by nginx, " << reconnects
            << " silent ones reconnected\n";
  EXPECT_EQ(probes.answered, probes.calls);
  EXPECT_EQ(still_open, kSlow) << "the trickling clients were let go: the test proved nothing";
}

// Only the socket's owner and its folder's group (nginx's) may connect to the host.
TEST_P(FrontOnly, TheSocketIsClosedToOtherUsers) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string socket_path = store_->File("front") + "/host.sock";
  struct stat folder {};
  ASSERT_EQ(stat(store_->File("front").c_str(), &folder), 0);
  struct stat socket_status {};
  ASSERT_EQ(stat(socket_path.c_str(), &socket_status), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // none of those may be set either.
  EXPECT_EQ(socket_status.st_mode & 07777, 0660u);
  EXPECT_EQ(socket_status.st_gid, folder.st_gid);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);

  // The attempt runs in a child because a process that gives up root cannot get it back. The exit
  // status is 0 for a connection, 1 for a refused one and 2 when the change of identity failed, so
  // that a failed change is not mistaken for a refusal.
  auto connects_as = [&](gid_t gid) {
    const pid_t child = fork();
    if (child == 0) {
      const gid_t groups[] = {gid};
      // The user id goes last: once it is no longer root's, the process may not change its groups.
      if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(54321) != 0) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
      _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    }
    return testing_support::WaitForChild(child, -1);
  };
  // Both attempts use the same user id and differ only in the group, so it is the group that opens
  // the socket.
  EXPECT_EQ(connects_as(folder.st_gid), 0) << "the front server's group cannot connect";
  EXPECT_EQ(connects_as(54321), 1) << "another user can connect";
}

// The code of a refusal in the host's wire form, or 0 when `reply` is not one.
int HostCodeOf(const Reply& reply) {
  std::smatch match;
  // The whole body must match, with its final newline and a detail that is neither empty nor in
  // need of escapes. For example {"success":false,"error":{"code":5,"detail":"too long"}} and a
  // newline give 5.
  const std::regex form(R"(\{"success":false,"error":\{"code":(\d+),"detail":"[^"\\]+"\}\}\n)");
  if (HeaderOf(reply, "Content-Type") != "application/json") return 0;
  return std::regex_match(reply.body, match, form) ? std::stoi(match[1]) : 0;
}

// Whether the host's table of its codes gives `status` to `code`.
bool HostTableGives(int code, int status) {
  for (const kovalumo::host::HostErrorInfo& error : kovalumo::host::kHostErrors) {
    if (error.code != code) continue;
    // `statuses` is text that may name several statuses, so the number is looked for as a whole
    // word: 40 would not be found in "400".
    const std::regex number("\\b" + std::to_string(status) + "\\b");
    return std::regex_search(error.statuses, number);
  }
  return false;
}

// Each line of the front's table of refusals gives its status the host's code for it.
TEST(FrontRefusalTable, EachStatusHasTheHostsCode) {
  std::istringstream table(ReadFile(KOVALUMO_SOURCE_DIR "/deploy/nginx/refusals"));
  int lines = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    int caught = 0;
    int status = 0;
    int code = 0;
    // Each line that is neither blank nor a comment holds three numbers. The first is read to get
    // past it; the check is on the other two.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d", &caught, &status, &code), 3) << line;
    EXPECT_TRUE(HostTableGives(code, status)) << line;
    ++lines;
  }
  // A table that is empty or could not be read would pass the loop without a single check.
  EXPECT_GT(lines, 0);
}

// The first capture of `pattern` in `text`, "" when it does not match.
std::string Captured(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// The site as the package renders it.
std::string RenderedSite() {
  const host_testing::Finished site = host_testing::RunToEnd(
      {KOVALUMO_SOURCE_DIR "/deploy/nginx/render", "site", "--listen", "127.0.0.1:8088", "--socket",
       "/run/lumo-host/host.sock", "--page", "/usr/share/kovalumo-bookmark/web"},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(site.status, 0) << site.err;
  return site.out;
}

// The site's sizes and times are the host's limits, and the operator's guide states the site's
// figures as they are: a limit raised in one place is raised everywhere, or a test fails.
TEST(FrontFacts, TheSiteAndTheOperatorsGuideStateTheHostsLimits) {
  using kovalumo::host::ByteSize;
  using kovalumo::host::kMaxRequestLineBytes;
  using kovalumo::host::kRequestSeconds;
  const std::string site = RenderedSite();
  const std::string seconds = std::to_string(kRequestSeconds);
  EXPECT_EQ(Captured(site, R"(\n    client_max_body_size (\S+);)"), std::to_string(kMaxBodyBytes));
  EXPECT_EQ(Captured(site, R"(\n    client_header_timeout (\S+);)"), seconds + "s");
  EXPECT_EQ(Captured(site, R"(\n    client_body_timeout (\S+);)"), seconds + "s");
  EXPECT_EQ(Captured(site, R"(\n    large_client_header_buffers 4 (\S+);)"),
            std::to_string(kMaxRequestLineBytes));
  const std::string rate = Captured(site, R"(zone=kovalumo_per_address:\S+ rate=(\d+)r/s;)");
  const std::string burst = Captured(site, R"(limit_req zone=kovalumo_per_address burst=(\d+) )");
  ASSERT_FALSE(rate.empty()) << site;
  ASSERT_FALSE(burst.empty()) << site;

  const std::string guide = ReadFile(KOVALUMO_SOURCE_DIR "/docs/operator.md");
  std::string limits = Captured(guide, R"(\n## Limits\n\n- (nginx [^]*?)\n- )");
  ASSERT_FALSE(limits.empty()) << "no nginx line under \"Limits\"";
  limits = std::regex_replace(limits, std::regex(R"(\s+)"), " ");
  struct Figure {
    const char* what;
    std::string pattern;
    std::string want;
  };
  const Figure figures[] = {
      {"a head's line", R"(\+ 4 lines of (\d+ \S+) and)", ByteSize(kMaxRequestLineBytes)},
      {"a head's time", R"( and (\d+) s, bodies)", seconds},
      {"a body's size", R"(bodies \(JSON or form\) of at most (\d+ \S+) whatever)",
       ByteSize(kMaxBodyBytes)},
      {"a body's reads", R"(at most (\d+) s between two reads)", seconds},
      {"the rate", R"((\d+) requests a second per client address)", rate},
      {"the burst", R"(with a burst of (\d+))", burst},
  };
  for (const Figure& figure : figures) {
    EXPECT_EQ(Captured(limits, figure.pattern), figure.want) << figure.what << " in: " << limits;
  }
}

constexpr uint32_t kOtherAddress = 0x7f000002;  // 127.0.0.2: a client other than the test's

// Every refusal nginx makes itself comes in the host's wire form, with the host's code for its
// status: a client reads the front's refusals as it reads the host's.
TEST_P(FrontOnly, EveryRefusalIsInTheHostsWireForm) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string host_line = HostLine() + "Connection: close\r\n";
  const std::string session = "X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    uint32_t from = 0;
  };
  const Case cases[] = {
      {"a path that climbs", "GET /%2e%2e/ HTTP/1.1\r\n" + host_line + "\r\n", 400},
      {"a NUL in the path", "GET /%00 HTTP/1.1\r\n" + host_line + "\r\n", 400},
      {"a lowercase method", "get / HTTP/1.1\r\n" + host_line + "\r\n", 400},
      {"CONNECT", "CONNECT localhost:80 HTTP/1.1\r\n" + host_line + "\r\n", 400},
      {"a request line over 8 KiB",
       "GET /webapi/entry?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host_line + "\r\n", 414},
      {"a header line over 8 KiB",
       "GET / HTTP/1.1\r\n" + host_line + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"a body over the limit", Post(session, std::string(kMaxBodyBytes + 1, ' ')), 413},
      {"HTTP/2.0 in the request line", "GET / HTTP/2.0\r\n" + host_line + "\r\n", 505},
      {"an unknown transfer coding",
       "POST /webapi/entry HTTP/1.1\r\n" + host_line + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"a POST to a page file",
       "POST /app.js HTTP/1.1\r\n" + host_line + "Content-Length: 2\r\n\r\n{}", 405},
      {"TRACE", "TRACE / HTTP/1.1\r\n" + host_line + "\r\n", 405},
      {"no such file", "GET /nothing.html HTTP/1.1\r\n" + host_line + "\r\n", 404},
      {"the counters for another address", "GET /stats HTTP/1.1\r\n" + host_line + "\r\n", 403,
       kOtherAddress},
      {"a Host name it does not serve",
       "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n",
       421},
  };
  for (const Case& c : cases) {
    const Reply reply = Exchange(port_, c.request, false, std::chrono::seconds(10), c.from);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.text;
    const int code = HostCodeOf(reply);
    EXPECT_NE(code, 0) << c.name << ": not in the host's wire form: " << reply.text;
    EXPECT_TRUE(HostTableGives(code, c.status))
        << c.name << ": code " << code << " is not the host's code for HTTP " << c.status;
    if (c.status == 405) {
      EXPECT_EQ(HeaderOf(reply, "Allow"), "GET, HEAD") << c.name;
    }
    EXPECT_EQ(HeaderOf(reply, "X-Content-Type-Options"), "nosniff") << c.name;
  }
  // The machine's own clients still get the counters, from the host.
  const Reply stats = Exchange(port_, "GET /stats HTTP/1.1\r\n" + host_line + "\r\n");
  EXPECT_EQ(stats.status, 200) << stats.text;
  EXPECT_EQ(stats.body.find("\"success\":false"), std::string::npos) << stats.body;
  EXPECT_FALSE(store_->Exists()) << "a refused request reached the store";
}

// The standalone front answers its own names at its own port only: a page that rebinds its
// name to this machine, or a client of another local server that passes requests on, names
// another, and is refused in the wire form before anything reaches the host.
TEST_P(FrontOnly, OnlyItsOwnNamesAtItsOwnPortAreServed) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string port = std::to_string(port_);
  struct Case {
    std::string host;  // "" for no Host line
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"evil.example:" + port, false},
      {"localhost.evil.example:" + port, false},
      {"localhost", false},
      {"127.0.0.1", false},
      {"localhost:1", false},
      {"localhost:" + port + "0", false},
      {"[::1]:" + port, false},
      {"", false},
  };
  const std::string get = "/webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=get";
  for (const Case& c : cases) {
    for (const std::string& path : {std::string("/stats"), std::string("/"), get}) {
      const std::string request =
          "GET " + path +
          (c.host.empty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\nHost: " + c.host + "\r\n") +
          "X-Session-Id: " + kAlice + "\r\nConnection: close\r\n\r\n";
      const Reply reply = Exchange(port_, request);
      if (c.served) {
        EXPECT_EQ(reply.status, 200) << c.host << " " << path << ": " << reply.text;
      } else {
        EXPECT_EQ(reply.status, 421) << c.host << " " << path << ": " << reply.text;
        EXPECT_TRUE(HostTableGives(HostCodeOf(reply), 421))
            << c.host << " " << path << ": " << reply.text;
      }
    }
  }
  // Only the served cases' calls reached the host.
  const Reply stats =
      Exchange(port_, "GET /stats HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n\r\n");
  ASSERT_EQ(stats.status, 200) << stats.text;
  EXPECT_NE(stats.body.find("\"calls\":3,"), std::string::npos) << stats.body;
}

// What a client sends is never written to nginx's error log raw, whatever nginx makes of it: no
// query (a GET call's parameters) and no control character, from a Referer or anywhere else,
// in a line of a refused request, a missing file, a flood or a host that does not answer.
TEST_P(FrontOnly, TheErrorLogHoldsNoQueryAndNoControlCharacter) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string secret = "SecretLookingName";
  const std::string query = "?api=KOVA.Lumo.Bookmark&version=1&method=get&name=" + secret;
  const std::string referer = "Referer: http://localhost/" + query + "\x1b]0;owned\x07\x1b[2J\r\n";
  const auto get = [&](const std::string& path, const std::string& lines) {
    return "GET " + path + query + " HTTP/1.1\r\n" + HostLine() + referer + lines +
           "Connection: close\r\n\r\n";
  };
  const std::string session = "X-Session-Id: " + kAlice + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    uint32_t from = 0;
  };
  const Case cases[] = {
      {"a missing file", get("/nothing.html", "")},
      {"the counters for another address", get("/stats", ""), kOtherAddress},
      {"a body over the limit",
       "POST /webapi/entry" + query + " HTTP/1.1\r\n" + HostLine() + referer + session +
           "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n"},
      {"a header nginx refuses", get("/webapi/entry", session + "X-Bad\x01Name: v\r\n")},
      {"a head too large", get("/webapi/entry", "X-Pad: " + std::string(40 << 10, 'a') + "\r\n")},
      {"a foreign Host", "GET /" + query + " HTTP/1.1\r\nHost: evil.example\r\n" + referer +
                             "Connection: close\r\n\r\n"},
      {"a call", get("/webapi/entry", session)},
  };
  for (const Case& c : cases) {
    const Reply reply = Exchange(port_, c.request, false, std::chrono::seconds(10), c.from);
    EXPECT_NE(reply.status, 0) << c.name;
  }
  // A flood, refused beyond its burst, and calls while the host is gone.
  std::vector<int> flood;
  const std::string flooding = get("/app.css", "");
  for (int i = 0; i < 400; ++i) {
    const int fd = ConnectLoopback(port_, kOtherAddress + 1);
    ASSERT_GE(fd, 0);
    send(fd, flooding.data(), flooding.size(), MSG_NOSIGNAL);
    flood.push_back(fd);
  }
  std::string rest;
  ASSERT_EQ(host_->Stop(SIGTERM, &rest), 0) << rest;
  host_.reset();
  const Reply unanswered = Exchange(port_, get("/webapi/entry", session));
  EXPECT_EQ(unanswered.status, 502) << unanswered.text;
  for (const int fd : flood) close(fd);

  const std::string log = ReadFile(front_->run() + "/error.log");
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_EQ(log.find("method="), std::string::npos) << log;
  for (const char c : log) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "a raw control character in: " << log;
    if (c != '\n' && (c < 0x20 || c >= 0x7f)) break;
  }
}

// Where the host refuses a request for the same reason when reached directly, the front's
// refusal reads the same, byte for byte: the two cannot drift apart, on the limit or its words.
TEST_P(FrontOnly, RefusalsTheHostAlsoMakesReadTheSame) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  host_testing::ServedHost direct(
      {"--sessions", sessions_, "--workers", "1", "--module", kBookmarkModule},
      host_testing::HostEnvironment(store_->db()));
  std::string line;
  ASSERT_TRUE(direct.WaitUntilListening(&line)) << line;
  const std::string session = "X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"a body one byte over the limit", Post(session, std::string(kMaxBodyBytes + 1, ' '))},
      {"a head too large", "GET /webapi/entry HTTP/1.1\r\n" + HostLine() +
                               "X-Pad: " + std::string(70 << 10, 'a') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const Reply front = Exchange(port_, c.request);
    const Reply host = Exchange(direct.port(), c.request);
    EXPECT_EQ(front.status, host.status) << c.name << ": " << front.text << host.text;
    EXPECT_EQ(front.body, host.body) << c.name;
    EXPECT_NE(HostCodeOf(host), 0) << c.name << ": " << host.text;
  }
  EXPECT_EQ(direct.Stop(SIGTERM), 0);
}

// nginx serves the page itself, with the headers the host gives it, and it loads with the host
// stopped; a call then says in the wire form that the host does not answer.
TEST_P(FrontOnly, ThePageIsServedAsTheHostServesItAndLoadsWithTheHostStopped) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  host_testing::ServedHost direct({"--sessions", sessions_, "--workers", "1", "--module",
                                   kBookmarkModule, "--static", KOVALUMO_SOURCE_DIR "/web"},
                                  host_testing::HostEnvironment(store_->db()));
  std::string line;
  ASSERT_TRUE(direct.WaitUntilListening(&line)) << line;
  const auto get = [](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n\r\n";
  };
  const char* const headers[] = {"Content-Security-Policy", "X-Content-Type-Options",
                                 "Cache-Control"};
  std::vector<Reply> pages;
  for (const kovalumo::host::PageFile& page : kovalumo::host::kPageFiles) {
    const std::string path = page.path;
    const Reply front = Exchange(port_, get(path));
    const Reply host = Exchange(direct.port(), get(path));
    ASSERT_EQ(host.status, 200) << path << ": " << host.text;
    EXPECT_EQ(front.status, 200) << path << ": " << front.text;
    EXPECT_EQ(front.body, host.body) << path;
    for (const char* header : headers) {
      EXPECT_EQ(HeaderOf(front, header), HeaderOf(host, header)) << path << " " << header;
    }
    pages.push_back(front);
  }
  EXPECT_EQ(HeaderOf(pages[0], "Content-Type"),
            HeaderOf(Exchange(direct.port(), get("/")), "Content-Type"));
  EXPECT_EQ(direct.Stop(SIGTERM), 0);

  std::string rest;
  EXPECT_EQ(host_->Stop(SIGTERM, &rest), 0) << rest;
  host_.reset();
  const Reply page = Exchange(port_, get("/"));
  EXPECT_EQ(page.status, 200) << page.text;
  EXPECT_EQ(page.body, pages[0].body);
  const Reply call =
      Exchange(port_, get("/webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=get"));
  EXPECT_EQ(call.status, 502) << call.text;
  EXPECT_EQ(HostCodeOf(call), 1) << call.text;
}

// The access log keeps each request's line without its query, where a GET call's parameters
// are; nothing in nginx's run folder is open to other users.
TEST_P(FrontOnly, TheAccessLogKeepsNoQueryAndTheRunFolderIsClosed) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string secret = "SecretLookingName";
  const Reply reply = Exchange(
      port_, "GET /webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=add&name=" + secret +
                 "&keyword=" + secret + "&criteria=%5B%5D HTTP/1.1\r\n" + HostLine() +
                 "X-Session-Id: " + kAlice + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 200) << reply.text;
  const std::string log = front_->AccessLog();
  EXPECT_NE(log.find("\"GET /webapi/entry HTTP/1.1\" 200 "), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_EQ(log.find("method="), std::string::npos) << log;

  for (const auto& entry : std::filesystem::directory_iterator(front_->run())) {
    struct stat status {};
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0) << entry.path();
    EXPECT_EQ(status.st_mode & 07, 0u) << entry.path() << " is open to others";
  }
}

// Long JSON answers go compressed to a client that takes gzip; short ones as they are.
TEST_P(FrontOnly, LongAnswersAreCompressed) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string session = "X-Session-Id: " + kAlice + "\r\nContent-Type: application/json\r\n";
  const std::string gzip = "Accept-Encoding: gzip\r\n";
  const std::string get = R"({"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}})";
  const Reply short_answer = Exchange(port_, Post(session + gzip, get));
  EXPECT_EQ(short_answer.status, 200) << short_answer.text;
  EXPECT_EQ(HeaderOf(short_answer, "Content-Encoding"), "") << short_answer.text;

  // Forty bookmarks bring the answer over the 2000 bytes checked below, well past what counts as
  // short.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Exchange(port_, Post(session, AddRequest("compressed " + std::to_string(i)))).status,
              200);
  }
  const Reply plain = Exchange(port_, Post(session, get));
  ASSERT_EQ(plain.status, 200) << plain.text;
  ASSERT_GT(plain.body.size(), 2000u);
  const Reply compressed = Exchange(port_, Post(session + gzip, get));
  EXPECT_EQ(compressed.status, 200) << compressed.text;
  EXPECT_EQ(HeaderOf(compressed, "Content-Encoding"), "gzip") << compressed.text;
  // This size still includes the chunk framing, so the compressed data alone is smaller yet.
  EXPECT_LT(compressed.body.size(), plain.body.size() / 2);
  // The body is chunked (no length is known beforehand): join the chunks, then unzip.
  std::string zipped;
  // Each round reads one chunk: stoul takes the hexadecimal size and stops at the line end, so
  // "1a" means 26 bytes. `at` then moves past that line, and after the data past the line end that
  // closes the chunk. Size 0 marks the last one.
  for (size_t at = 0;;) {
    const size_t size = std::stoul(compressed.body.substr(at), nullptr, 16);
    at = compressed.body.find("\r\n", at) + 2;
    if (size == 0) break;
    zipped += compressed.body.substr(at, size);
    at += size + 2;
  }
  const std::string file = store_->WriteFile("answer.gz", zipped, 0600);
  // gzip checks length and checksum as it unpacks, so a wrongly joined body fails here, before the
  // texts are compared.
  const host_testing::Finished unzipped = host_testing::RunToEnd({"/bin/gzip", "-dc", file}, {});
  EXPECT_EQ(unzipped.status, 0) << unzipped.err;
  EXPECT_EQ(unzipped.out, plain.body);
}

// A crowd from one address, trickling heads and bodies, holds none of what other clients need,
// at that address or any other: nginx has room for it and cuts slow heads off, and bodies that
// arrive slowly take no place of the address's. Calls from the crowd's own address (behind a
// shared proxy, everyone's) are answered at once all along.
TEST_P(FrontOnly, ACrowdFromOneAddressLeavesItsOtherClientsServed) {
  constexpr int kHeads = 1500;
  constexpr int kBodies = 60;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kHeads + kBodies + 200) GTEST_SKIP() << "too few descriptors for a crowd";
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 2));

  const std::string head_start = "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "X-Pad: ";
  const std::string body_start =
      "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "X-Session-Id: " + kAlice +
      "\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
  const auto join = [&](const std::string& start) {
    const int fd = ConnectLoopback(port_, kOtherAddress);
    if (fd >= 0) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> heads(kHeads);
  std::vector<int> bodies(kBodies);
  for (int& fd : heads) ASSERT_GE(fd = join(head_start), 0);
  for (int& fd : bodies) ASSERT_GE(fd = join(body_start), 0);

  std::atomic<bool> stop{false};
  int heads_cut = 0;
  int bodies_answered = 0;
  std::thread crowd([&] {
    while (!stop) {
      for (int& fd : heads) {  // a head cut off comes back at once
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, 0) > 0) {
          close(fd);
          fd = join(head_start);
          ++heads_cut;
        } else {
          send(fd, "a", 1, MSG_NOSIGNAL);
        }
      }
      for (int& fd : bodies) {
        if (fd < 0) continue;
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, 0) > 0) {  // answered before its end: refused, or cut off
          ++bodies_answered;
          close(fd);
          fd = -1;
        } else {
          send(fd, " ", 1, MSG_NOSIGNAL);
        }
      }
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const Probes probes = ProbeCalls(port_, std::chrono::seconds(12), kOtherAddress);
  stop = true;
  crowd.join();
  int bodies_held = 0;
  for (const int fd : heads) close(fd);
  for (const int fd : bodies) {
    bodies_held += fd >= 0;
    if (fd >= 0) close(fd);
  }
  std::cout << kHeads << " trickling heads and " << kBodies
            << " trickling bodies from one address: " << probes.answered << " of " << probes.calls
            << " calls from the same address answered, the slowest in " << probes.slowest.count()
            << " ms; " << heads_cut << " heads cut off and back, " << bodies_held
            << " bodies held, " << bodies_answered << " answered before their end\n";
  EXPECT_EQ(probes.answered, probes.calls);
  EXPECT_GE(heads_cut, kHeads) << "slow heads were not cut off";
  EXPECT_EQ(bodies_held, kBodies) << "the crowd's bodies were let go: the test proved nothing";
}

// An address that asks faster than the front's rate for one address is refused, in the wire
// form, beyond its burst; another address is served all the while.
TEST_P(FrontOnly, AFloodFromOneAddressIsRefusedAndOthersServed) {
  constexpr int kFlood = 600;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string get = "GET /app.css HTTP/1.1\r\n" + HostLine() + "Connection: close\r\n\r\n";
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = ConnectLoopback(port_, kOtherAddress);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    flood.push_back(fd);
  }
  const Probes probes = ProbeCalls(port_, std::chrono::seconds(1));
  int served = 0;
  int refused = 0;
  int other = 0;
  for (const int fd : flood) {
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    pollfd poll_fd{fd, POLLIN, 0};
    while (poll(&poll_fd, 1, 5000) > 0 && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
      received.append(buffer, static_cast<size_t>(n));
    close(fd);
    const Reply reply = ParseReply(received);
    if (reply.status == 200) {
      ++served;
    } else if (reply.status == 429 && HostTableGives(HostCodeOf(reply), 429)) {
      ++refused;
    } else {
      ++other;
      ADD_FAILURE() << reply.text;
    }
  }
  std::cout << kFlood << " requests at once from one address: " << served << " served, " << refused
            << " refused; " << probes.answered << " of " << probes.calls
            << " calls from another address answered\n";
  EXPECT_EQ(probes.answered, probes.calls);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0) << "no limit per address";
  EXPECT_EQ(other, 0);
}

// The host compares Host with Origin and reads Fetch Metadata: nginx passes them as the client
// sent them.
TEST_P(FrontOnly, OriginHeadersReachTheHostUnchanged) {
  const std::string run = store_->File("front");
  const std::string socket_path = run + "/host.sock";
  front_ = std::make_unique<host_testing::FrontServer>(run, socket_path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // As the host makes it: open to the run folder's group, nginx's.
  struct stat folder {};
  ASSERT_EQ(stat(run.c_str(), &folder), 0);
  ASSERT_EQ(chown(socket_path.c_str(), geteuid(), folder.st_gid), 0);
  ASSERT_EQ(chmod(socket_path.c_str(), 0660), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::string passed;
  std::thread upstream([&] {
    pollfd poll_fd{listener, POLLIN, 0};
    if (poll(&poll_fd, 1, 10000) <= 0) return;
    const int fd = accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t n = 0;
    while (passed.find("\r\n\r\n") == std::string::npos &&
           (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
      passed.append(buffer, static_cast<size_t>(n));
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
  });
  port_ = front_->port();
  // A name of the front's own, spelt as no one spells it: it passes as it was sent.
  const std::string headers[] = {
      "Host: LocalHost:" + std::to_string(port_),
      "Origin: http://evil.example:1234",
      "Sec-Fetch-Site: cross-site",
      "Sec-Fetch-Mode: navigate",
      "Sec-Fetch-Dest: document",
      "Sec-Fetch-User: ?1",
  };
  std::string request = "POST /webapi/entry HTTP/1.1\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  const Reply reply = Exchange(port_, request + "Content-Length: 2\r\n\r\n{}");
  upstream.join();
  close(listener);
  EXPECT_EQ(reply.status, 200) << reply.text;
  for (const std::string& header : headers) {
    EXPECT_NE(passed.find("\r\n" + header + "\r\n"), std::string::npos) << header << "\n" << passed;
  }
}

INSTANTIATE_TEST_SUITE_P(Host, FrontOnly, ::testing::Values(Target::kFront), Name);

using DirectOnly = FrontTest;

// Reached directly, the host cuts off a client that trickles, however steadily: the deadline
// is on the whole request, from the accept on.
TEST_P(DirectOnly, ATricklingClientIsCutOffByTheRequestDeadline) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  struct Case {
    const char* name;
    std::string start;  // sent at once, then one byte every 250 ms
  };
  const Case cases[] = {
      {"in the head", "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "X-Pad: "},
      {"in the body", "POST /webapi/entry HTTP/1.1\r\n" + HostLine() + "X-Session-Id: " + kAlice +
                          "\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    const auto began = Clock::now();
    ASSERT_EQ(send(fd, c.start.data(), c.start.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.start.size()));
    std::string received;
    int trickled = 0;
    bool closed = false;
    while (!closed && Clock::now() - began < std::chrono::seconds(20)) {
      pollfd poll_fd{fd, POLLIN, 0};
      if (poll(&poll_fd, 1, 250) > 0) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) closed = true;
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
      } else if (send(fd, "a", 1, MSG_NOSIGNAL) == 1) {
        ++trickled;
      }
    }
    close(fd);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    std::cout << "trickling " << c.name << ": cut off after " << took.count() << " ms, " << trickled
              << " bytes trickled\n";
    EXPECT_TRUE(closed) << c.name;
    EXPECT_GE(took, std::chrono::milliseconds(4500)) << c.name;
    EXPECT_LT(took, std::chrono::seconds(9)) << c.name;
    EXPECT_EQ(ParseReply(received).status, 408) << c.name << ": " << received;
  }
  EXPECT_FALSE(store_->Exists());
}

// A client that asks to be told to go on sends its body only once told: the interim reply must
// leave before the worker waits for the body, not with the reply after it.
TEST_P(DirectOnly, AClientWaitingToContinueIsToldBeforeItsBodyIsAwaited) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), 1));
  const std::string body = AddRequest("continued");
  const std::string head = "POST /webapi/entry HTTP/1.1\r\n" + HostLine() +
                           "Connection: close\r\n"
                           "X-Session-Id: " +
                           kAlice +
                           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string received;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const auto receive_until = [&](const auto& enough) {
    while (!enough() && Clock::now() < deadline) {
      pollfd poll_fd{fd, POLLIN, 0};
      if (poll(&poll_fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      received.append(buffer, static_cast<size_t>(n));
    }
  };
  receive_until([&] { return received.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(ParseReply(received).status, 100) << received;
  const size_t interim = received.find("\r\n\r\n") + 4;
  ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  receive_until([] { return false; });
  close(fd);
  const Reply reply = ParseReply(received.substr(std::min(interim, received.size())));
  EXPECT_EQ(reply.status, 200) << received;
  EXPECT_EQ(reply.body, R"({"success":true,"data":null})"
                        "\n");
}

INSTANTIATE_TEST_SUITE_P(Host, DirectOnly, ::testing::Values(Target::kDirect), Name);

}  // namespace
