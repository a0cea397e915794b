// Which redirects a request follows and how it goes out again: the method,
// body and headers of the next hop. Called by HttpClient::send; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmo::api {

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the statuses whose Location may be followed.
bool is_redirect(int status);

// "scheme://host:port" of an http or https URL, the port always written; nothing
// for any other URL.
std::optional<std::string> origin_of(const std::string& url);

// How the next hop goes out.
struct NextHop {
  std::string method;
  // false: no body, and none of the headers that describe one (describes_body).
  bool keeps_body = true;
  // false: another origin, which gets no credentials (is_credential).
  bool keeps_credentials = true;
};

// The next hop for a `status` reply to a request sent to `from` whose Location
// resolves to `target` (absolute), or nothing when it is not followed. A
// request with a body follows only redirects within its own origin (which also
// keeps it off plain http after https), so a password never leaves for another
// server. A POST after 301/302, and anything but GET and HEAD after 303, goes
// out again as a GET without its body.
std::optional<NextHop> next_hop(const std::string& method, bool has_body, const std::string& from, int status,
                                const std::string& target);

// Headers a hop leaves out, by name in any letter case.
bool describes_body(std::string_view header);
bool is_credential(std::string_view header);

}  // namespace murmo::api
