#include "wire/cross_site.h"

#include <vector>

#include "wire/host_error.h"
#include "wire/text.h"

namespace kovalumo::host {
namespace {

constexpr char kOnlyFromOwnPages[] =
    "a call authenticated by the cookie \"id\" is served only as a POST from this host's own "
    "pages";

Refusal Refused(const std::string& why) {
  return {403, kHostHttpRefused, std::string(kOnlyFromOwnPages) + ": " + why};
}

// The origin of a request whose Host header is `host`, in either scheme: a front server may end
// TLS before the host, which then cannot tell the two apart, and a page served on one port is
// served in one scheme.
bool IsOwnOrigin(std::string_view origin, std::string_view host) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() == scheme.size() + host.size() &&
        EqualIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
        EqualIgnoringCase(origin.substr(scheme.size()), host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ForeignOrigin(const RequestHead& head) {
  const std::vector<std::string_view> fetch_site = head.Values("Sec-Fetch-Site");
  if (fetch_site.size() > 1) return "Sec-Fetch-Site is given more than once";
  if (fetch_site.size() == 1) {
    const std::string_view site = fetch_site.front();
    if (EqualIgnoringCase(site, "same-origin")) return std::string();
    if (EqualIgnoringCase(site, "none")) return "this one comes from no page";
    if (EqualIgnoringCase(site, "same-site")) {
      return "this one comes from another origin of the same site";
    }
    return "this one comes from another site";
  }
  const std::vector<std::string_view> origins = head.Values("Origin");
  const std::vector<std::string_view> hosts = head.Values("Host");
  if (origins.empty()) return "this one says neither Sec-Fetch-Site nor Origin";
  if (origins.size() > 1 || hosts.size() != 1 || !IsOwnOrigin(origins.front(), hosts.front())) {
    return "this one comes from another origin";
  }
  return std::string();
}

std::optional<Refusal> CookieCallRefusal(const RequestHead& head, std::string_view http_method) {
  if (http_method != "POST") return Refused("this one is a " + std::string(http_method));
  const std::string foreign = ForeignOrigin(head);
  if (foreign.empty()) return std::nullopt;
  return Refused(foreign);
}

}  // namespace kovalumo::host
