/*
 * Fetches version.json from the service, decodes it through the JSON field tables, and compares
 * the entry for kPlatform with the build's own version. Versions are compared as three 32-bit
 * numbers that are parsed leniently, so malformed text reads as zeros instead of failing. A
 * manifest with no entry for this platform is not an error: available stays false and the optional
 * fields stay unset.
 */
#include "update/update_check.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/status_text.h"
#include "base/build_config.h"
#include "base/json_fields.h"

namespace murmo::update {

namespace {

// Unicode white space, as trimmed before a version is read.
std::size_t space_len(std::string_view s, bool at_end) {
  // The first entry found at the chosen end gives the number of bytes to strip; 0 means there is
  // no white space there.
  static const char* const kSpaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (const char* sp : kSpaces) {
    std::string_view w(sp);
    if (at_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

// Leading zeros count for nothing, so a long piece may still fit.
std::uint32_t piece_value(std::string_view piece) {
  // An empty piece, such as the middle of "1..2", gives 0.
  if (piece.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : piece) {
    // Any non-digit makes the whole piece 0, so "3rc1" reads as 0.
    if (c < '0' || c > '9') return 0;
    // Once past 32 bits it stays past them; the rest is only checked for digits.
    if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // "4294967296" goes past 32 bits and gives 0, while "0004294967295" fits and gives 4294967295.
  return v > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(v);
}

// clang-format off
constexpr auto kPlatformEntryFields = base::json::record<PlatformEntry>("PlatformEntry",
    base::json::required("version", &PlatformEntry::version),
    base::json::required("download_url", &PlatformEntry::download_url),
    base::json::field("released_at", &PlatformEntry::released_at));

constexpr auto kManifestFields = base::json::record<VersionManifest>("VersionManifest",
    base::json::field("platforms", &VersionManifest::platforms));

// Written for the pages only.
constexpr auto kUpdateInfoFields = base::json::record<UpdateInfo>("UpdateInfo",
    base::json::field("current_version", &UpdateInfo::current_version),
    base::json::field("available", &UpdateInfo::available),
    base::json::field("latest_version", &UpdateInfo::latest_version),
    base::json::field("download_url", &UpdateInfo::download_url),
    base::json::field("released_at", &UpdateInfo::released_at),
    base::json::field("platform", &UpdateInfo::platform));
// clang-format on

}  // namespace

Version parse_version(std::string_view s) {
  while (std::size_t n = space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_len(s, true)) s.remove_suffix(n);
  while (s.starts_with('v')) s.remove_prefix(1);
  // Missing pieces stay 0, so "2" parses as 2.0.0.
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t start = 0;
  // At most three pieces are read; anything after the third separator is ignored.
  for (int i = 0; i < 3; ++i) {
    // Pre-release and build separators split pieces as well: "1.2-3" reads as 1.2.3, and
    // "1.2.3-rc" as 1.2.3.
    std::size_t end = s.find_first_of(".-+", start);
    parts[i] = piece_value(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
  // Uses the defaulted ordering on major, minor and patch, so 1.10.0 is newer than 1.9.9 and an
  // equal version is not newer.
  return parse_version(candidate) > parse_version(reference);
}

base::json::Status read_value(const base::json::Value& v, PlatformEntry& out) {
  return base::json::read_record(v, out, kPlatformEntryFields);
}

base::json::Status read_value(const base::json::Value& v, VersionManifest& out) {
  return base::json::read_record(v, out, kManifestFields);
}

// Every entry is read by the entry's rules, a repeated platform's earlier ones
// too; of a repeated platform the later entry counts.
Result<VersionManifest> decode_manifest(std::string_view text) {
  auto manifest = base::json::read_text<VersionManifest>(text);
  if (!manifest) return fail("decode manifest: " + manifest.error().message());
  return manifest;
}

std::string update_info_json(const UpdateInfo& info) {
  return base::json::write_record(info, kUpdateInfoFields);
}

Result<UpdateInfo> check_for_update(std::string_view api_base_url, api::HttpOptions http) {
  const std::string url = api::endpoint_url(api_base_url, "/version.json");
  // These values overwrite whatever the caller set in http.
  http.request_timeout = std::chrono::seconds(10);
  http.connect_timeout = std::chrono::seconds(5);
  http.user_agent = api::user_agent();
  auto client = api::HttpClient::build(std::move(http));
  // A failure to build the client is passed on with its error unchanged.
  if (!client) return std::unexpected(client.error());

  auto reply = client->send(api::HttpRequest::get(url).header("accept", "application/json"));
  // Transport failures are returned as their text form.
  if (!reply) return fail(reply.error().to_string());
  // Any status outside 200–299 fails, redirects included, with the status text; e.g. 404 gives
  // "update check failed: " followed by status_text(404).
  if (reply->status < 200 || reply->status > 299) {
    return fail("update check failed: " + api::status_text(reply->status));
  }
  // A set body_error is returned as the failure even after a 2xx status.
  if (reply->body_error) return fail(*reply->body_error);
  auto manifest = decode_manifest(reply->text());
  if (!manifest) return std::unexpected(manifest.error());

  UpdateInfo info;
  // current_version and platform are filled in even when the manifest has no entry for this
  // platform.
  info.current_version = base::build::kVersion;
  info.platform = std::string(kPlatform);
  auto it = manifest->platforms.find(info.platform);
  if (it != manifest->platforms.end()) {
    info.available = is_newer_version(it->second.version, info.current_version);
    info.latest_version = it->second.version;
    info.download_url = it->second.download_url;
    info.released_at = it->second.released_at;
  }
  return info;
}

}  // namespace murmo::update
