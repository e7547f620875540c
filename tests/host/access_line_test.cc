#include "http/access_line.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalumo::host {
namespace {

TEST(AccessLine, EveryFieldInItsPlace) {
  AccessFields fields;
  fields.micros = 1234;
  fields.pid = 77;
  fields.user = "alice";
  fields.api = "KOVA.Lumo.Bookmark";
  fields.version = "1";
  fields.method = "add";
  fields.code = 121;
  fields.status = 200;
  fields.bytes = 53;
  fields.http_method = "POST";
  fields.path = "/webapi/entry";
  EXPECT_EQ(AccessLine(fields),
            "access us=1234 pid=77 user=alice api=KOVA.Lumo.Bookmark version=1 method=add "
            "code=121 status=200 bytes=53 request=\"POST /webapi/entry\"");
  EXPECT_EQ(AccessLine(AccessFields()),
            "access us=0 pid=0 user=- api=- version=- method=- code=0 status=0 bytes=0 "
            "request=\"- -\"");
}

// A client names the API, the method and the path: nothing of theirs may start a line of its
// own, break a field or grow the line without bound.
TEST(AccessLine, ClientTextStaysInItsField) {
  struct Case {
    std::string method;
    std::string shown;
  };
  const std::string long_name(kMaxAccessField + 10, 'm');
  const Case cases[] = {
      {"add\n<3>forged line", "add\\x0A<3>forged\\x20line"},  {"a\"b\\c", "a\\x22b\\x5Cc"},
      {"\xC3\xA9t\xC3\xA9", "\\xC3\\xA9t\\xC3\\xA9"},         {std::string("nul\0", 4), "nul\\x00"},
      {long_name, std::string(kMaxAccessField, 'm') + "..."},
  };
  for (const Case& c : cases) {
    AccessFields fields;
    fields.method = c.method;
    const std::string line = AccessLine(fields);
    EXPECT_NE(line.find(" method=" + c.shown + " code="), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kovalumo::host
