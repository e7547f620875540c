// Whether a call that the cookie "id" authenticates comes from the host's own pages. A browser
// sends the cookie with whatever request any page makes of it, a form or a link of another site
// included, so the cookie alone says nothing of who asks; the browser's own statement of where
// the request comes from does. The X-Session-Id header needs no such check: no page of another
// origin can set it without a CORS preflight, which the host never grants.
#ifndef HOST_CROSS_SITE_H_
#define HOST_CROSS_SITE_H_

#include <optional>
#include <string>
#include <string_view>

#include "wire/refusal.h"
#include "wire/request_head.h"

namespace kovalumo::host {

// Empty when the browser says that the request comes from the host's own origin, as below;
// otherwise why not ("this one comes from another site", ...), naming no header value.
std::string ForeignOrigin(const RequestHead& head);

// Nothing when a call authenticated by the cookie may be served; otherwise a 403 refusal
// (kHostHttpRefused) saying why not, naming no header value. Served only
//  - by POST: every call is taken as one that may change something, since a module's tables
//    mark no method as one that changes nothing and the host guesses nothing from a name;
//  - when the browser says that the request comes from the host's own origin: Fetch Metadata
//    `Sec-Fetch-Site: same-origin` (given once). "none" (an address typed, a bookmark, a link
//    from outside the browser) would be enough only for a call that changes nothing, so it is
//    refused as well, and so are "same-site" (another port or subdomain) and "cross-site".
//  - without Sec-Fetch-Site (a browser that does not send Fetch Metadata), when the Origin
//    header, given once, is the request's own origin: "http://" or "https://" followed by the
//    Host header, given once, compared without case.
// `http_method` is the request's method as sent.
std::optional<Refusal> CookieCallRefusal(const RequestHead& head, std::string_view http_method);

}  // namespace kovalumo::host

#endif  // HOST_CROSS_SITE_H_
