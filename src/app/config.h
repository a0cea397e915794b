// The application context compiled into the program: identity, the main
// window, build and packaging settings, the deep-link configuration, the default
// window icon, package information, permissions and page assets. Built once at
// start-up on a thread of its own (see build_app_context), then owned by the shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/permissions.h"
#include "base/result.h"
#include "platform/shell.h"

namespace murmo::app {

// The application identifier: folders, the desktop entry, the single instance.
inline constexpr std::string_view kIdentifier = "app.murmo.desktop";

struct DevServer {
  std::string scheme;  // "http"
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
  bool operator==(const SemVer&) const = default;
};

// "1.0.1", "2.0.0-rc.1+abc"; an error for anything else.
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct DeepLinkConfig {
  struct MobileEntry {
    std::vector<std::string> schemes;
    std::string host;
    std::vector<std::string> path_prefixes;
  };
  std::vector<std::string> desktop_schemes;
  std::vector<MobileEntry> mobile;

  nlohmann::json to_json() const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<platform::WindowConfig> windows;
  // No content-security policy and no extra headers: the shell consults neither.
  std::optional<std::string> content_security_policy;
  DevServer dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  DeepLinkConfig deep_link;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  std::shared_ptr<const PermissionSet> permissions;
  std::shared_ptr<const PageAssets> assets;

  const platform::WindowConfig* window(std::string_view label) const;
};

// The context as the window shell takes it: windows, page lookup, permission
// check, opener scope, deep-link schemes, default icon.
platform::ShellConfig shell_config(const AppContext& context);

// Fills in every field from the program's constants; fails only if one of them
// is malformed.
Result<AppContext> generate_app_context(PageAssets assets);

inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// Runs `builder` on a new thread with a stack of `stack_bytes` and joins it.
// Errors: "unable to create thread with 8MiB stack: <os error>", or the
// builder's own.
Result<AppContext> run_on_context_thread(std::function<Result<AppContext>()> builder,
                                         std::size_t stack_bytes = kContextStackBytes);

// Start-up's entry: builds the context on its 8 MiB thread. Either failure is
// fatal: one line on standard error, exit code 101.
AppContext build_app_context(PageAssets assets);

}  // namespace murmo::app
