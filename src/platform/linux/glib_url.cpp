#include "platform/linux/glib_url.h"

#include <glib.h>

#include <string>

#include "platform/linux/glib_error.h"

namespace murmo::platform::gtk {
namespace {

std::optional<std::string> part(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  // GLib takes a C string: an embedded NUL would cut the URL short.
  if (text.find('\0') != std::string_view::npos) return fail("URL holds a NUL character");
  const std::string copy(text);
  GError* err = nullptr;
  // Escapes stay as written, so a query is split before it is decoded; the
  // host is not treated as a DNS name (deep-link hosts are plain words).
  GUri* uri = g_uri_parse(copy.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &err);
  if (uri == nullptr) return fail(take_error(err));
  Url url;
  url.scheme = g_uri_get_scheme(uri);
  url.userinfo = part(g_uri_get_userinfo(uri));
  url.host = part(g_uri_get_host(uri));
  if (const int port = g_uri_get_port(uri); port >= 0) url.port = static_cast<std::uint16_t>(port);
  url.path = g_uri_get_path(uri);
  url.query = part(g_uri_get_query(uri));
  url.fragment = part(g_uri_get_fragment(uri));
  g_uri_unref(uri);
  return url;
}

}  // namespace murmo::platform::gtk
