/*
 * Checks how the bytes of a request become a call or a refusal, from the UTF-8 test underneath up
 * to the whole decoders. DecodeRequest turns a content type, a body and a query into an API,
 * version, method and parameters, or into a refusal with an HTTP status, a host code and a reason;
 * ParseJsonObject and DecodeSignIn are also tested on their own. Apart from the depth test, the
 * tests loop over tables of cases and share no changing state. Accepted JSON is compared as parsed
 * values, while refusals by the first two are held to their wording, in part or in full, so
 * rewording a message means changing the tables too.
 */
#include "wire/request_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "parse_json.h"
#include "wire/host_error.h"

namespace kovalumo::host {
namespace {

using testing_support::ParseJson;

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

TEST(IsValidUtf8, AcceptsShortestFormsOnly) {
  // The cases sit on both sides of each boundary. ED 9F BF is U+D7FF and EE 80 80 is U+E000, the
  // neighbours of the surrogates; F4 8F BF BF is U+10FFFF and F4 90 80 80 would be U+110000. C1 BF
  // would spell U+007F, which fits in one byte, so it is overlong. The NUL case gives its length,
  // as the literal would otherwise end at the zero byte.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"nul", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong nul", "\xC0\x80", false},
      {"overlong two bytes", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "a\xFF", false},
      {"truncated two", "\xC3", false},
      {"truncated three", "\xE2\x82", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"bad continuation", "\xC3\x28", false},
      {"ascii where a continuation belongs", "\xE2\x82z", false},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
}

constexpr char kJson[] = "application/json";
constexpr char kForm[] = "application/x-www-form-urlencoded";

struct Accepted {
  const char* name;
  std::string content_type;
  std::string body;
  std::string query;
  std::string api;
  int version;
  std::string method;
  // Compared after parsing, so spacing and the order of members do not matter.
  std::string params;  // JSON text
};

TEST(DecodeRequest, AcceptsEachEncoding) {
  // Form and query values stay strings: `criteria` arrives as the text of an array and is not
  // parsed, whereas in a JSON body it is an array. Omitted params become an empty object. A plus
  // sign decodes to a space, empty fields between ampersands are skipped, and a name without "="
  // gets an empty value. In a query, "params" is an ordinary parameter name, with none of its
  // meaning in a JSON body.
  const Accepted cases[] = {
      {"json body", kJson,
       R"({"api":"A.B","version":1,"method":"add","params":{"name":"n","criteria":[{"title":"t"}]}})",
       "", "A.B", 1, "add", R"({"name":"n","criteria":[{"title":"t"}]})"},
      {"json without params", kJson, R"({"method":"get","version":3,"api":"A"})", "", "A", 3, "get",
       "{}"},
      {"json with charset", "Application/JSON; charset=\"UTF-8\"",
       R"({"api":"A","version":1,"method":"m"})", "", "A", 1, "m", "{}"},
      {"json escapes", kJson,
       R"({"api":"A","version":1,"method":"m","params":{"n":"\u00e9\u0000"}})", "", "A", 1, "m",
       std::string("{\"n\":\"\xC3\xA9\\u0000\"}")},
      {"form body, array as JSON text", kForm,
       "api=A&version=2&method=add&name=big+one&criteria=%5B%7B%22title%22%3A%22t%22%7D%5D", "",
       "A", 2, "add", R"({"name":"big one","criteria":"[{\"title\":\"t\"}]"})"},
      {"form body with charset", "application/x-www-form-urlencoded; charset=utf-8",
       "api=A&version=1&method=m", "", "A", 1, "m", "{}"},
      {"query", "", "", "api=A&version=1&method=get", "A", 1, "get", "{}"},
      {"query ignores the body's type", kJson, "", "api=A&version=1&method=get&name=%C3%A9", "A", 1,
       "get", "{\"name\":\"\xC3\xA9\"}"},
      {"query with empty fields", "", "", "&&api=A&version=1&&method=m&flag&", "A", 1, "m",
       R"({"flag":""})"},
      {"query field named params is a parameter", "", "", "api=A&version=1&method=m&params=x", "A",
       1, "m", R"({"params":"x"})"},
  };
  for (const Accepted& c : cases) {
    const DecodeResult result = DecodeRequest(c.content_type, c.body, c.query);
    // Stops the test here because value() is read next; the refusal in the message is evaluated
    // only when there is one.
    ASSERT_FALSE(result.refused()) << c.name << ": " << result.refusal().reason;
    const CallRequest& request = result.value();
    EXPECT_EQ(request.api, c.api) << c.name;
    EXPECT_EQ(request.version, c.version) << c.name;
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.params, ParseJson(c.params)) << c.name;
    // Holds for requests without params too, so a handler can look up members without first
    // testing for null.
    EXPECT_TRUE(request.params.isObject()) << c.name;
  }
}

struct Refused {
  const char* name;
  std::string content_type;
  std::string body;
  std::string query;
  int status;
  const char* reason;  // a part of the reason
};

// A request whose params hold `depth` arrays, one inside the other. With the root object and
// params around them, the text is depth + 2 levels deep.
std::string Nested(int depth) {
  return R"({"api":"A","version":1,"method":"m","params":{"deep":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(DecodeRequest, RefusesWhatIsNotAWellFormedRequest) {
  const Refused cases[] = {
      {"raw byte FF", kJson,
       "{\"api\":\"A\",\"version\":1,\"method\":\"m\",\"params\":{\"n\":\"\xFF\"}}", "", 400,
       "UTF-8"},
      {"overlong in json", kJson, "{\"api\":\"A\xC0\x80\",\"version\":1,\"method\":\"m\"}", "", 400,
       "UTF-8"},
      {"lone surrogate escape", kJson,
       R"({"api":"A","version":1,"method":"m","params":{"n":"\udc00"}})", "", 400,
       "surrogate without its pair"},
      {"surrogate escape in a member name", kJson,
       R"({"api":"A","version":1,"method":"m","params":{"\udc00":"v"}})", "", 400,
       "surrogate without its pair"},
      {"array", kJson, "[1,2]", "", 400, "not a JSON object"},
      {"string", kJson, R"("text")", "", 400, "not a JSON object"},
      {"number", kJson, "42", "", 400, "not a JSON object"},
      {"truncated", kJson, R"({"api":"A")", "", 400, "not valid JSON"},
      {"trailing text", kJson, R"({"api":"A","version":1,"method":"m"} x)", "", 400,
       "not valid JSON"},
      {"duplicate member", kJson, R"({"api":"A","api":"B","version":1,"method":"m"})", "", 400,
       "member \"api\" given twice in one object"},
      {"duplicate parameter, escaped", kJson,
       R"({"api":"A","version":1,"method":"m","params":{"name":"a","n\u0061me":"b"}})", "", 400,
       "member \"name\" given twice in one object"},
      {"json sent as a form", kForm, R"( {"api":"A","version":1,"method":"m"})", "", 400,
       "field \"api\" is missing or empty; the body looks like JSON: send it with Content-Type: "
       "application/json"},
      {"json sent without a type", "", R"([{"api":"A"}])", "", 415,
       "; the body looks like JSON: send it with Content-Type: application/json"},
      {"comment", kJson, "{\"api\":\"A\",\"version\":1,\"method\":\"m\"} // c", "", 400,
       "not valid JSON"},
      {"nested too deeply", kJson, Nested(kMaxJsonDepth + 1), "", 400, "nested deeper"},
      {"missing method", kJson, R"({"api":"A","version":1,"params":{}})", "", 400, "\"method\""},
      {"empty method", kJson, R"({"api":"A","version":1,"method":""})", "", 400, "\"method\""},
      {"method not a string", kJson, R"({"api":"A","version":1,"method":["m"]})", "", 400,
       "\"method\""},
      {"missing api", kJson, R"({"version":1,"method":"m"})", "", 400, "\"api\""},
      {"version as text", kJson, R"({"api":"A","version":"1","method":"m"})", "", 400,
       "\"version\""},
      {"version with a fraction", kJson, R"({"api":"A","version":1.5,"method":"m"})", "", 400,
       "\"version\""},
      {"version written as a real", kJson, R"({"api":"A","version":1.0,"method":"m"})", "", 400,
       "\"version\""},
      {"version beyond int", kJson, R"({"api":"A","version":4294967296,"method":"m"})", "", 400,
       "\"version\""},
      {"params not an object", kJson, R"({"api":"A","version":1,"method":"m","params":[1]})", "",
       400, "\"params\""},
      {"unknown member", kJson, R"({"api":"A","version":1,"method":"m","name":"n"})", "", 400,
       "unknown request member \"name\""},
      {"form byte FF", kForm, "api=A&version=1&method=m&name=%FF", "", 400, "UTF-8"},
      {"form overlong slash", kForm, "api=A&version=1&method=m&name=%C0%AF", "", 400, "UTF-8"},
      {"query raw byte FF", "", "", "api=A&version=1&method=m&name=\xFF", 400, "UTF-8"},
      {"query name not UTF-8", "", "", "api=A&version=1&method=m&%ED%A0%80=v", 400, "UTF-8"},
      {"bad escape digit", kForm, "api=A&version=1&method=m&name=%G1", "", 400, "percent"},
      {"escape cut short", "", "", "api=A&version=1&method=m&name=%4", 400, "percent"},
      {"field twice", "", "", "api=A&version=1&method=m&name=a&name=b", 400,
       "\"name\" appears twice"},
      {"field without a name", "", "", "api=A&version=1&method=m&=v", 400, "no name"},
      {"form missing version", kForm, "api=A&method=m", "", 400, "\"version\""},
      {"form negative version", kForm, "api=A&version=-1&method=m", "", 400, "\"version\""},
      {"form version with text", kForm, "api=A&version=1x&method=m", "", 400, "\"version\""},
      {"form version beyond int", kForm, "api=A&version=2147483648&method=m", "", 400,
       "\"version\""},
      {"form missing method", kForm, "api=A&version=1", "", 400, "\"method\""},
      {"form missing api", kForm, "version=1&method=m", "", 400, "\"api\""},
      {"body and query", kJson, R"({"api":"A","version":1,"method":"m"})", "api=A", 400,
       "not in both"},
      {"nothing", kJson, "", "", 400, "empty"},
      {"plain text body", "text/plain", "api=A&version=1&method=m", "", 415, "must be"},
      {"body without a type", "", R"({"api":"A","version":1,"method":"m"})", "", 415, "must be"},
      {"multipart type", "multipart/form-data; boundary=x", "--x--", "", 415, "must be"},
      {"other charset", "application/json; charset=latin1",
       R"({"api":"A","version":1,"method":"m"})", "", 415, "UTF-8"},
  };
  for (const Refused& c : cases) {
    const DecodeResult result = DecodeRequest(c.content_type, c.body, c.query);
    ASSERT_TRUE(result.refused()) << c.name;
    const Refusal& refusal = result.refusal();
    EXPECT_EQ(refusal.status, c.status) << c.name;
    // The host code is the same for 400 and 415, so a client tells them apart by the status.
    EXPECT_EQ(refusal.code, kHostBadRequest) << c.name;
    EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << c.name << ": " << refusal.reason;
    // A reason can quote names the client sent, as the one for an unknown member does, so it has
    // to be valid text itself.
    EXPECT_TRUE(IsValidUtf8(refusal.reason)) << c.name;
  }
}

TEST(DecodeRequest, DepthLimitIsInclusive) {
  // The root object and "params" count as two levels.
  EXPECT_FALSE(DecodeRequest(kJson, Nested(kMaxJsonDepth - 2), "").refused());
  // One array more than the line above. Were the limit 10, 8 arrays would make 10 levels and pass,
  // and 9 would make 11 and be refused.
  EXPECT_TRUE(DecodeRequest(kJson, Nested(kMaxJsonDepth - 1), "").refused());
}

TEST(ParseJsonObject, ReadsParametersTheWayRequestsAreRead) {
  struct Case {
    const char* text;
    bool ok;
    const char* reason;
  };
  // The reasons are compared whole here. Empty text is not JSON at all, while "[]" and "null" are
  // valid JSON of the wrong kind and get the other message.
  const Case cases[] = {
      {"{}", true, ""},
      {R"({"name":"n","criteria":[]})", true, ""},
      {"", false, "not valid JSON: no value"},
      {"[]", false, "not a JSON object"},
      {"null", false, "not a JSON object"},
      {"{\"n\":\"\xFF\"}", false, "not valid UTF-8"},
      {R"({"a":1,"a":2})", false, "not valid JSON: member \"a\" given twice in one object"},
  };
  for (const Case& c : cases) {
    Json::Value out;
    std::string reason;
    EXPECT_EQ(ParseJsonObject(c.text, &out, &reason), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, ParseJson(c.text)) << c.text;
    } else {
      EXPECT_EQ(reason, c.reason) << c.text;
    }
  }
}

// A surrogate escape stands for a character only as the first of a pair followed by the second;
// alone, reversed or followed by anything else it names none and is refused where it stands.
TEST(ParseJsonObject, TakesSurrogateEscapesOnlyInPairs) {
  struct Case {
    const char* name;
    const char* text;
    // Bytes are counted from 1: the six bytes {"s":" come first, so the backslash of the escape is
    // byte 7.
    const char* value;  // the string's bytes; nullptr: refused at byte 7
  };
  // The first pair works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
  // UTF-8. The expected text "a...b" is split before its b, since a hex escape in C++ would take
  // that letter as another digit. Two high surrogates are refused at the first, not the second,
  // and in the unfinished text the surrogate is reported rather than the missing quote.
  const Case cases[] = {
      {"a pair", R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"a pair in capitals", R"({"s":"a\uD83D\uDE00b"})",
       "a\xF0\x9F\x98\x80"
       "b"},
      {"the last pair", R"({"s":"\udbff\udfff"})", "\xF4\x8F\xBF\xBF"},
      {"the last character before them", R"({"s":"\ud7ff"})", "\xED\x9F\xBF"},
      {"a low surrogate alone", R"({"s":"\udc00"})", nullptr},
      {"a high surrogate alone", R"({"s":"\ud800"})", nullptr},
      {"a high surrogate before a character", R"({"s":"\ud800x"})", nullptr},
      {"a high surrogate before another escape", R"({"s":"\ud800\u0041"})", nullptr},
      {"two high surrogates", R"({"s":"\ud800\ud800"})", nullptr},
      {"a reversed pair", R"({"s":"\ude00\ud83d"})", nullptr},
      {"a high surrogate before a simple escape", R"({"s":"\ud800\n"})", nullptr},
      {"a high surrogate at the end", R"({"s":"\ud800)", nullptr},
  };
  for (const Case& c : cases) {
    Json::Value out;
    std::string reason;
    const bool ok = ParseJsonObject(c.text, &out, &reason);
    if (c.value != nullptr) {
      // Stops before out["s"] is read from a value that was not filled.
      ASSERT_TRUE(ok) << c.name << ": " << reason;
      EXPECT_EQ(out["s"].asString(), c.value) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(reason, "not valid JSON: a \\u escape of a surrogate without its pair at byte 7")
          << c.name;
    }
  }
  // In a member name as in a value, and in an array's text.
  Json::Value out;
  std::string reason;
  EXPECT_FALSE(ParseJsonObject(R"({"a":[1,{"\udfff":2}]})", &out, &reason));
  // The escape opens the inner object's member name: ten bytes, {"a":[1,{", come before its
  // backslash.
  EXPECT_EQ(reason, "not valid JSON: a \\u escape of a surrogate without its pair at byte 11");
}

// RFC 8259 exactly: what the general reader lets through is refused, and each refusal says what
// was wrong and where; what is valid JSON but not an object is refused as that.
TEST(ParseJsonObject, TakesStrictJsonOnly) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // nullptr: accepted
  };
  // Long enough that the refusal quoting it has to shorten it and mark the cut with dots.
  const std::string long_name(100, 'n');
  // Positions count bytes from 1. A faulty number is reported where it starts, so "[1.]" fails at
  // byte 2, minus sign included in "[-01]". In "[0x1]" the 0 is already a whole number, so the
  // fault is the x at byte 3. A trailing comma is reported at the bracket after it, where a name
  // or value should stand. Texts that end too soon, repeated members and numbers out of range
  // carry no position. The raw NUL case passes its length of 11 so that the text does not end at
  // the NUL.
  const Case cases[] = {
      {"white space around", " \t\r\n{\"a\" : [ 1 , -0.5e+3 , 2E-2 ] }\n", nullptr},
      {"every escape", R"({"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", nullptr},
      {"literals and empties", R"({"t":true,"f":false,"n":null,"o":{},"a":[],"s":""})", nullptr},
      {"the same name in two objects", R"({"a":{"a":1},"b":{"a":2}})", nullptr},
      {"names differing in case", R"({"a":1,"A":2})", nullptr},
      {"block comment", "/* c */{}", "not valid JSON: a comment at byte 1"},
      {"line comment inside", "{\"a\":1 // c\n}", "not valid JSON: a comment at byte 8"},
      {"comment after", "{} // c", "not valid JSON: a comment after the value at byte 4"},
      {"leading zero", R"({"version":01})",
       "not valid JSON: a number with a leading zero at byte 12"},
      {"leading zero in an array", "[012]",
       "not valid JSON: a number with a leading zero at byte 2"},
      {"negative leading zero", "[-01]", "not valid JSON: a number with a leading zero at byte 2"},
      {"no digit after the point", "[1.]",
       "not valid JSON: a number without digits after its decimal point at byte 2"},
      {"no digit before the point", "[.5]",
       "not valid JSON: a character where a value belongs at byte 2"},
      {"a minus alone", "[-]", "not valid JSON: a number without digits at byte 2"},
      {"empty exponent", "[1e]",
       "not valid JSON: a number without digits in its exponent at byte 2"},
      {"plus sign", "[+1]", "not valid JSON: a character where a value belongs at byte 2"},
      {"hex", "[0x1]", "not valid JSON: a character where ',' or ']' belongs at byte 3"},
      {"infinity", "[Infinity]", "not valid JSON: a character where a value belongs at byte 2"},
      {"raw tab", "{\"a\":\"x\ty\"}",
       "not valid JSON: a control character not escaped in a string at byte 8"},
      {"raw line feed", "{\"a\":\"x\ny\"}",
       "not valid JSON: a control character not escaped in a string at byte 8"},
      {"raw nul", std::string("{\"a\":\"x\0y\"}", 11),
       "not valid JSON: a control character not escaped in a string at byte 8"},
      {"byte order mark", "\xEF\xBB\xBF{}", "not valid JSON: a byte order mark at byte 1"},
      {"single quotes", "{'a':1}",
       "not valid JSON: a character where a member name belongs at byte 2"},
      {"unknown escape", R"({"a":"\x41"})",
       "not valid JSON: an escape that JSON does not have at byte 7"},
      {"short unicode escape", R"({"a":"\u12"})",
       "not valid JSON: a \\u escape without four hex digits at byte 7"},
      {"trailing comma in an object", R"({"a":1,})",
       "not valid JSON: a character where a member name belongs at byte 8"},
      {"trailing comma in an array", "[1,]",
       "not valid JSON: a character where a value belongs at byte 4"},
      {"missing colon", R"({"a" 1})",
       "not valid JSON: a character where ':' after a member name belongs at byte 6"},
      {"unquoted name", "{a:1}",
       "not valid JSON: a character where a member name belongs at byte 2"},
      {"bare word", "{\"a\":tru}", "not valid JSON: a character where a value belongs at byte 6"},
      {"two values", "{} {}", "not valid JSON: text after the value at byte 4"},
      {"unclosed string", R"({"a":"b)", "not valid JSON: the text ends inside a string"},
      {"unclosed object", R"({"a":1)", "not valid JSON: the text ends where ',' or '}' belongs"},
      {"only white space", " \n ", "not valid JSON: no value"},
      {"number out of range", R"({"a":1e400})", "not valid JSON: a number out of range"},
      {"repeated member", R"({"name":"a","keyword":"k","name":"b"})",
       "not valid JSON: member \"name\" given twice in one object"},
      {"repeated member, escaped", R"({"\u00e9":1,"\u00E9":2})",
       "not valid JSON: member \"\xC3\xA9\" given twice in one object"},
      {"repeated long name", "{\"" + long_name + "\":1,\"" + long_name + "\":2}",
       "not valid JSON: member "
       "\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\" "
       "given twice in one object"},
      {"valid, not an object", "[1,2]", "not a JSON object"},
      {"a string root", R"("text")", "not a JSON object"},
  };
  for (const Case& c : cases) {
    Json::Value out;
    std::string reason;
    const bool ok = ParseJsonObject(c.text, &out, &reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << c.name << ": " << reason;
      // ParseJson from the test support gives the expected value, so accepting a text with the
      // wrong content fails too.
      EXPECT_EQ(out, ParseJson(c.text)) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
      EXPECT_TRUE(IsValidUtf8(reason)) << c.name;
    }
  }
}

TEST(DecodeSignIn, TakesTheUserNameAndThePasswordOnly) {
  // These hide the constants of the same names at namespace level within this test.
  constexpr char kForm[] = "application/x-www-form-urlencoded";
  constexpr char kJson[] = "application/json";
  struct Case {
    const char* what;
    std::string type;
    std::string body;
    int status;  // 0: accepted
    std::string user;
    std::string password;
  };
  // One byte over the limit. The accepted case drops a byte with substr(1), so both sides of each
  // limit are tested from the same strings.
  const std::string long_name(kMaxUserNameBytes + 1, 'a');
  const std::string long_password(kMaxPasswordBytes + 1, 'p');
  // Fields are split before their escapes are decoded: a%26b%3Dc+d stays one value and becomes
  // "a&b=c d". A password may hold bytes that are not UTF-8 and control characters, though not
  // NUL, while a name must be UTF-8 without control characters. A field beyond the two is refused,
  // unlike in DecodeRequest, where an extra form field becomes a parameter. In JSON both values
  // must be strings, so the number 12 is not turned into text.
  const std::vector<Case> cases = {
      {"a form", kForm, "username=alice&password=s3cret", 0, "alice", "s3cret"},
      {"in either order, escaped", std::string(kForm) + "; charset=UTF-8",
       "password=a%26b%3Dc+d&username=al%69ce", 0, "alice", "a&b=c d"},
      {"JSON", kJson, R"({"password":"p\"q","username":"bob"})", 0, "bob", "p\"q"},
      {"a password of any bytes but NUL", kForm, "username=bob&password=%FF%01", 0, "bob",
       "\xFF\x01"},
      {"the longest name and password", kForm,
       "username=" + long_name.substr(1) + "&password=" + long_password.substr(1), 0,
       long_name.substr(1), long_password.substr(1)},
      {"no password", kForm, "username=alice", 400, "", ""},
      {"an empty password", kForm, "username=alice&password=", 400, "", ""},
      {"no user name", kForm, "password=x", 400, "", ""},
      {"a field twice", kForm, "username=a&username=b&password=x", 400, "", ""},
      {"another field", kForm, "username=a&password=x&next=/", 400, "", ""},
      {"a bad escape", kForm, "username=a&password=%G1", 400, "", ""},
      {"a NUL in the password", kForm, "username=a&password=x%00y", 400, "", ""},
      {"a control character in the name", kForm, "username=a%0Ab&password=x", 400, "", ""},
      {"a name not UTF-8", kForm, "username=%C3&password=x", 400, "", ""},
      {"a name too long", kForm, "username=" + long_name + "&password=x", 400, "", ""},
      {"a password too long", kForm, "username=a&password=" + long_password, 400, "", ""},
      {"JSON not an object", kJson, R"(["alice","x"])", 400, "", ""},
      {"JSON with a number", kJson, R"({"username":"alice","password":12})", 400, "", ""},
      {"JSON with another member", kJson, R"({"username":"a","password":"x","keep":true})", 400, "",
       ""},
      {"another type", "text/plain", "username=a&password=x", 415, "", ""},
      {"another charset", std::string(kForm) + "; charset=latin1", "username=a&password=x", 415, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignInFields fields = DecodeSignIn(c.type, c.body);
    // `ok` and `status` have to agree: 0 goes with success, and 400 or 415 with a refusal.
    EXPECT_EQ(fields.ok, c.status == 0) << fields.reason;
    EXPECT_EQ(fields.status, c.status);
    // On a refusal both fields are expected empty, even where one was readable, as with
    // "username=alice" sent without a password.
    EXPECT_EQ(fields.user, c.user);
    EXPECT_EQ(fields.password, c.password);
    if (c.status != 0) {
      // A refusal repeats nothing the client sent.
      EXPECT_EQ(fields.reason.find("x%00y"), std::string::npos);
      // Several refused cases send this name, among them the one with an empty password.
      EXPECT_EQ(fields.reason.find("alice"), std::string::npos);
      // The client still has to be told something, so an empty reason fails the test.
      EXPECT_FALSE(fields.reason.empty());
    }
  }
}

}  // namespace
}  // namespace kovalumo::host
