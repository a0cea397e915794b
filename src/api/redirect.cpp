/*
 * Decides whether a redirect is followed and how the next request goes out. next_hop compares the
 * origins of the two URLs, as origin_of builds them through libcurl's URL parser. It refuses any
 * cross-origin hop for a request that carries a body, and it rewrites the method to GET where
 * changes_to_get says so. describes_body and is_credential match header names without regard to
 * letter case, through one_of and same_name, so the sender can strip those headers when NextHop
 * says the body or the credentials do not travel.
 */
#include "api/redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "api/curl_ptr.h"

namespace murmo::api {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The four-iterator form also requires equal lengths; each byte is cast to unsigned char before
  // tolower so high bytes never reach it as negative values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return same_name(name, n); });
}

bool changes_to_get(const std::string& method, int status) {
  // 307 and 308 never change the method, and a GET or HEAD after 303 stays as it is.
  if (status == 303) return method != "GET" && method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

}  // namespace

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> origin_of(const std::string& url) {
  CurlUrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fmt::format("{}://{}:{}", *scheme, *host, *port);
}

std::optional<NextHop> next_hop(const std::string& method, bool has_body, const std::string& from, int status,
                                const std::string& target) {
  if (!is_redirect(status)) return std::nullopt;
  const auto from_origin = origin_of(from);
  const auto to_origin = origin_of(target);
  if (!from_origin || !to_origin) return std::nullopt;
  // The scheme is part of the origin, so a hop from https to http counts as another origin.
  const bool other_origin = *from_origin != *to_origin;
  if (has_body && other_origin) return std::nullopt;
  // Credentials go only to the same origin; a same-origin 303 after a POST keeps them but drops
  // the body.
  NextHop next{method, true, !other_origin};
  if (changes_to_get(method, status)) {
    next.method = "GET";
    next.keeps_body = false;
  }
  return next;
}

bool describes_body(std::string_view header) {
  static constexpr std::array<std::string_view, 6> kNames = {"content-length",   "content-type",
                                                             "content-encoding", "content-language",
                                                             "content-location", "transfer-encoding"};
  return one_of(header, kNames);
}

bool is_credential(std::string_view header) {
  static constexpr std::array<std::string_view, 2> kNames = {"authorization", "cookie"};
  return one_of(header, kNames);
}

}  // namespace murmo::api
