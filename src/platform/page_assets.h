// Serving the embedded pages: request paths to asset keys, content types and the
// fall-backs a single-page app needs. Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::platform {

// The embedded page table: the bytes of a key, exact match.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The key of a requested URL path: trailing "/" dropped, percent-escapes decoded,
// empty means "index.html", always a leading "/".
std::string page_key_for_path(std::string_view url_path);
// The content type chosen from a key's extension.
std::string_view content_type_for(std::string_view key);

struct ServedPage {
  std::string key;  // the key that was found
  std::string bytes;
  std::string content_type;
};
// Tries the key, then key + ".html", key + "/index.html" and "/index.html".
std::optional<ServedPage> serve_page(const AssetLookup& asset, std::string_view url_path);

}  // namespace murmo::platform
