/*
 * Checks the request head parser and the framing check that runs on its result. Each test puts
 * header lines after one fixed request line, so only the headers vary. ParseRequestHead fills a
 * RequestHead or refuses with an error text; CheckFraming then reads the parsed head and gives a
 * body length or the chunked flag.
 */
#include "wire/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalumo::host {
namespace {

constexpr char kRequestLine[] = "POST /webapi/entry HTTP/1.1\r\n";

TEST(ParseRequestHead, KeepsRawValuesInOrder) {
  RequestHead head;
  std::string error;
  ASSERT_TRUE(ParseRequestHead(std::string(kRequestLine) +
                                   "Host: x\r\nX-Session-Id: \t a%00b \r\ncookie: id=1\r\n"
                                   "Cookie: id=2\r\n\r\n",
                               &head, &error))
      << error;
  // The two cookie lines stay separate entries, not merged into one.
  ASSERT_EQ(head.headers.size(), 4u);
  EXPECT_EQ(head.headers[1].name, "X-Session-Id");
  // Blanks and tabs around the value are trimmed, while %00 stays three plain characters, not
  // decoded.
  EXPECT_EQ(head.headers[1].value, "a%00b");
  // The lookup ignores case: COOKIE finds both "cookie" and "Cookie", in order of arrival.
  const auto cookies = head.Values("COOKIE");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "id=1");
  EXPECT_EQ(cookies[1], "id=2");
}

TEST(ParseRequestHead, RefusesLinesTheLibraryWouldReadOtherwise) {
  // Each entry ends with the blank line that closes a head, so the refusal comes from the bad line
  // and not from a missing end. The NUL is appended as a char because a string built from a
  // literal would stop there.
  const std::string malformed[] = {
      "Host: x\nX-Session-Id: a\r\n\r\n",  // a bare LF: one line or two?
      "Host: x\r\nX-Session-Id: a\rb\r\n\r\n",
      "Host: x\r\n folded: y\r\n\r\n",
      "Host: x\r\nno colon here\r\n\r\n",
      "Host: x\r\n: empty name\r\n\r\n",
      "Host: x\r\nX Session: a\r\n\r\n",
      std::string("Host: x\r\nX-Session-Id: a") + '\0' + "b\r\n\r\n",  // a NUL in a value
  };
  for (const std::string& lines : malformed) {
    RequestHead head;
    std::string error;
    EXPECT_FALSE(ParseRequestHead(kRequestLine + lines, &head, &error)) << lines;
    EXPECT_FALSE(error.empty());
  }
}

TEST(CheckFraming, OneFramingAtMostAndOnlyTheKnownOnes) {
  struct Case {
    std::string lines;
    bool ok;
    unsigned long long length;
    bool chunked;
  };
  // Repeated lengths are refused even when they agree, as 3 and 3 do. The last row exceeds
  // 18446744073709551615, the largest 64-bit value. In refused rows the length and flag are
  // fillers.
  const Case cases[] = {
      {"", true, 0, false},
      {"Content-Length: 12\r\n", true, 12, false},
      {"Transfer-Encoding: chunked\r\n", true, 0, true},
      {"transfer-encoding: Chunked\r\n", true, 0, true},
      {"Content-Length: 3\r\nContent-Length: 4\r\n", false, 0, false},
      {"Content-Length: 3\r\nContent-Length: 3\r\n", false, 0, false},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", false, 0, false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false, 0, false},
      {"Transfer-Encoding: gzip, chunked\r\n", false, 0, false},
      {"Transfer-Encoding: identity\r\n", false, 0, false},
      {"Content-Length: -1\r\n", false, 0, false},
      {"Content-Length: 1 2\r\n", false, 0, false},
      {"Content-Length: 0x10\r\n", false, 0, false},
      {"Content-Length:\r\n", false, 0, false},
      {"Content-Length: 99999999999999999999\r\n", false, 0, false},
  };
  for (const Case& c : cases) {
    RequestHead head;
    std::string error;
    // Every row must parse, so that a refusal below is CheckFraming's own.
    ASSERT_TRUE(ParseRequestHead(kRequestLine + c.lines + "\r\n", &head, &error)) << error;
    // No row expects 7, so an accepted request whose length was never written fails, even where 0
    // is expected.
    unsigned long long length = 7;
    bool chunked = false;
    EXPECT_EQ(CheckFraming(head, &length, &chunked, &error), c.ok) << c.lines;
    if (c.ok) {
      EXPECT_EQ(length, c.length) << c.lines;
      EXPECT_EQ(chunked, c.chunked) << c.lines;
    }
  }
}

}  // namespace
}  // namespace kovalumo::host
