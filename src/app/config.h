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
#include <vector>

#include "app/assets.h"
#include "app/permissions.h"
#include "base/result.h"

namespace murmo::app {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  bool operator==(const Color&) const = default;
};

enum class Theme { FollowSystem, Light, Dark };

// Every setting of a configured window; sizes in logical pixels.
struct WindowSettings {
  std::string label;
  std::string url;  // a key of the page assets, on the shell's local origin
  bool use_https_scheme = false;
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  Color background_color;
  Theme theme = Theme::FollowSystem;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool browser_extensions = false;
  bool javascript_disabled = false;
};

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
  std::vector<WindowSettings> windows;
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

  const WindowSettings* window(std::string_view label) const;
};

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
