// A request's body as the worker reads it after the head: by its length or its chunks, never
// past the limit, and framing that does not parse refused rather than guessed at.
#include "http/request_body.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "http/request_stream.h"

namespace kovalumo::host {
namespace {

// The body limit under test is not among these; it is the 10 handed to ReadRequestBody below.
constexpr StreamLimits kLimits{std::chrono::seconds(5), std::chrono::seconds(5), 4096, 50, 1 << 16};

struct Case {
  const char* name;
  std::string after_head;  // what the client sends after its head, then it ends
  bool chunked;
  // The declared length; chunked cases leave it at 0.
  size_t length;
  BodyRead outcome;
  std::string body;  // for kWhole
};

TEST(ReadRequestBody, TakesTheFramedBodyAndRefusesBrokenFraming) {
  // The limit of 10 is inclusive: chunk size A, which is 10, passes, while a length of 11 is
  // refused before any body byte arrives. It holds for the sum of the chunks, so 6 + 6 = 12 is too
  // large though neither chunk is. Twenty hex digits need 80 bits and must count as too large, not
  // wrap round to a small size.
  const Case cases[] = {
      {"by length", "abcdef", false, 6, BodyRead::kWhole, "abcdef"},
      {"by length, no more than it", "abcdefXYZ", false, 6, BodyRead::kWhole, "abcdef"},
      {"by length, cut short", "abc", false, 6, BodyRead::kMalformed, ""},
      {"by length, beyond the limit", "", false, 11, BodyRead::kTooLarge, ""},
      {"chunks", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", true, 0, BodyRead::kWhole, "abcdefg"},
      {"chunks in upper-case hex, with extensions and trailers",
       "A;x=1\r\n0123456789\r\n0;last\r\nTrailer: t\r\n\r\n", true, 0, BodyRead::kWhole,
       "0123456789"},
      {"no chunk at all", "0\r\n\r\n", true, 0, BodyRead::kWhole, ""},
      {"a size that is not hex", "3g\r\nabc\r\n0\r\n\r\n", true, 0, BodyRead::kMalformed, ""},
      {"an empty size", "\r\nabc\r\n0\r\n\r\n", true, 0, BodyRead::kMalformed, ""},
      {"a bare LF after the size", "3\nabc\r\n0\r\n\r\n", true, 0, BodyRead::kMalformed, ""},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", true, 0, BodyRead::kMalformed, ""},
      {"no last chunk", "3\r\nabc\r\n", true, 0, BodyRead::kMalformed, ""},
      {"no end of the trailers", "3\r\nabc\r\n0\r\n", true, 0, BodyRead::kMalformed, ""},
      {"chunks beyond the limit", "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n", true, 0,
       BodyRead::kTooLarge, ""},
      {"a size past every integer", "ffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", true, 0,
       BodyRead::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Head and body go out in one write, so reading the head may already take in body bytes, which
    // the body reader must not lose.
    const std::string sent = "POST / HTTP/1.1\r\nHost: x\r\n\r\n" + c.after_head;
    ASSERT_EQ(write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // Ending the sending side lets the cut-short cases meet the end of input instead of waiting
    // for more bytes.
    shutdown(ends[1], SHUT_WR);
    RequestStream stream(ends[0], kLimits);
    ASSERT_TRUE(stream.ReadHead());
    EXPECT_EQ(stream.head(), "POST / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Filled beforehand, so that the case without chunks shows an empty body replacing the old
    // text.
    std::string body = "left over";
    EXPECT_EQ(ReadRequestBody(stream, c.chunked, c.length, 10, &body), c.outcome);
    // What `body` holds after a refusal is left open.
    if (c.outcome == BodyRead::kWhole) {
      EXPECT_EQ(body, c.body);
    }
    close(ends[0]);
    close(ends[1]);
  }
}

}  // namespace
}  // namespace kovalumo::host
