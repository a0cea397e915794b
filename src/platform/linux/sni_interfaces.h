// The D-Bus interfaces a tray item serves, org.kde.StatusNotifierItem and
// com.canonical.dbusmenu: their names, object paths and introspection data
// (from the .xml files beside this one; parsed once, kept for the process).
// Any thread.
#pragma once

#include <gio/gio.h>

#include <string_view>

namespace murmo::platform::sni {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

GDBusInterfaceInfo* item_interface();
GDBusInterfaceInfo* menu_interface();

// The introspection files as the build compiled them in.
std::string_view item_introspection();
std::string_view menu_introspection();

}  // namespace murmo::platform::sni
