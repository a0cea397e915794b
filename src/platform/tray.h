// The notification area as the program sees it: tray icons built from an id, an
// image, a menu and two handlers, found again by id. Every operation may be
// called from any thread; the host carries it out on the main thread and waits.
// Handlers are called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace murmo::platform {

// Straight (not premultiplied) RGBA rows, top to bottom.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayImage&) const = default;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};
struct TrayMenuSeparator {};
using TrayMenuEntry = std::variant<TrayMenuItem, TrayMenuSeparator>;

struct TrayMenu {
  std::vector<TrayMenuEntry> entries;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;  // the tray's
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;  // Click only
  std::int32_t x = 0, y = 0;                             // screen position, when known
};

struct MenuEvent {
  std::string id;  // the chosen item's
};

using TrayMenuHandler = std::function<void(const MenuEvent&)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

struct TrayIconSpec {
  std::string id;
  TrayImage image;
  bool icon_is_template = false;  // monochrome menu bars only; no effect here
  TrayMenu menu;
  bool show_menu_on_left_click = true;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void> set_image(TrayImage image) = 0;
  // None clears the tooltip.
  virtual Result<void> set_tooltip(std::optional<std::string> tooltip) = 0;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // Builds and keeps the tray under its id; fails when that id is taken or the
  // menu is malformed (an item without id, two items with one id). A failure
  // leaves nothing behind.
  virtual Result<std::shared_ptr<TrayIcon>> build(TrayIconSpec spec, TrayMenuHandler on_menu,
                                                  TrayIconHandler on_icon) = 0;
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;
  // Takes the tray out of the notification area; false when there was none.
  virtual bool remove_tray(std::string_view id) = 0;
  // Whether the desktop has a notification area that shows icons now.
  virtual bool has_notification_area() = 0;
};

// The checks every host applies to a spec before building it.
Result<void> validate_tray_spec(const TrayIconSpec& spec);
// The part of those checks that a new image of a built tray passes too.
Result<void> validate_tray_image(const TrayImage& image);
// What building a second tray under a taken id fails with.
Error tray_id_taken(std::string_view id);

}  // namespace murmo::platform
