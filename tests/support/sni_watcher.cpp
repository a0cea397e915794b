/*
 * Stands in for the panel-side StatusNotifierWatcher on the session bus so tray items have
 * somewhere to register. The constructor starts a thread that opens its own connection in a new
 * main context, exports the watcher object, requests the well-known name, sets ready_ and runs the
 * loop. The constructor blocks until ready_, so owned() is settled once it returns. Registrations
 * reach call on that thread, which appends them to items_ under mutex_ and wakes wait_for_item.
 * The destructor quits the loop and joins the thread, which then tears down the connection.
 */
#include "support/sni_watcher.h"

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
  // run() sets loop_ before ready_, so after the wait below the destructor can rely on loop_.
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ready_; });
}

WatcherStandIn::~WatcherStandIn() {
  // GLib allows quitting from another thread; run() then returns from g_main_loop_run and cleans
  // up.
  g_main_loop_quit(loop_);
  thread_.join();
}

std::optional<std::string> WatcherStandIn::wait_for_item(std::chrono::seconds guard) {
  std::unique_lock lock(mutex_);
  // Returns the first registration even when more arrive; nullopt when none arrives within guard.
  if (!cv_.wait_for(lock, guard, [&] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

void WatcherStandIn::run() {
  GMainContext* ctx = g_main_context_new();
  // As thread default, this context receives the connection's callbacks, so they run on this
  // thread's loop and not the global one.
  g_main_context_push_thread_default(ctx);
  loop_ = g_main_loop_new(ctx, FALSE);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A fresh connection rather than the shared one, so its dispatching belongs to this context.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static because the vtable must outlive the registration.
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
    // A reply of 1 means primary owner in the D-Bus RequestName protocol; any other reply, or a
    // failed call, leaves owned_ false.
    owned_ = result == 1;
    g_variant_unref(reply);
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  cv_.notify_all();
  g_main_loop_run(loop_);
  // Runs once the loop quits, undoing the setup in reverse order.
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
  // Every method gets an empty reply, so RegisterStatusNotifierHost succeeds without being
  // recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* WatcherStandIn::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
  // Version 0 and a host always present; any other property, RegisteredStatusNotifierItems
  // included, reads as an empty list even after registrations.
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace murmo::testing
