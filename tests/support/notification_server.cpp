/*
 * Serves the desktop notification interface on the session bus, from its own thread and GLib main
 * context, and records each Notify call. The constructor connects to the bus and starts serve().
 * serve() registers the object, asks for the well-known name without queueing and runs the loop
 * until the destructor quits it. The name callbacks report through name_settled, which owned()
 * waits on, and Notify calls reach received(), which wait_for() waits on; both use one mutex and
 * condition variable. Without a session bus, no thread starts and owned() returns false at once.
 */
#include "support/notification_server.h"

#include <gio/gio.h>

namespace murmo::testing {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

// Notify borrows its strings (&s) and skips the actions and hints, then records the call.
// GetCapabilities reports only "body". Any other method, such as CloseNotification, gets an empty
// reply.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<NotificationServer*>(data);
  const std::string_view name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    // Passing nullptr for the @as and @a{sv} values skips them.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, &timeout);
    server->received({app, replaces, icon, summary, body, timeout});
    // The counter is static, shared by every server in the process and never reset, so ids keep
    // rising from test to test.
    static guint32 next_id = 1;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "murmo", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Only method calls are handled; there are no property getters or setters.
const GDBusInterfaceVTable kVtable = {&on_call, nullptr, nullptr, {}};

}  // namespace

NotificationServer::NotificationServer() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) {
    owned_ = false;
    return;
  }
  // The thread starts only with a bus; otherwise owned_ has already been settled as false.
  thread_ = std::thread([this] { serve(); });
}

void NotificationServer::serve() {
  // With this context as the thread default, the object's method calls and the name callbacks are
  // dispatched on this thread's loop.
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  object_id_ = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &kVtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  // With DO_NOT_QUEUE, a name already owned elsewhere triggers the lost callback at once, so
  // owned() returns false instead of waiting for the name.
  owner_id_ = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->name_settled(true); },
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<NotificationServer*>(self)->name_settled(false);
      },
      this, nullptr);
  g_main_loop_run(loop_);
  // After the loop ends, the name is released and the object unregistered, then the connection is
  // flushed so the bus has processed both before the thread exits.
  g_bus_unown_name(owner_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_main_context_pop_thread_default(context_);
}

NotificationServer::~NotificationServer() {
  if (thread_.joinable()) {
    // The quit runs on the server's own context, which stops g_main_loop_run, and only then is the
    // thread joined.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  if (bus_ != nullptr) g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool NotificationServer::owned() const {
  std::unique_lock lock(mutex_);
  // Blocks, with no time limit, until one of the name callbacks has fired.
  changed_.wait(lock, [&] { return owned_.has_value(); });
  return *owned_;
}

std::optional<NotificationServer::Notice> NotificationServer::wait_for(std::size_t index, std::chrono::seconds guard) {
  std::unique_lock lock(mutex_);
  // `index` counts from zero, so wait_for(0) returns the first notice; nullopt if it has not
  // arrived within `guard`.
  if (!changed_.wait_for(lock, guard, [&] { return notices_.size() > index; })) return std::nullopt;
  return notices_[index];
}

void NotificationServer::received(Notice notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
  changed_.notify_all();
}

void NotificationServer::name_settled(bool ours) {
  std::lock_guard lock(mutex_);
  // The first word counts: a name lost later is lost to the test's end.
  if (!owned_) owned_ = ours;
  changed_.notify_all();
}

}  // namespace murmo::testing
