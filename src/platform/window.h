// The program's windows as plain values: geometry, the settings a window is
// created with, and the window and run events the shell reports. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace murmo::platform {

// Logical (scale-independent) units.
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  bool operator==(const Rgba&) const = default;
};

// Physical pixels and the scale factor (physical per logical).
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

enum class Theme { FollowSystem, Light, Dark };

// A window's settings at creation. Unset optionals keep the shell's default.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a path of the embedded pages
  std::optional<std::string> title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;      // takes the focus when shown, window and page
  bool focusable = true;  // can take the focus at all
  bool zoom_hotkeys = false;
  bool drag_drop = true;
  std::optional<Rgba> background;  // shown before the page paints
  // Carried with the compiled-in window table; this shell does not act on them.
  bool use_https_scheme = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  Theme theme = Theme::FollowSystem;
  bool incognito = false;
  bool browser_extensions = false;
  bool javascript_disabled = false;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  std::string label;

  // Only meaningful for CloseRequested: the window stays.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested and Exit
};

// Window names of errors: "window `x` not found".
Error window_not_found(std::string_view label);

}  // namespace murmo::platform
