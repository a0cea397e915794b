// What a panel does with a tray item on the session bus, for desktop tests of
// the tray: the D-Bus calls that find a process's item, read its properties,
// tooltip, icon and menu, and click its items. Test threads.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmo::testing {

// D-Bus calls to a StatusNotifierItem and its com.canonical.dbusmenu menu.
class SniPanel {
 public:
  SniPanel();  // on the session bus; bus() is null when there is none
  ~SniPanel();
  SniPanel(const SniPanel&) = delete;
  SniPanel& operator=(const SniPanel&) = delete;

  GDBusConnection* bus() const { return bus_; }
  // A failed call is reported as a test failure and gives null.
  GVariant* call(const std::string& name, const char* path, const char* iface, const char* method, GVariant* args,
                 const char* reply_type);
  GVariant* property(const std::string& name, const char* path, const char* iface, const char* prop);
  // The bus name of the item that process `pid` owns, once it owns one.
  std::optional<std::string> item_of(pid_t pid);
  // The ToolTip's title; "<none>" when it cannot be read.
  std::string tooltip_title(const std::string& name);
  // Waits until the tooltip title is `title`; the last title seen otherwise.
  std::string wait_for_tooltip(const std::string& name, const std::string& title,
                               std::chrono::seconds guard = std::chrono::seconds(60));
  // The icon as straight RGBA rows (the item sends network-order ARGB); empty
  // when it cannot be read.
  std::vector<std::uint8_t> icon_rgba(const std::string& name);
  // Menu item labels with their ids, in menu order; separators as "-".
  std::vector<std::pair<std::string, gint32>> menu(const std::string& name);
  void click_item(const std::string& name, gint32 id);
  // Activate, ContextMenu, SecondaryActivate at a made-up position.
  void item_method(const std::string& name, const char* method);

 private:
  std::string read_tooltip(const std::string& name, bool report);
  GDBusConnection* bus_ = nullptr;
};

// The id of the item labelled `label`; a test failure and -1 when there is none.
gint32 id_of(const std::vector<std::pair<std::string, gint32>>& items, const std::string& label);

}  // namespace murmo::testing
