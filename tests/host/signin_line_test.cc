/*
 * Checks the text of a sign-in's log line and the syslog facility it goes to. SignInLine builds
 * the line from an outcome, a user name and a client address, and AuthLog writes a finished line,
 * which the test reads back from a capture of syslog.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "call/host_log.h"
#include "http/signin_service.h"
#include "syslog_capture.h"

namespace kovalumo::host {
namespace {

TEST(SignInLine, NamesTheOutcomeTheUserAndTheAddressAsOneLine) {
  struct Case {
    std::string outcome;
    std::string user;
    std::string client;
    std::string line;
  };
  // An empty field is written as "-". In a user name a space becomes \x20 and a newline \x0A, so a
  // space in the line always separates the host's own fields.
  const std::vector<Case> cases = {
      {"accepted", "alice", "192.0.2.1", "sign-in accepted: user=alice from=192.0.2.1"},
      {"refused", "", "", "sign-in refused: user=- from=-"},
      // A name is the client's text: it never breaks the line or forges a field.
      {"refused", "x from=10.0.0.1\nsign-in accepted: user=root", "2001:db8::1",
       "sign-in refused: user=x\\x20from=10.0.0.1\\x0Asign-in\\x20accepted:\\x20user=root "
       "from=2001:db8::1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignInLine(c.outcome, c.user, c.client), c.line);
  }
}

TEST(AuthLog, WritesToTheAuthprivFacility) {
  // Lines captured earlier would upset the count of one below.
  testing_support::ClearLog();
  AuthLog(LOG_WARNING, "sign-in refused: user=alice from=192.0.2.1");
  const std::vector<testing_support::LogLine> lines = testing_support::CapturedLog();
  ASSERT_EQ(lines.size(), 1u);
  // syslog packs facility and severity into one number, so this comparison checks both.
  EXPECT_EQ(lines[0].priority, LOG_AUTHPRIV | LOG_WARNING);
  EXPECT_EQ(lines[0].text, "sign-in refused: user=alice from=192.0.2.1");
}

}  // namespace
}  // namespace kovalumo::host
