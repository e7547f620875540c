// The host's request decoding on arbitrary requests. An input is the Content-Type value, a
// newline, the query string, a newline, then the body (the rest of the input, newlines included).
//
// UTF-8 is judged here by a validator of our own, written from the table of well-formed byte
// sequences rather than by decoding code points, and the host's must agree with it on every text.
// A JSON body is accepted exactly when the general reader in its strict mode takes it, no token
// has a form RFC 8259 lacks (judged token by token here, apart from the host's grammar), it is an
// object nested no deeper than the limit, with every string valid; an accepted call has an object
// of parameters whose every string is valid UTF-8 and an api and method that are non-empty valid
// UTF-8. A refusal is 400 or 415 with a reason that is itself valid UTF-8. The same body is also
// decoded as a sign-in (see CheckDecodeSignIn).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "wire/host_error.h"
#include "wire/request_decoding.h"

namespace {

using fuzz_support::JsonText;
using fuzz_support::Printable;
using kovalumo::host::kMaxJsonDepth;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Well-formed UTF-8 byte sequences: the lead byte fixes the range of the second byte, which is
// what excludes overlong forms, surrogates and anything beyond U+10FFFF.
bool WellFormedUtf8(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = b[i];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead <= 0x7F) {
      length = 1;
    } else if (InRange(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF)) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (InRange(lead, 0xF1, 0xF3)) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (length > 1 && !InRange(b[i + 1], low, high)) return false;
    for (size_t k = 2; k < length; ++k) {
      if (!InRange(b[i + k], 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::string_view Bytes(const Json::Value& string) {
  const char* begin = nullptr;
  const char* end = nullptr;
  string.getString(&begin, &end);
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Every string, member names included, is well-formed.
bool AllWellFormed(const Json::Value& value) {
  if (value.isString()) return WellFormedUtf8(Bytes(value));
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      if (!WellFormedUtf8(std::string_view(begin, static_cast<size_t>(end - begin)))) return false;
      if (!AllWellFormed(*it)) return false;
    }
  }
  if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!AllWellFormed(element)) return false;
    }
  }
  return true;
}

// Levels of arrays and objects: 0 for a scalar, 1 for {} or [].
int Depth(const Json::Value& value) {
  if (!value.isObject() && !value.isArray()) return 0;
  int deepest = 0;
  for (const Json::Value& element : value) {
    const int depth = Depth(element);
    if (depth > deepest) deepest = depth;
  }
  return deepest + 1;
}

bool AllStrings(const Json::Value& object) {
  for (const Json::Value& member : object) {
    if (!member.isString()) return false;
  }
  return true;
}

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool NumberForm(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  const size_t integer = i;
  const size_t count = digits();
  if (count == 0 || (count > 1 && token[integer] == '0')) return false;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == token.size();
}

// What the general reader takes even in its strict mode, and RFC 8259 does not: a byte order
// mark, comments, control characters raw in strings, numbers of other forms, NULs after the
// value (the reader stops at the first), a comma before a closing bracket.
bool TokensStrict(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (in_string) {
      if (c < 0x20) return false;
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '/' || c == 0) {
      return false;
    } else if (c == ',') {
      const size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string_view::npos && (text[next] == '}' || text[next] == ']')) return false;
    } else if (IsNumberByte(static_cast<char>(c)) && c != 'e' && c != 'E') {  // not in "true"
      size_t end = i;
      while (end < text.size() && IsNumberByte(text[end])) ++end;
      if (!NumberForm(text.substr(i, end - i))) return false;
      i = end - 1;
    }
  }
  return true;
}

// The value of the \u escape at `at` (a backslash), or -1 when there is none.
long EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Every \u escape of a surrogate is half of a pair: a high one followed at once by a low one.
// The general reader pairs a high surrogate with whatever escape follows it.
bool SurrogatesPaired(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const long unit = EscapedUnit(text, i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = EscapedUnit(text, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 11;
    } else {
      ++i;  // the escaped character, a backslash among them
    }
  }
  return true;
}

// What ParseJsonObject must do: strict JSON nested at most the limit, an object, valid UTF-8
// throughout, no surrogate escape without its pair.
bool ExpectedJsonObject(std::string_view text, Json::Value* out) {
  if (!WellFormedUtf8(text) || !TokensStrict(text) || !SurrogatesPaired(text)) return false;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // The reader counts a scalar as a level of its own; the depth is judged below.
  builder["stackLimit"] = kMaxJsonDepth + 1;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), out, nullptr)) return false;
  } catch (const Json::Exception&) {
    return false;
  }
  return out->isObject() && Depth(*out) <= kMaxJsonDepth && AllWellFormed(*out);
}

void CheckUtf8(std::string_view text) {
  FUZZ_REQUIRE(kovalumo::host::IsValidUtf8(text) == WellFormedUtf8(text),
               "IsValidUtf8 disagrees on " + Printable(text));
}

void CheckParseJsonObject(std::string_view body) {
  Json::Value parsed;
  std::string reason;
  const bool accepted = kovalumo::host::ParseJsonObject(body, &parsed, &reason);
  Json::Value expected;
  const bool should = ExpectedJsonObject(body, &expected);
  const std::string context = "ParseJsonObject(" + Printable(body) + ")";
  FUZZ_REQUIRE(accepted == should, context + (accepted ? " accepted" : " refused: " + reason));
  if (accepted) {
    FUZZ_REQUIRE(parsed.isObject() && Depth(parsed) <= kMaxJsonDepth && AllWellFormed(parsed),
                 context);
    FUZZ_REQUIRE(JsonText(parsed) == JsonText(expected),
                 context + " gave " + Printable(JsonText(parsed)));
  } else {
    FUZZ_REQUIRE(!reason.empty() && WellFormedUtf8(reason), context);
  }
}

void CheckDecodeRequest(std::string_view content_type, std::string_view query,
                        std::string_view body) {
  const kovalumo::host::DecodeResult result =
      kovalumo::host::DecodeRequest(content_type, body, query);
  const std::string context = "DecodeRequest(" + Printable(content_type) + ", body " +
                              Printable(body) + ", query " + Printable(query) + ")";
  if (!body.empty() && !query.empty()) {
    FUZZ_REQUIRE(result.refused() && result.refusal().status == 400, context);
  }
  if (result.refused()) {
    const kovalumo::host::Refusal& refusal = result.refusal();
    FUZZ_REQUIRE(refusal.status == 400 || (refusal.status == 415 && !body.empty()),
                 context + " refused with " + std::to_string(refusal.status));
    FUZZ_REQUIRE(refusal.code == kovalumo::host::kHostBadRequest,
                 context + " refused with code " + std::to_string(refusal.code));
    FUZZ_REQUIRE(!refusal.reason.empty() && WellFormedUtf8(refusal.reason),
                 context + " refused: " + Printable(refusal.reason));
    return;
  }
  const kovalumo::host::CallRequest& request = result.value();
  const std::string accepted = context + " accepted api " + Printable(request.api) + " method " +
                               Printable(request.method) + " params " +
                               Printable(JsonText(request.params));
  FUZZ_REQUIRE(request.params.isObject(), accepted);
  FUZZ_REQUIRE(AllWellFormed(request.params), accepted);
  FUZZ_REQUIRE(Depth(request.params) <= kMaxJsonDepth, accepted);
  FUZZ_REQUIRE(!request.api.empty() && WellFormedUtf8(request.api), accepted);
  FUZZ_REQUIRE(!request.method.empty() && WellFormedUtf8(request.method), accepted);
  // The query string carries every parameter as a string, and the version as decimal digits (a
  // JSON body may name any integer).
  if (body.empty()) FUZZ_REQUIRE(AllStrings(request.params) && request.version >= 0, accepted);
}

// A sign-in's body: the name within its limits, valid UTF-8 and free of control characters, the
// password within its limits and free of NUL; a refusal keeps no password.
void CheckDecodeSignIn(std::string_view content_type, std::string_view body) {
  const kovalumo::host::SignInFields fields = kovalumo::host::DecodeSignIn(content_type, body);
  const std::string context =
      "DecodeSignIn(" + Printable(content_type) + ", body " + Printable(body) + ")";
  if (!fields.ok) {
    FUZZ_REQUIRE(fields.status == 400 || fields.status == 415, context);
    FUZZ_REQUIRE(fields.password.empty(), context + " refused and kept a password");
    FUZZ_REQUIRE(!fields.reason.empty() && WellFormedUtf8(fields.reason),
                 context + " refused: " + Printable(fields.reason));
    return;
  }
  const std::string accepted = context + " accepted " + Printable(fields.user);
  FUZZ_REQUIRE(!fields.user.empty() && fields.user.size() <= kovalumo::host::kMaxUserNameBytes,
               accepted);
  FUZZ_REQUIRE(WellFormedUtf8(fields.user), accepted);
  for (const char c : fields.user) {
    FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, accepted);
  }
  FUZZ_REQUIRE(!fields.password.empty() &&
                   fields.password.size() <= kovalumo::host::kMaxPasswordBytes &&
                   fields.password.find('\0') == std::string::npos,
               accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[2];
  for (std::string_view& part : parts) {
    const size_t newline = rest.find('\n');
    part = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  }
  const std::string_view content_type = parts[0], query = parts[1], body = rest;

  CheckUtf8(content_type);
  CheckUtf8(query);
  CheckUtf8(body);
  CheckParseJsonObject(body);
  CheckDecodeRequest(content_type, query, body);
  CheckDecodeSignIn(content_type, body);
  return 0;
}
