#include "commands/windows.h"

#include <optional>

#include "base/json.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace murmo::commands {

namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;
using platform::WindowConfig;

constexpr LogicalSize kPopoverSize{520, 64};
constexpr LogicalSize kReviewSize{560, 360};
constexpr LogicalSize kToastSize{380, 96};
// The popover's bottom edge sits this far above the screen's bottom edge; the
// toast keeps this margin from the top and right edges.
constexpr double kPopoverBottomGap = 80;
constexpr double kToastMargin = 24;

double logical_width(const Monitor& m) {
  return static_cast<double>(m.width) / m.scale_factor;
}
double logical_height(const Monitor& m) {
  return static_cast<double>(m.height) / m.scale_factor;
}
// The primary screen's top-left corner: window positions are screen coordinates,
// and the primary screen need not start at (0, 0).
double logical_left(const Monitor& m) {
  return static_cast<double>(m.x) / m.scale_factor;
}
double logical_top(const Monitor& m) {
  return static_cast<double>(m.y) / m.scale_factor;
}

// The primary monitor, or none when the shell knows of none or cannot say.
std::optional<Monitor> primary_monitor_of(const platform::Window& window) {
  auto monitor = window.primary_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

// A small frameless window above the others, out of the taskbar. It is shown
// while the user types into another application, so it never takes the focus
// (which would make the dictated text land in it).
WindowConfig floating_window_config(std::string_view label, LogicalSize size) {
  WindowConfig c;
  c.label = std::string(label);
  c.url = "index.html";
  c.inner_size = size;
  c.resizable = false;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = true;
  c.visible = false;
  c.focus = false;
  c.focusable = false;
  return c;
}

}  // namespace

WindowConfig popover_window_config() {
  return floating_window_config(kPopoverLabel, kPopoverSize);
}

WindowConfig review_window_config() {
  WindowConfig c;
  c.label = std::string(kReviewLabel);
  c.url = "index.html";
  c.title = "Murmo \u2014 review transcript";
  c.inner_size = kReviewSize;
  c.min_inner_size = LogicalSize{420, 240};
  c.resizable = true;
  c.decorations = true;
  c.always_on_top = false;
  c.skip_taskbar = false;
  c.visible = false;
  // Shown without activation; the user may still click into it to edit.
  c.focus = false;
  return c;
}

WindowConfig toast_window_config() {
  return floating_window_config(kToastLabel, kToastSize);
}

namespace {

// Where the popover goes within the primary screen, from its top-left corner.
LogicalPosition popover_offset(const Monitor& m) {
  return {(logical_width(m) - kPopoverSize.width) * 0.5, logical_height(m) - kPopoverSize.height - kPopoverBottomGap};
}

}  // namespace

LogicalPosition popover_position(const Monitor& m) {
  const auto offset = popover_offset(m);
  return {logical_left(m) + offset.x, logical_top(m) + offset.y};
}

LogicalPosition review_position(const Monitor& m) {
  return {logical_left(m) + (logical_width(m) - kReviewSize.width) * 0.5,
          logical_top(m) + (logical_height(m) - kReviewSize.height) * 0.5};
}

LogicalPosition toast_position(const Monitor& m) {
  return {logical_left(m) + logical_width(m) - kToastSize.width - kToastMargin, logical_top(m) + kToastMargin};
}

Result<void> show_popover_window(platform::Shell& shell) {
  if (auto existing = shell.get_window(kPopoverLabel)) {
    base::log::info(base::log::target::kCommands, "popover: reusing existing window");
    // Shown, not focused: the application the user dictates into keeps the keyboard.
    return existing->show();
  }
  base::log::info(base::log::target::kCommands, "popover: creating new window");
  auto window = shell.create_window(popover_window_config());
  if (!window) return std::unexpected(window.error());
  if (auto monitor = primary_monitor_of(*window)) {
    const double logical_w = logical_width(*monitor), logical_h = logical_height(*monitor);
    const auto offset = popover_offset(*monitor);
    const auto at = popover_position(*monitor);
    // x and y on the primary screen; screen_x and screen_y, where the window
    // goes, count from the corner of the whole screen.
    base::log::info(
        base::log::target::kCommands, "popover: positioning",
        {base::log::num("x", offset.x), base::log::num("y", offset.y), base::log::num("logical_w", logical_w),
         base::log::num("logical_h", logical_h), base::log::num("screen_x", at.x), base::log::num("screen_y", at.y)});
    (void)window->set_position(at);
    (void)window->set_size(kPopoverSize);
  } else {
    base::log::warn(base::log::target::kCommands,
                    "popover: the primary-monitor lookup gave no monitor; the window stays where the shell put it");
  }
  if (auto shown = window->show(); !shown) return shown;
  base::log::info(base::log::target::kCommands, "popover: shown");
  return {};
}

Result<void> open_review_window(platform::Shell& shell, const std::string& text) {
  auto window = shell.get_window(kReviewLabel);
  if (!window) {
    auto made = create_placed_window(shell, review_window_config(), review_position);
    if (!made) return std::unexpected(made.error());
    window = *made;
  }
  std::string payload;
  base::json::write_string(payload, text);
  (void)shell.emit("review-text", std::move(payload));
  return window->show();
}

Result<platform::Window> create_placed_window(platform::Shell& shell, const WindowConfig& config,
                                              LogicalPosition (*place)(const Monitor&)) {
  auto window = shell.create_window(config);
  if (!window) return window;
  if (auto monitor = primary_monitor_of(*window)) {
    (void)window->set_position(place(*monitor));
    (void)window->set_size(config.inner_size);
  }
  return window;
}

Result<void> hide_window_if_open(platform::Shell& shell, std::string_view label) {
  if (auto window = shell.get_window(label)) return window->hide();
  return {};
}

void show_waveform_popover_command(const platform::CommandCall& call) {
  if (auto shown = show_popover_window(call.shell()); !shown) return call.reject(shown.error().message());
  call.resolve_null();
}

void hide_waveform_popover_command(const platform::CommandCall& call) {
  if (auto hidden = hide_window_if_open(call.shell(), kPopoverLabel); !hidden)
    return call.reject(hidden.error().message());
  call.resolve_null();
}

}  // namespace murmo::commands
