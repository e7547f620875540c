// The one writer of the worker's replies: the bytes a client gets, to GET and to HEAD.
#include "http/http_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalumo::host {
namespace {

TEST(WireReply, StatusLineHeadersInNameOrderThenTheBody) {
  HttpReply reply;
  reply.status = 405;
  reply.content_type = "application/json";
  reply.SetHeader("allow", "GET, POST");
  reply.SetHeader("Cache-Control", "no-cache");
  reply.SetHeader("Allow", "GET, HEAD");  // replaces the one of the same name
  reply.body = "{}\n";
  const std::string head =
      "HTTP/1.1 405 Method Not Allowed\r\n"
      "allow: GET, HEAD\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n"
      "Content-Length: 3\r\n"
      "Content-Type: application/json\r\n"
      "\r\n";
  EXPECT_EQ(WireReply(reply, false), head + "{}\n");
  EXPECT_EQ(WireReply(reply, true), head);

  const HttpReply empty;
  EXPECT_EQ(WireReply(empty, false),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_STREQ(StatusReason(431), "Request Header Fields Too Large");
  EXPECT_STREQ(StatusReason(299), "Unknown");
}

}  // namespace
}  // namespace kovalumo::host
