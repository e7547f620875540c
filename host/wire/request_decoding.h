// Turning the text a client sends into a call: UTF-8 validation, the JSON object form, and the
// form and query encodings. Pure functions of their arguments: no I/O, no global state, safe for
// any input (a fuzz target drives them).
#ifndef HOST_REQUEST_DECODING_H_
#define HOST_REQUEST_DECODING_H_

#include <json/value.h>

#include <string>
#include <string_view>

#include "limits/host_limits.h"
#include "wire/refusal.h"

namespace kovalumo::host {

// JSON is read nested at most kMaxJsonDepth deep (host_limits.h).

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF. The empty text is valid.
bool IsValidUtf8(std::string_view text);

// One call as a client asks for it.
struct CallRequest {
  std::string api;
  int version = 0;
  std::string method;
  Json::Value params{Json::objectValue};  // always an object
};

// A decoded call, or its refusal: status 400, or 415 for a body of a type that is not accepted,
// with code kHostBadRequest. The reason is fixed text plus, at most, names that were already
// found to be valid UTF-8; it never carries a value from the request.
using DecodeResult = OrRefusal<CallRequest>;

// Parses `text` as one JSON object whose every string (member names included) is valid UTF-8:
// RFC 8259 exactly (see KOVA::CheckStrictJson: no comments, leading zeros, bare '.', raw control
// characters, byte order mark or trailing text; no member name twice), nesting at most
// kMaxJsonDepth. On success stores the object in `*out` and returns true; otherwise returns
// false with `*reason` set to a phrase such as "not valid UTF-8", "not a JSON object", "not valid
// JSON: a comment at byte 12" or "not valid JSON: member \"a\" given twice in one object".
bool ParseJsonObject(std::string_view text, Json::Value* out, std::string* reason);

// Decodes a request to the API endpoint.
//
// The request comes either in the body or in the query string, never in both:
//  - body of media type application/json: {"api":S,"version":N,"method":S,"params":{...}};
//    "params" may be left out (no parameters), any other member is refused;
//  - body of media type application/x-www-form-urlencoded, or the query string when the body is
//    empty: fields api, version (decimal digits) and method, and each other field a string
//    parameter of that name; an array parameter is written as its JSON text. Each field at most
//    once; '+' and %XX escapes are decoded before the UTF-8 check.
// A body that looks like JSON but comes as a form, or with no or another media type, is refused
// with a hint to send it as application/json.
// `content_type` is the Content-Type header value (parameters allowed; a charset, when given,
// must be utf-8). `query` is the text after '?', without it.
DecodeResult DecodeRequest(std::string_view content_type, std::string_view body,
                           std::string_view query);

// A sign-in as a client sends it: a user name and a password, or a refusal (400, or 415 for
// a body of another type) whose reason names no value. `Wipe` clears the password's bytes.
struct SignInFields {
  bool ok = false;
  std::string user;
  std::string password;
  int status = 0;
  std::string reason;

  void Wipe();
};

// Decodes the body of a sign-in: a form (application/x-www-form-urlencoded)
// "username=U&password=P", or a JSON object {"username":U,"password":P}; each field exactly
// once and no other. The user name is 1 to kMaxUserNameBytes bytes of UTF-8 without a control
// character; the password 1 to kMaxPasswordBytes bytes without a NUL.
SignInFields DecodeSignIn(std::string_view content_type, std::string_view body);

}  // namespace kovalumo::host

#endif  // HOST_REQUEST_DECODING_H_
