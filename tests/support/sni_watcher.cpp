#include "support/sni_watcher.h"

#include <gio/gio.h>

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

std::vector<std::pair<std::string, int>> tray_menu(GDBusConnection* bus, const std::string& item) {
  std::vector<std::pair<std::string, int>> out;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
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
    if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) text = "-";
    else if (g_variant_lookup(props, "label", "&s", &label)) text = label;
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

void click_tray_item(GDBusConnection* bus, const std::string& item, int id) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

SniWatcher::SniWatcher() {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ready_; });
}

SniWatcher::~SniWatcher() {
  g_main_loop_quit(loop_);
  thread_.join();
}

std::string SniWatcher::wait_for_item(std::chrono::seconds guard) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, guard, [&] { return !items_.empty(); })) return "";
  return items_.front();
}

std::vector<std::string> SniWatcher::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

bool SniWatcher::wait_for_tooltip(const std::string& title, std::size_t after, std::chrono::seconds guard) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, guard, [&] {
    for (std::size_t i = after; i < tooltips_.size(); ++i) {
      if (tooltips_[i] == title) return true;
    }
    return false;
  });
}

bool SniWatcher::click_menu(const std::string& label) {
  std::string item;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    item = items_.front();
  }
  for (const auto& [text, id] : tray_menu(conn_, item)) {
    if (text == label) {
      click_tray_item(conn_, item, id);
      return true;
    }
  }
  return false;
}

void SniWatcher::run() {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  loop_ = g_main_loop_new(ctx, FALSE);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  conn_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&SniWatcher::call, &SniWatcher::property, nullptr, {}};
  guint reg = conn_ == nullptr ? 0
                               : g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher",
                                                                   info->interfaces[0], &vtable, this, nullptr, nullptr);
  GVariant* reply = conn_ == nullptr
                        ? nullptr
                        : g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr);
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
  if (conn_ != nullptr) {
    g_dbus_connection_unregister_object(conn_, reg);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

void SniWatcher::follow(const std::string& item) {
  g_dbus_connection_signal_subscribe(conn_, item.c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
                                     "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SniWatcher::on_signal,
                                     this, nullptr);
  read_tooltip();
}

void SniWatcher::read_tooltip() {
  std::string item;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return;
    item = items_.front();
  }
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  if (reply == nullptr) return;
  GVariant* tip = nullptr;
  g_variant_get(reply, "(v)", &tip);
  const gchar* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
  std::string text = title != nullptr ? title : "";
  g_variant_unref(tip);
  g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  if (!text.empty() && (tooltips_.empty() || tooltips_.back() != text)) tooltips_.push_back(text);
  cv_.notify_all();
}

void SniWatcher::call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<SniWatcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // A path means "this object on the sender's connection".
    std::string item = service[0] == '/' ? std::string(sender) : std::string(service);
    bool first = false;
    {
      std::lock_guard lock(self->mutex_);
      first = self->items_.empty();
      self->items_.push_back(item);
    }
    self->cv_.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (first) self->follow(item);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniWatcher::property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               void*) {
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_strv(nullptr, 0);
}

void SniWatcher::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                           void* data) {
  static_cast<SniWatcher*>(data)->read_tooltip();
}

}  // namespace murmo::testing
