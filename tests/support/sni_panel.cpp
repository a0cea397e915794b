/*
 * Acts as a tray panel would, over synchronous D-Bus calls on the session bus: finds the
 * StatusNotifierItem a process registered by its bus-name prefix, reads its ToolTip and IconPixmap
 * properties, fetches the dbusmenu layout and sends click events and item methods. The connection
 * is taken in the constructor and released in the destructor, and the methods share it. call
 * reports a failed call as a non-fatal gtest failure, while item_of, icon_rgba and the silent
 * read_tooltip just give empty results so that tests can poll them.
 */
#include "support/sni_panel.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace murmo::testing {
SniPanel::SniPanel() {
  // Null when no session bus can be reached; the error is discarded.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

SniPanel::~SniPanel() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

GVariant* SniPanel::call(const std::string& name, const char* path, const char* iface, const char* method,
                         GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path, iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // ADD_FAILURE is non-fatal: the test goes on and the caller gets null.
  if (reply == nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

GVariant* SniPanel::property(const std::string& name, const char* path, const char* iface, const char* prop) {
  GVariant* reply =
      call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, prop), "(v)");
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Unwraps the (v) reply; the caller owns the returned value and must unref it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> SniPanel::item_of(pid_t pid) {
  if (bus_ == nullptr) return std::nullopt;
  // The trailing dash anchors the pid: for pid 43 the prefix is "org.kde.StatusNotifierItem-43-",
  // which a name for pid 4321 does not match.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-";
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* n = nullptr;
  // When several names match, the last one listed wins.
  while (g_variant_iter_next(names, "&s", &n))
    if (std::string_view(n).starts_with(prefix)) found = n;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

std::vector<std::uint8_t> SniPanel::icon_rgba(const std::string& name) {
  std::vector<std::uint8_t> out;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return out;
  GVariant* pixmaps = nullptr;
  g_variant_get(reply, "(v)", &pixmaps);
  g_variant_unref(reply);
  // Only a single pixmap is taken; zero or several sizes give an empty result.
  if (g_variant_n_children(pixmaps) == 1) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    // Each 4-byte pixel A,R,G,B at i..i+3 becomes R,G,B,A; a trailing partial pixel is dropped.
    for (gsize i = 0; i + 3 < n; i += 4) out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3], argb[i]});
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  return out;
}

std::string SniPanel::tooltip_title(const std::string& name) {
  return read_tooltip(name, true);
}

std::string SniPanel::read_tooltip(const std::string& name, bool report) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    // Polling callers pass report false so the misses before the tooltip is set are not test
    // failures.
    if (report) ADD_FAILURE() << "ToolTip: " << error->message;
    g_error_free(error);
    return "<none>";
  }
  GVariant* tip = nullptr;
  g_variant_get(reply, "(v)", &tip);
  g_variant_unref(reply);
  const gchar* title = nullptr;
  // Child 2 of the tooltip tuple is read as the title string.
  g_variant_get_child(tip, 2, "&s", &title);
  // Copied before the unref below, since title points into tip.
  std::string out = title;
  g_variant_unref(tip);
  return out;
}

std::string SniPanel::wait_for_tooltip(const std::string& name, const std::string& title, std::chrono::seconds guard) {
  std::string seen;
  // Property reads until the item shows it: the item announces changes only as signals.
  (void)eventually(
      [&] {
        seen = read_tooltip(name, false);
        return seen == title;
      },
      guard);
  return seen;
}

std::vector<std::pair<std::string, gint32>> SniPanel::menu(const std::string& name) {
  std::vector<std::pair<std::string, gint32>> out;
  // Layout from root id 0, depth -1 for all levels, no property filter; only the root's direct
  // children are listed below.
  GVariant* reply = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) return out;
  // The reply is (u(ia{sv}av)): child 1 is the root item, its child 2 the array of children, each
  // boxed in a variant.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    std::string text;
    // Separators become "-"; an item with neither a separator type nor a label gets empty text.
    if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0)
      text = "-";
    else if (g_variant_lookup(props, "label", "&s", &label))
      text = label;
    out.emplace_back(text, id);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

void SniPanel::click_item(const std::string& name, gint32 id) {
  GVariant* reply = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

void SniPanel::item_method(const std::string& name, const char* method) {
  GVariant* reply =
      call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 100, 5), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

gint32 id_of(const std::vector<std::pair<std::string, gint32>>& items, const std::string& label) {
  for (const auto& [text, id] : items) {
    if (text == label) return id;
  }
  // The first matching label wins; no match fails the test without stopping it.
  ADD_FAILURE() << "no menu item " << label;
  return -1;
}

}  // namespace murmo::testing
