#include "session_id.h"

#include <gtest/gtest.h>

#include <string>

#include "request_head.h"

namespace kovalumo::host {
namespace {

using Status = PresentedSession::Status;

RequestHead Head(const std::string& header_lines) {
  RequestHead head;
  std::string error;
  EXPECT_TRUE(
      ParseRequestHead("POST /webapi/entry HTTP/1.1\r\n" + header_lines + "\r\n", &head, &error))
      << error;
  return head;
}

TEST(PresentedSessionId, TheHeaderOrTheIdCookieTakenAsSent) {
  struct Case {
    std::string lines;
    Status status;
    std::string id;
  };
  const Case cases[] = {
      {"X-Session-Id:   abc \r\n", Status::kPresented, "abc"},
      {"x-session-id: abc\r\n", Status::kPresented, "abc"},
      {"Cookie: id=abc\r\n", Status::kPresented, "abc"},
      {"Cookie: a=1; id=abc; b=2\r\n", Status::kPresented, "abc"},
      {"Cookie: a=1;id=abc\r\n", Status::kPresented, "abc"},
      {"Cookie: id=\"abc\"\r\n", Status::kPresented, "abc"},
      {"Cookie: lang=en\r\nCookie: id=abc\r\n", Status::kPresented, "abc"},
      {"X-Session-Id: abc\r\nCookie: id=abc\r\n", Status::kPresented, "abc"},
      {"X-Session-Id: a+b/c=d~e.f_g-0\r\n", Status::kPresented, "a+b/c=d~e.f_g-0"},
      {"Cookie: xid=abc; idx=def\r\n", Status::kNone, ""},
      {"Cookie: id\r\n", Status::kNone, ""},
      {"Cookie:\r\n", Status::kNone, ""},
      {"", Status::kNone, ""},
  };
  for (const Case& c : cases) {
    const PresentedSession presented = PresentedSessionId(Head(c.lines));
    EXPECT_EQ(presented.status, c.status) << c.lines;
    EXPECT_EQ(presented.id, c.id) << c.lines;
  }
}

TEST(PresentedSessionId, RefusesWhatCouldMeanAnotherIdAndNamesNone) {
  const std::string id = "alice-0123456789abcdef";
  const std::string refused[] = {
      // Given twice, in any way: which one was meant is unknown.
      "X-Session-Id: " + id + "\r\nX-Session-Id: " + id + "\r\n",
      "X-Session-Id: " + id + "\r\nX-Session-Id: bob-0123456789abcdef01\r\n",
      "Cookie: id=" + id + "; id=bob-0123456789abcdef01\r\n",
      "Cookie: id=" + id + "\r\nCookie: id=" + id + "\r\n",
      "X-Session-Id: " + id + "\r\nCookie: id=bob-0123456789abcdef01\r\n",
      "X-Session-Id:\r\nCookie: id=" + id + "\r\n",
      // Characters no sessions file holds: an id is never decoded, never cut short.
      "Cookie: id=" + id + "%00; lang=en\r\n",
      "X-Session-Id: " + id + "%00junk\r\n",
      "X-Session-Id: %61%6c%69%63%65-0123456789abcdef\r\n",
      "X-Session-Id: " + id + std::string(1, '\0') + "junk\r\n",
      "X-Session-Id: " + id.substr(0, 5) + " " + id.substr(5) + "\r\n",
      "X-Session-Id: " + id + "\xC3\xA9\r\n",
      "X-Session-Id:\r\n",
  };
  for (const std::string& lines : refused) {
    const PresentedSession presented = PresentedSessionId(Head(lines));
    EXPECT_EQ(presented.status, Status::kRefused) << lines;
    EXPECT_EQ(presented.id, "") << lines;
    EXPECT_FALSE(presented.reason.empty()) << lines;
    EXPECT_EQ(presented.reason.find("0123456789"), std::string::npos) << presented.reason;
    EXPECT_EQ(presented.reason.find("alice"), std::string::npos) << presented.reason;
  }
}

}  // namespace
}  // namespace kovalumo::host
