/*
 * Turns the bytes of a request into a call or a sign-in, or into a refusal with an HTTP status and
 * a reason. DecodeRequest and DecodeSignIn are the ways in: each reads the media type first and
 * then takes the form path or the JSON path. Both form decoders split the raw text before decoding
 * its escapes, and both JSON decoders go through ParseJsonObject, which checks UTF-8 and strict
 * syntax before the JSON library sees the text. No state is kept between requests.
 */
#include "wire/request_decoding.h"

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "webapi/strict_json.h"
#include "wire/host_error.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

constexpr char kJsonType[] = "application/json";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kJsonHint[] =
    "; the body looks like JSON: send it with Content-Type: application/json";

// Bytes after the first of a UTF-8 sequence have the form 10xxxxxx; the mask keeps those top two
// bits.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What curl -d sends when no type is given: a JSON text labelled as a form.
bool LooksLikeJson(std::string_view body) {
  // Only the first character that is not white space is looked at. That is enough because the
  // answer just adds a hint to a refusal and never changes how a body is decoded.
  const std::string_view text = Trim(body, " \t\r\n");
  return !text.empty() && (text.front() == '{' || text.front() == '[');
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char is needed: tolower is undefined for a negative value, which a byte
  // from 0x80 up would be where char is signed.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

DecodeResult Refuse(int status, std::string reason) {
  return Refusal{status, kHostBadRequest, std::move(reason)};
}

DecodeResult Accept(CallRequest request) { return request; }

// The media type, lower case, or a refusal when a charset other than UTF-8 is named.
bool MediaType(std::string_view content_type, std::string* type, std::string* reason) {
  // Without a semicolon, substr takes the whole text as the type. An empty header gives an empty
  // type and no refusal here; the callers then refuse it as neither JSON nor form.
  const size_t semicolon = content_type.find(';');
  *type = Lower(Trim(content_type.substr(0, semicolon)));
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    const std::string_view parameter = Trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    // Parameters other than charset are passed over. For `application/json; charset="UTF-8"` the
    // type is application/json, and the charset loses its quotes and is compared as utf-8.
    if (Lower(Trim(parameter.substr(0, equals))) != "charset") continue;
    std::string_view charset = Trim(parameter.substr(equals + 1));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
      charset = charset.substr(1, charset.size() - 2);
    }
    const std::string lowered = Lower(charset);
    if (lowered != "utf-8" && lowered != "utf8") {
      *reason = "the request must be UTF-8; another charset is named";
      return false;
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the form encoding, in which '+' is a space and a literal plus comes as %2B. On false,
// `out` holds what was decoded up to the bad escape, so callers must not use it.
bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must lie within the text: "%4" has size 2 and fails (0 + 2 >= 2), while "%41"
      // has size 3 and gives the byte 0x41, "A".
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// Decimal digits only, within int: a version is never signed, spaced or in another base.
bool ParseVersionText(const std::string& text, int* version) {
  // Wider than int, with int's maximum as the limit, so the cast below cannot lose anything:
  // 2147483647 is taken, 2147483648 is not.
  long long value = 0;
  if (!ParseUnsigned(text, std::numeric_limits<int>::max(), &value)) return false;
  *version = static_cast<int>(value);
  return true;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A form's fields as sent, split at '&', empty ones left out: the name before the first '=',
// and the value after it (`has_value` false when there is no '=').
struct RawField {
  // Both views point into the text given to SplitForm, still undecoded, and are valid only as long
  // as that text is.
  std::string_view name;
  std::string_view value;
  bool has_value;
};
std::vector<RawField> SplitForm(std::string_view text) {
  std::vector<RawField> fields;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    // For "a=1&&b=x=y&c" this gives a with "1", b with "x=y" since only the first '=' splits, and
    // c without a value; the empty piece between the two '&' is dropped.
    const std::string_view field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (field.empty()) continue;
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      fields.push_back({field, std::string_view(), false});
    } else {
      fields.push_back({field.substr(0, equals), field.substr(equals + 1), true});
    }
  }
  return fields;
}

// Serves a form body and a query string alike. Fields are decoded after the split, so an escaped
// '&' or '=' (%26, %3D) stays part of a value.
DecodeResult DecodeFields(std::string_view text) {
  CallRequest request;
  bool have_api = false;
  bool have_version = false;
  bool have_method = false;
  std::set<std::string> seen;
  for (const RawField& field : SplitForm(text)) {
    std::string name;
    std::string value;
    // A field without '=' keeps an empty value: as a parameter it is passed on as an empty string,
    // while an "api" or "method" of that kind is refused below as empty.
    if (!PercentDecode(field.name, &name) ||
        (field.has_value && !PercentDecode(field.value, &value))) {
      return Refuse(400, "malformed percent escape in the request");
    }
    // Checked after decoding, because escapes made of plain ASCII can stand for any bytes, such as
    // %FF.
    if (!IsValidUtf8(name) || !IsValidUtf8(value)) {
      return Refuse(400, "the request is not valid UTF-8");
    }
    if (name.empty()) return Refuse(400, "a request field has no name");
    // Compares decoded names, so "a" and "%61" count as the same field. Refusing a repeat avoids
    // having to choose which of two values is meant.
    if (!seen.insert(name).second) return Refuse(400, "field " + Quoted(name) + " appears twice");
    if (name == "api") {
      request.api = std::move(value);
      have_api = true;
    } else if (name == "method") {
      request.method = std::move(value);
      have_method = true;
    } else if (name == "version") {
      if (!ParseVersionText(value, &request.version)) {
        return Refuse(400, "field \"version\" must be a decimal integer");
      }
      have_version = true;
    } else {
      // Always a string, even if the text looks like a number or an array; nothing here guesses a
      // type.
      request.params[name] = Json::Value(value);
    }
  }
  if (!have_api || request.api.empty()) return Refuse(400, "field \"api\" is missing or empty");
  if (!have_version) return Refuse(400, "field \"version\" is missing");
  if (!have_method || request.method.empty()) {
    return Refuse(400, "field \"method\" is missing or empty");
  }
  return Accept(std::move(request));
}

DecodeResult DecodeJsonBody(std::string_view body) {
  Json::Value root;
  std::string reason;
  // The reason is worded to follow "the request is", as in "the request is not a JSON object";
  // keep that in mind when adding one to ParseJsonObject.
  if (!ParseJsonObject(body, &root, &reason)) return Refuse(400, "the request is " + reason);

  CallRequest request;
  // A parameter written beside "api" instead of inside "params" is refused by name; otherwise it
  // would be dropped and the method would run without it.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string name = it.name();
    if (name != "api" && name != "version" && name != "method" && name != "params") {
      return Refuse(400,
                    "unknown request member " + Quoted(name) + "; parameters belong in \"params\"");
    }
  }
  const Json::Value& members = root;  // const: reading a missing member must not add it
  // A missing member reads as null, which is no string and no integer, so absent and wrongly typed
  // members get the same refusal below.
  const Json::Value& api = members["api"];
  const Json::Value& version = members["version"];
  const Json::Value& method = members["method"];
  if (!api.isString() || api.asString().empty()) {
    return Refuse(400, "member \"api\" must be a non-empty string");
  }
  // 1.0 passes isInt(); a version is written as an integer.
  if (!(version.type() == Json::intValue || version.type() == Json::uintValue) ||
      !version.isInt()) {
    return Refuse(400, "member \"version\" must be an integer");
  }
  if (!method.isString() || method.asString().empty()) {
    return Refuse(400, "member \"method\" must be a non-empty string");
  }
  request.api = api.asString();
  request.version = version.asInt();
  request.method = method.asString();
  static constexpr std::string_view kParams = "params";
  // "params" may be left out: find then gives a null pointer and request.params stays as
  // constructed.
  if (const Json::Value* params = root.find(kParams.data(), kParams.data() + kParams.size())) {
    if (!params->isObject()) return Refuse(400, "member \"params\" must be an object");
    request.params = *params;
  }
  return Accept(std::move(request));
}

}  // namespace

// Accepts exactly one encoding for each code point: the lead byte gives the length and the first
// bits, and the checks after the loop refuse what the lead byte alone cannot rule out. Empty text
// is valid.
bool IsValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned int code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or beyond F4
    }
    // A sequence cut off by the end of the text; without this the loop below would read past it.
    if (size - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if (!IsContinuation(bytes[i + k])) return false;
      // Each further byte adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and ends as
      // 0x20AC, the euro sign.
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses three bytes for a value that fits in two, such as E0 80 80, and the surrogates, such
    // as ED A0 80, which would be D800.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    // The same for four bytes: below 0x10000 is overlong, and F4 90 80 80 would be 0x110000,
    // beyond the last code point.
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

// Writes `out` only on success; on failure it is left as it was and `reason` says why.
bool ParseJsonObject(std::string_view text, Json::Value* out, std::string* reason) {
  if (!IsValidUtf8(text)) {
    *reason = "not valid UTF-8";
    return false;
  }
  // The general reader lets through what a request must not have, and cannot say what is wrong.
  std::string wrong;
  if (!KOVA::CheckStrictJson(text, kMaxJsonDepth, &wrong)) {
    *reason = wrong.rfind("nested", 0) == 0 ? wrong : "not valid JSON: " + wrong;
    return false;
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Past the check's limit, never reached; the reader would throw rather than fail.
  builder["stackLimit"] = kMaxJsonDepth + 1;
  // A scalar root then parses, and is refused below as what it is: not an object.
  builder["strictRoot"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  bool parsed_ok = false;
  try {
    // No error text is asked for, as the strict check has already ruled out bad syntax. An
    // exception from the reader leaves parsed_ok false and so ends in the same refusal as a failed
    // parse.
    parsed_ok = reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr);
  } catch (const std::exception&) {
  }
  if (!parsed_ok) {
    // Strict JSON that the reader cannot hold: a number beyond the range of a double.
    *reason = "not valid JSON: a number out of range";
    return false;
  }
  if (!parsed.isObject()) {
    *reason = "not a JSON object";
    return false;
  }
  *out = std::move(parsed);
  return true;
}

DecodeResult DecodeRequest(std::string_view content_type, std::string_view body,
                           std::string_view query) {
  // Refused rather than letting one win, since the two could name different calls.
  if (!body.empty() && !query.empty()) {
    return Refuse(400, "a request comes in the body or in the query string, not in both");
  }
  if (body.empty()) {
    if (query.empty()) return Refuse(400, "the request is empty");
    // The query is read as form fields whatever the Content-Type says, because there is no body
    // for that header to describe.
    return DecodeFields(query);
  }
  std::string type;
  std::string reason;
  if (!MediaType(content_type, &type, &reason)) return Refuse(415, reason);
  if (type == kJsonType) return DecodeJsonBody(body);
  const std::string hint = LooksLikeJson(body) ? kJsonHint : "";
  if (type == kFormType) {
    DecodeResult result = DecodeFields(body);
    // A JSON text sent as a form usually fails with a message about a missing field, which would
    // mislead; the hint names the likely cause after it.
    if (result.refused()) result.refusal().reason += hint;
    return result;
  }
  return Refuse(415,
                std::string("a request body must be ") + kJsonType + " or " + kFormType + hint);
}

void SignInFields::Wipe() {
  // The bytes are overwritten before clear, which sets the size to 0 and would leave nothing to
  // overwrite. explicit_bzero is used because a compiler may drop a plain memset of memory that is
  // not read again.
  explicit_bzero(password.data(), password.size());
  password.clear();
}

namespace {

// Starts from fresh fields, so a refusal carries neither the user name nor the password that came
// in.
SignInFields RefuseSignIn(int status, std::string reason) {
  SignInFields fields;
  fields.status = status;
  fields.reason = std::move(reason);
  return fields;
}

// Checks the two fields as they came; wipes the password when they do not pass.
SignInFields CheckSignIn(SignInFields fields, bool have_user, bool have_password) {
  const auto refuse = [&fields](std::string reason) {
    fields.Wipe();
    return RefuseSignIn(400, std::move(reason));
  };
  if (!have_user || fields.user.empty()) return refuse("field \"username\" is missing or empty");
  if (!have_password || fields.password.empty()) {
    return refuse("field \"password\" is missing or empty");
  }
  if (fields.user.size() > kMaxUserNameBytes) {
    return refuse("the user name is longer than " + std::to_string(kMaxUserNameBytes) + " bytes");
  }
  if (fields.password.size() > kMaxPasswordBytes) {
    return refuse("the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
  }
  // Control characters are refused because the name goes into log lines, where a line break could
  // pass for a second entry. The cast keeps bytes from 0x80 up, parts of longer UTF-8 sequences,
  // from counting as below 0x20.
  if (!IsValidUtf8(fields.user) || std::any_of(fields.user.begin(), fields.user.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      })) {
    return refuse("the user name is not valid UTF-8 or holds a control character");
  }
  // PAM takes the password as a C string, which ends at the first NUL, so only the part before it
  // would be compared.
  if (fields.password.find('\0') != std::string::npos) return refuse("the password holds a NUL");
  // The one place here that sets `ok`, reached only when every check above has passed.
  fields.ok = true;
  return fields;
}

SignInFields DecodeSignInForm(std::string_view text) {
  SignInFields fields;
  bool have_user = false;
  bool have_password = false;
  for (const RawField& field : SplitForm(text)) {
    std::string name;
    if (!PercentDecode(field.name, &name)) {
      // The password may already have been decoded from an earlier field, so each refusal in this
      // loop wipes first.
      fields.Wipe();
      return RefuseSignIn(400, "malformed percent escape in the sign-in");
    }
    const bool user = name == "username";
    if (!user && name != "password") {
      fields.Wipe();
      return RefuseSignIn(400, "a sign-in holds the fields \"username\" and \"password\" only");
    }
    // Picks the flag of the field at hand, so one test catches a repeat of either name, also when
    // the first one was empty.
    bool& have = user ? have_user : have_password;
    if (have) {
      fields.Wipe();
      return RefuseSignIn(400, "field " + Quoted(name) + " appears twice");
    }
    have = true;
    std::string& value = user ? fields.user : fields.password;
    // Decoded in place of its own size: no copy of the password is left behind by a growth.
    value.reserve(field.value.size());
    if (!PercentDecode(field.value, &value)) {
      fields.Wipe();
      return RefuseSignIn(400, "malformed percent escape in the sign-in");
    }
  }
  return CheckSignIn(std::move(fields), have_user, have_password);
}

SignInFields DecodeSignInJson(std::string_view body) {
  Json::Value root;
  std::string reason;
  if (!ParseJsonObject(body, &root, &reason)) return RefuseSignIn(400, "the sign-in is " + reason);
  SignInFields fields;
  bool have_user = false;
  bool have_password = false;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string name = it.name();
    const bool user = name == "username";
    // Refuses a value of another type instead of converting it: a password sent as the number 1234
    // is not taken as "1234".
    if ((!user && name != "password") || !it->isString()) {
      fields.Wipe();
      return RefuseSignIn(
          400, "a sign-in is an object of the strings \"username\" and \"password\" only");
    }
    (user ? have_user : have_password) = true;
    (user ? fields.user : fields.password) = it->asString();
  }
  return CheckSignIn(std::move(fields), have_user, have_password);
}

}  // namespace

// Takes no query string, unlike DecodeRequest, so a password in the URL is not read here. An
// unknown type or charset gives 415; faults in the fields themselves give 400.
SignInFields DecodeSignIn(std::string_view content_type, std::string_view body) {
  std::string type;
  std::string reason;
  if (!MediaType(content_type, &type, &reason)) return RefuseSignIn(415, reason);
  if (type == kFormType) return DecodeSignInForm(body);
  if (type == kJsonType) return DecodeSignInJson(body);
  return RefuseSignIn(415, std::string("a sign-in must be ") + kFormType + " or " + kJsonType);
}

}  // namespace kovalumo::host
