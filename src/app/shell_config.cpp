/*
 * Copies the compiled-in context into the shell's configuration. Window settings are copied field
 * by field, while the asset store and the permission set are wrapped in functions that hold them
 * through shared pointers.
 */
#include "app/shell_config.h"

namespace murmo::app {

platform::WindowConfig window_config(const WindowSettings& w) {
  platform::WindowConfig c;
  c.label = w.label;
  c.url = w.url;
  // An empty title leaves the WindowConfig's default title in place.
  if (!w.title.empty()) c.title = w.title;
  c.inner_size = {w.width, w.height};
  // Limits and position are set only when both of their coordinates are present; a lone width or x
  // is ignored.
  if (w.min_width && w.min_height) c.min_inner_size = platform::LogicalSize{*w.min_width, *w.min_height};
  if (w.max_width && w.max_height) c.max_inner_size = platform::LogicalSize{*w.max_width, *w.max_height};
  if (w.x && w.y) c.position = platform::LogicalPosition{*w.x, *w.y};
  c.center = w.center;
  c.resizable = w.resizable;
  c.maximizable = w.maximizable;
  c.minimizable = w.minimizable;
  c.closable = w.closable;
  c.decorations = w.decorations;
  c.shadow = w.shadow;
  c.transparent = w.transparent;
  c.fullscreen = w.fullscreen;
  c.maximized = w.maximized;
  c.always_on_top = w.always_on_top;
  c.always_on_bottom = w.always_on_bottom;
  c.skip_taskbar = w.skip_taskbar;
  c.visible = w.visible;
  c.focus = w.focus;
  c.focusable = w.focusable;
  c.zoom_hotkeys = w.zoom_hotkeys;
  c.drag_drop = w.drag_drop;
  c.background = platform::Rgba{w.background_color.r, w.background_color.g, w.background_color.b, w.background_color.a};
  return c;
}

platform::ShellConfig shell_config(const AppContext& context) {
  platform::ShellConfig config;
  config.identifier = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  for (const auto& w : context.windows) config.windows.push_back(window_config(w));
  config.deep_link_schemes = context.deep_link.desktop_schemes;
  // Each function owns a reference to its object, so lookups keep working after the context itself
  // is gone.
  config.asset = [assets = context.assets](std::string_view key) { return assets->get(key); };
  config.allowed = [permissions = context.permissions](std::string_view command, std::string_view window, bool local) {
    return permissions->allowed(command, window, local);
  };
  config.opener_scope = context.permissions->opener_scope();
  config.default_icon_rgba = context.default_window_icon.rgba;
  // Icon sizes are narrowed to int for the shell; a 16 × 16 icon stays 16 × 16.
  config.default_icon_width = static_cast<int>(context.default_window_icon.width);
  config.default_icon_height = static_cast<int>(context.default_window_icon.height);
  return config;
}

}  // namespace murmo::app
