/*
 * Checks how a request's session id is read from its head, and when a call that authenticates by
 * cookie is turned away. Raw header lines go through the real request parser in Head; the
 * resulting head is handed to PresentedSessionId, which answers with a status, an id, a by_cookie
 * mark and a reason, or to CookieCallRefusal, which answers with a refusal or nothing. The tables
 * pair header text with the expected answer. The last test pins the exact text of the cookies that
 * set and clear a session.
 */
#include "wire/session_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wire/cross_site.h"
#include "wire/request_head.h"

namespace kovalumo::host {
namespace {

using Status = PresentedSession::Status;

// Adds a POST request line in front and the blank line that ends a head behind, so each line
// passed in must bring its own CRLF; an empty string gives a head with no headers. A parse failure
// is recorded with EXPECT because ASSERT cannot be used in a function that returns a value, so the
// caller goes on with whatever was filled in.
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
    bool by_cookie;
  };
  // Spaces around a header value are dropped, header names match in any letter case, and quotes
  // around a cookie's value are removed. A cookie's name must match whole, so xid and idx do not
  // count as id, and a bare "id" without "=" means no session rather than a refused one.
  const Case cases[] = {
      {"X-Session-Id:   abc \r\n", Status::kPresented, "abc", false},
      {"x-session-id: abc\r\n", Status::kPresented, "abc", false},
      {"Cookie: id=abc\r\n", Status::kPresented, "abc", true},
      {"Cookie: a=1; id=abc; b=2\r\n", Status::kPresented, "abc", true},
      {"Cookie: a=1;id=abc\r\n", Status::kPresented, "abc", true},
      {"Cookie: id=\"abc\"\r\n", Status::kPresented, "abc", true},
      {"Cookie: lang=en\r\nCookie: id=abc\r\n", Status::kPresented, "abc", true},
      // The header authenticates, the cookie only agrees.
      {"X-Session-Id: abc\r\nCookie: id=abc\r\n", Status::kPresented, "abc", false},
      {"X-Session-Id: a+b/c=d~e.f_g-0\r\n", Status::kPresented, "a+b/c=d~e.f_g-0", false},
      {"Cookie: xid=abc; idx=def\r\n", Status::kNone, "", false},
      {"Cookie: id\r\n", Status::kNone, "", false},
      {"Cookie:\r\n", Status::kNone, "", false},
      {"", Status::kNone, "", false},
  };
  for (const Case& c : cases) {
    // The https argument is left out here, and the rows show that the plain "id" cookie is then
    // the one read.
    const PresentedSession presented = PresentedSessionId(Head(c.lines));
    EXPECT_EQ(presented.status, c.status) << c.lines;
    EXPECT_EQ(presented.id, c.id) << c.lines;
    EXPECT_EQ(presented.by_cookie, c.by_cookie) << c.lines;
  }
}

// A call by the cookie is served only as a POST that the browser says comes from the host's own
// origin: by Fetch Metadata, else by an Origin equal to the request's own.
TEST(CookieCallRefusal, OnlyAPostFromTheHostsOwnOrigin) {
  struct Case {
    const char* name;
    // Handed to CookieCallRefusal as its own argument. Head writes POST into the request line
    // whatever stands here, so the GET rows test this argument and not the parsed line.
    const char* method;
    std::string lines;
    const char* refusal;  // the end of the reason; nullptr: served
  };
  const Case cases[] = {
      {"same origin by Fetch Metadata", "POST", "Sec-Fetch-Site: same-origin\r\n", nullptr},
      {"same origin, whatever Origin says", "POST",
       "Sec-Fetch-Site: same-origin\r\nOrigin: http://elsewhere.example\r\n", nullptr},
      {"Fetch Metadata in capitals", "POST", "Sec-Fetch-Site: Same-Origin\r\n", nullptr},
      {"own origin, no Fetch Metadata", "POST",
       "Host: 127.0.0.1:8088\r\nOrigin: http://127.0.0.1:8088\r\n", nullptr},
      {"own origin over TLS", "POST", "Host: Example.COM\r\nOrigin: https://example.com\r\n",
       nullptr},
      {"cross-site", "POST",
       "Host: 127.0.0.1:8088\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n",
       "this one comes from another site"},
      {"another port of the same host", "POST", "Sec-Fetch-Site: same-site\r\n",
       "this one comes from another origin of the same site"},
      {"a typed address", "POST", "Sec-Fetch-Site: none\r\n", "this one comes from no page"},
      {"an unknown Fetch Metadata value", "POST", "Sec-Fetch-Site: same-origin, none\r\n",
       "this one comes from another site"},
      {"Fetch Metadata twice", "POST",
       "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n",
       "Sec-Fetch-Site is given more than once"},
      {"another port, no Fetch Metadata", "POST",
       "Host: 127.0.0.1:8088\r\nOrigin: http://127.0.0.1:9000\r\n",
       "this one comes from another origin"},
      {"a sibling subdomain", "POST",
       "Host: app.example.com\r\nOrigin: http://evil.example.com\r\n",
       "this one comes from another origin"},
      {"the host as a prefix", "POST",
       "Host: example.com\r\nOrigin: http://example.com.evil.example\r\n",
       "this one comes from another origin"},
      {"an opaque origin", "POST", "Host: example.com\r\nOrigin: null\r\n",
       "this one comes from another origin"},
      {"Origin twice", "POST",
       "Host: example.com\r\nOrigin: http://example.com\r\nOrigin: http://example.com\r\n",
       "this one comes from another origin"},
      {"no Host to compare with", "POST", "Origin: http://example.com\r\n",
       "this one comes from another origin"},
      {"another scheme", "POST", "Host: example.com\r\nOrigin: ftp://example.com\r\n",
       "this one comes from another origin"},
      {"no word of where it comes from", "POST", "Host: example.com\r\n",
       "this one says neither Sec-Fetch-Site nor Origin"},
      {"a GET, even from the host's own page", "GET", "Sec-Fetch-Site: same-origin\r\n",
       "this one is a GET"},
      {"a GET by a typed address", "GET", "Sec-Fetch-Site: none\r\n", "this one is a GET"},
  };
  for (const Case& c : cases) {
    const std::optional<Refusal> refused = CookieCallRefusal(Head(c.lines), c.method);
    const std::string refusal = refused ? refused->reason : std::string();
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, "") << c.name;
    } else {
      // The whole reason is compared, a fixed opening plus the row's ending, so a change of that
      // wording has to be made here as well.
      EXPECT_EQ(refusal,
                std::string("a call authenticated by the cookie \"id\" is served only as a POST "
                            "from this host's own pages: ") +
                    c.refusal)
          << c.name;
    }
  }
}

TEST(PresentedSessionId, RefusesWhatCouldMeanAnotherIdAndNamesNone) {
  const std::string id = "alice-0123456789abcdef";
  // Repeating the header or the cookie is refused even when both copies hold the same id, whereas
  // one header and one cookie that agree are accepted, as the first test shows. An empty header
  // beside a good cookie is refused too: the cookie does not step in for it.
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
      "X-Session-Id: " + id.substr(0, 5) + " " + id.substr(5) + "\r\n",
      "X-Session-Id: " + id + "\xC3\xA9\r\n",
      "X-Session-Id:\r\n",
  };
  for (const std::string& lines : refused) {
    const PresentedSession presented = PresentedSessionId(Head(lines));
    EXPECT_EQ(presented.status, Status::kRefused) << lines;
    EXPECT_EQ(presented.id, "") << lines;
    EXPECT_FALSE(presented.reason.empty()) << lines;
    // Each id in the rows contains "0123456789", so finding it, or "alice", in the reason would
    // mean that the reason quotes what was sent.
    EXPECT_EQ(presented.reason.find("0123456789"), std::string::npos) << presented.reason;
    EXPECT_EQ(presented.reason.find("alice"), std::string::npos) << presented.reason;
  }
  // A head with a NUL is refused before any id is looked for; the id's own rule holds all the
  // same.
  RequestHead with_nul;
  // The NUL is added as a string of length one because a literal such as "\0junk" would be taken
  // as a C string that ends at once, and nothing would be appended.
  with_nul.headers.push_back({"X-Session-Id", id + std::string(1, '\0') + "junk"});
  const PresentedSession presented = PresentedSessionId(with_nul);
  EXPECT_EQ(presented.status, Status::kRefused);
  EXPECT_EQ(presented.id, "");
}

TEST(PresentedSessionId, OverHttpsOnlyTheHostCookieIsRead) {
  struct Case {
    std::string lines;
    bool https;
    Status status;
    std::string id;
  };
  // With https only __Host-id is looked at: two id cookies beside it, which would be refused over
  // plain http, change nothing, and id alone means no session. Without https the roles are
  // swapped. The rule against duplicates applies to the name being read, so two __Host-id cookies
  // are refused.
  const Case cases[] = {
      {"Cookie: __Host-id=abc\r\n", true, Status::kPresented, "abc"},
      {"Cookie: id=planted; __Host-id=abc\r\n", true, Status::kPresented, "abc"},
      {"Cookie: id=a\r\nCookie: id=b; __Host-id=abc\r\n", true, Status::kPresented, "abc"},
      {"Cookie: id=abc\r\n", true, Status::kNone, ""},
      {"Cookie: __Host-id=a; __Host-id=b\r\n", true, Status::kRefused, ""},
      {"Cookie: __Host-id=abc\r\n", false, Status::kNone, ""},
      {"Cookie: __Host-id=x; id=abc\r\n", false, Status::kPresented, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const PresentedSession presented = PresentedSessionId(Head(c.lines), c.https);
    EXPECT_EQ(presented.status, c.status) << presented.reason;
    EXPECT_EQ(presented.id, c.id);
  }
}

TEST(SessionCookie, IsHttpOnlyStrictAndForTheWholeHostAndSecureOverHttps) {
  EXPECT_EQ(SessionCookie("abc", false), "id=abc; Path=/; HttpOnly; SameSite=Strict");
  // Browsers accept a cookie whose name starts with __Host- only if it has Secure and Path=/ and
  // no Domain, so these attributes cannot be changed apart from the name.
  EXPECT_EQ(SessionCookie("abc", true), "__Host-id=abc; Path=/; Secure; HttpOnly; SameSite=Strict");
  // Max-Age=0 makes the browser drop the cookie, but only one of the same name and path, so both
  // must stay in step with what SessionCookie gives for the same https value.
  EXPECT_EQ(EndedSessionCookie(false), "id=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(EndedSessionCookie(true),
            "__Host-id=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace kovalumo::host
