// A tray menu served as com.canonical.dbusmenu: its layout and item properties,
// and the clicks a panel reports. Item n (from 1) is entry n - 1; 0 is the root.
// Main thread (the tray item calls it from its D-Bus handlers).
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/tray.h"

namespace murmo::platform::sni {

class DbusMenu {
 public:
  explicit DbusMenu(const TrayMenu& menu) : menu_(menu) {}

  // Answers one method call of the menu interface. The ids of the enabled
  // items a click chose go to `chosen`; the caller hands them on after the reply.
  void method_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                   std::vector<std::string>& chosen) const;
  // A property of the menu interface, or null (with `error` set) for an unknown one.
  static GVariant* property(const gchar* name, GError** error);

 private:
  const TrayMenuEntry* entry(gint32 id) const;
  GVariant* properties(gint32 id, GVariant* names) const;
  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const;
  // Whether `id` names something; a click on an enabled item adds its id to `chosen`.
  bool event(gint32 id, const gchar* event_id, std::vector<std::string>& chosen) const;

  const TrayMenu& menu_;
  guint32 revision_ = 1;
};

}  // namespace murmo::platform::sni
