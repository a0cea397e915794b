// The update check: fetches the version manifest beside the service's base URL
// and says whether a newer build exists for this platform. Any thread (it
// blocks on one HTTP request with its own client).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/json.h"
#include "base/result.h"

namespace murmo::update {

// The platform this build is for, as the manifest names it.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

struct PlatformEntry {
  std::string version;
  std::string download_url;
  std::optional<std::string> released_at;
};

struct VersionManifest {
  std::map<std::string, PlatformEntry> platforms;
};

struct UpdateInfo {
  std::string current_version;
  bool available = false;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> released_at;
  std::string platform;
};

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Never fails: pieces that are not plain 32-bit numbers count as 0.
Version parse_version(std::string_view text);
bool is_newer_version(std::string_view candidate, std::string_view reference);

base::json::Status read_value(const base::json::Value& v, PlatformEntry& out);
base::json::Status read_value(const base::json::Value& v, VersionManifest& out);

// The manifest from the reply text, or "decode manifest: …".
Result<VersionManifest> decode_manifest(std::string_view text);

// {"current_version":…,"available":…,"latest_version":…,"download_url":…,"released_at":…,"platform":…}
std::string update_info_json(const UpdateInfo& info);

// The whole check against `api_base_url`. `http` may only add a CA file (tests);
// the time-outs (10 s, 5 s to connect) and the user agent are fixed here.
Result<UpdateInfo> check_for_update(std::string_view api_base_url, api::HttpOptions http = {});

}  // namespace murmo::update
