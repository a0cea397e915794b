/*
 * Turns request paths into page keys, picks a content type from a key's suffix, and looks a
 * request up through a fixed list of fall-back keys.
 */
#include "platform/page_assets.h"

namespace murmo::platform {
namespace {

// Value of one hex digit in either case, or -1 when it is none.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string page_key_for_path(std::string_view url_path) {
  // Only one trailing slash goes: "/a//" becomes "/a/".
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string decoded;
  decoded.reserve(url_path.size() + 1);
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    // A '%' that is not followed by two hex digits is kept as it is: "%zz" stays "%zz".
    if (url_path[i] == '%' && i + 2 < url_path.size()) {
      int hi = hex_value(url_path[i + 1]);
      int lo = hex_value(url_path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(url_path[i]);
  }
  // "/" and "" both end as "/index.html": the slash is dropped above, and the leading one is added
  // below.
  if (decoded.empty() || decoded == "/") decoded = "index.html";
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".txt", "text/plain"}, {".wasm", "application/wasm"}, {".webp", "image/webp"},
  };
  // The first suffix in table order wins; the match is case-sensitive, so ".PNG" falls through to
  // octet-stream.
  for (const auto& t : kTypes)
    if (key.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

std::optional<ServedPage> serve_page(const AssetLookup& asset, std::string_view url_path) {
  // An empty lookup function serves nothing.
  if (!asset) return std::nullopt;
  const std::string key = page_key_for_path(url_path);
  // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html", so an unknown
  // path still gets the app's index; the type comes from the candidate found, so "/about.html" is
  // served as text/html.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = asset(candidate)) {
      auto type = std::string(content_type_for(candidate));
      return ServedPage{std::move(candidate), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

}  // namespace murmo::platform
