// URLs as the program reads them: the parts of an absolute URL (parsed by the
// platform's URL library, reached through Shell::parse_url) and the form
// decoding of a query. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::platform {

// The parts of an absolute URL. The scheme is lower case; the other parts keep
// their percent escapes (only escapes of unreserved characters are decoded).
struct Url {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::optional<std::string> host;  // none: the URL has no authority
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

struct FormPair {
  std::string name;
  std::string value;
  bool operator==(const FormPair&) const = default;
};

// Reads a query as form data, pairs in order: "&" separates pairs (empty ones
// are skipped), the first "=" splits name and value (none: an empty value),
// "+" is a blank and %XX its byte. A "%" without two hex digits stays as it is
// written; bytes that are not UTF-8 after decoding become U+FFFD.
std::vector<FormPair> form_decode(std::string_view query);

}  // namespace murmo::platform
