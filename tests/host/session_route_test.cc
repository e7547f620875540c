// GET /webapi/session on a served host: the user of a good session, in the wire form, and 401
// for every session a call would be refused with. The id itself is never echoed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "process_credentials.h"
#include "test_sessions.h"

namespace {

using host_testing::kAlice;
using host_testing::kBob;

const std::string kGhost = "ghost-session-0123456789abcdef";  // names a user nobody knows

TEST(SessionRouteTest, NamesTheUserOfTheSessionOnly) {
  SKIP_UNLESS_ROOT();
  ASSERT_TRUE(testing_support::TestUserDatabaseActive());
  const host_testing::StoreFolder store;
  // The third session's id is known but its user is not, so it has to fail at a later step than an
  // id missing from the file, and with a different detail. Mode 0600 matters: a sessions file that
  // group or others may read is refused.
  const std::string sessions = store.WriteFile(
      "sessions", kAlice + " alice\n" + kBob + " bob\n" + kGhost + " nobody\n", 0600);
  host_testing::ServedHost host(
      {"--sessions", sessions, "--workers", "1", "--module", host_testing::kBookmarkModule},
      host_testing::HostEnvironment(store.db()));
  std::string line;
  ASSERT_TRUE(host.WaitUntilListening(&line)) << "the host did not start: " << line;
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(30);

  // The opening that the compared 401 bodies share; a row adds its own detail and the closing
  // quote and braces.
  const std::string refused = R"({"success":false,"error":{"code":4,"detail":")";
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    // The expected JSON without the newline that ends the answer, which the comparison adds. Empty
    // leaves the body uncompared, but the status, the headers and the search for ids are still
    // checked.
    std::string body;
  };
  const std::vector<Case> cases = {
      {"header", {{"X-Session-Id", kAlice}}, 200, R"({"success":true,"data":{"user":"alice"}})"},
      {"cookie",
       {{"Cookie", "lang=en; id=" + kBob}},
       200,
       R"({"success":true,"data":{"user":"bob"}})"},
      {"none",
       {},
       401,
       refused +
           R"(no session: present a session id in the X-Session-Id header or the cookie \"id\""}})"},
      {"unknown",
       {{"X-Session-Id", "unknown-session-0123456789"}},
       401,
       refused + R"(unknown session"}})"},
      {"a user nobody knows",
       {{"X-Session-Id", kGhost}},
       401,
       refused + R"(the session's user cannot be found"}})"},
      {"header and cookie disagree", {{"X-Session-Id", kAlice}, {"Cookie", "id=" + kBob}}, 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const httplib::Result result = client.Get("/webapi/session", c.headers);
    // A Result is false when no answer came, so this has to stop the test before result is
    // dereferenced.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(result->body, c.body + "\n");
    }
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    // HTTP requires a 401 to carry this challenge; comparing with the status also checks that a
    // 200 carries none.
    EXPECT_EQ(result->has_header("WWW-Authenticate"), c.status == 401);
    // All three ids are looked for in each answer, not just the one sent, so another user's id
    // showing up would fail as well.
    for (const std::string& id : {kAlice, kBob, kGhost}) {
      EXPECT_EQ(result->body.find(id), std::string::npos) << "the answer holds a session id";
    }
  }
  std::string rest;
  EXPECT_EQ(host.Stop(SIGTERM, &rest), 0) << rest;
}

}  // namespace
