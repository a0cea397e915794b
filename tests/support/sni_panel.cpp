#include "support/sni_panel.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace murmo::testing {
namespace {

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

}  // namespace

WatcherStandIn::WatcherStandIn() {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ready_; });
}

WatcherStandIn::~WatcherStandIn() {
  g_main_loop_quit(loop_);
  thread_.join();
}

std::optional<std::string> WatcherStandIn::wait_for_item(std::chrono::seconds guard) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, guard, [&] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

void WatcherStandIn::run() {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  loop_ = g_main_loop_new(ctx, FALSE);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&WatcherStandIn::call, &WatcherStandIn::property, nullptr, {}};
  guint reg = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    owned_ = result == 1;
    g_variant_unref(reply);
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  cv_.notify_all();
  g_main_loop_run(loop_);
  g_dbus_connection_unregister_object(conn, reg);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

void WatcherStandIn::call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<WatcherStandIn*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::lock_guard lock(self->mutex_);
    // A path means "this object on the sender's connection".
    self->items_.push_back(service[0] == '/' ? std::string(sender) : std::string(service));
    self->cv_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* WatcherStandIn::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_strv(nullptr, 0);
}

SniPanel::SniPanel() {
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
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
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
    if (report) ADD_FAILURE() << "ToolTip: " << error->message;
    g_error_free(error);
    return "<none>";
  }
  GVariant* tip = nullptr;
  g_variant_get(reply, "(v)", &tip);
  g_variant_unref(reply);
  const gchar* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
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
  GVariant* reply = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) return out;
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
  ADD_FAILURE() << "no menu item " << label;
  return -1;
}

}  // namespace murmo::testing
