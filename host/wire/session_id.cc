/*
 * Finds the session id a request presents in its header or cookie, and builds the Set-Cookie
 * values that start or end a browser's session. PresentedSessionId gathers the candidates from
 * both places, then refuses repeats and disagreement before it looks at the id's characters. The
 * `https` flag selects the cookie name for writing and for reading, so both sides must be given
 * the same flag.
 */
#include "wire/session_id.h"

#include <string_view>
#include <vector>

#include "wire/sessions.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

// The values of every cookie named `name`, over all the Cookie headers.
std::vector<std::string_view> IdCookies(const RequestHead& head, std::string_view name) {
  std::vector<std::string_view> found;
  for (std::string_view cookies : head.Values("Cookie")) {
    while (!cookies.empty()) {
      const size_t semicolon = cookies.find(';');
      const std::string_view pair = Trim(cookies.substr(0, semicolon));
      cookies =
          semicolon == std::string_view::npos ? std::string_view() : cookies.substr(semicolon + 1);
      // The first '=' splits the pair, so "id=a=b" has the value "a=b".
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos || Trim(pair.substr(0, equals)) != name) continue;
      std::string_view value = Trim(pair.substr(equals + 1));
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // An empty value is kept, so "id=" is refused later as an empty id instead of passing for no
      // session.
      found.push_back(value);
    }
  }
  return found;
}

PresentedSession Refused(std::string reason) {
  return {PresentedSession::Status::kRefused, std::string(), std::move(reason)};
}

// Shared by the starting and the ending cookie: a browser replaces a cookie only when name and
// path match, and accepts a "__Host-" name only with Secure and Path=/.
std::string CookieAttributes(bool https) {
  return https ? "; Path=/; Secure; HttpOnly; SameSite=Strict"
               : "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace

const char* SessionCookieName(bool https) { return https ? kSecureSessionCookie : kSessionCookie; }

std::string SessionCookie(std::string_view id, bool https) {
  return std::string(SessionCookieName(https)) + "=" + std::string(id) + CookieAttributes(https);
}

std::string EndedSessionCookie(bool https) {
  return std::string(SessionCookieName(https)) + "=; Max-Age=0" + CookieAttributes(https);
}

PresentedSession PresentedSessionId(const RequestHead& head, bool https) {
  const std::string cookie = std::string("the cookie \"") + SessionCookieName(https) + "\"";
  const std::vector<std::string_view> headers = head.Values(kSessionHeader);
  const std::vector<std::string_view> cookies = IdCookies(head, SessionCookieName(https));
  if (headers.size() > 1)
    return Refused(std::string("the ") + kSessionHeader + " header is given more than once");
  if (cookies.size() > 1) return Refused(cookie + " is given more than once");
  if (headers.empty() && cookies.empty()) return {};
  if (!headers.empty() && !cookies.empty() && headers.front() != cookies.front()) {
    return Refused(std::string("the ") + kSessionHeader + " header and " + cookie + " disagree");
  }
  const std::string_view id = headers.empty() ? cookies.front() : headers.front();
  // Needs its own test, because IsSessionIdText is true for empty text.
  if (id.empty()) return Refused("the session id is empty");
  if (!IsSessionIdText(id)) {
    return Refused(std::string("the session id has a character outside ") + kSessionIdAlphabet);
  }
  return {PresentedSession::Status::kPresented, std::string(id), std::string(), headers.empty()};
}

}  // namespace kovalumo::host
