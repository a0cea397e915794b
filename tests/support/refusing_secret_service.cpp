/*
 * Serves a Secret Service on a given bus that refuses every call: the constructor connects, a
 * server thread registers the object, asks for the name and runs its own main loop, and the
 * destructor quits that loop, waits for the thread and closes the connection. owned() blocks until
 * a name callback settles ownership once.
 */
#include "support/refusing_secret_service.h"

#include <gio/gio.h>

namespace murmo::testing {

namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";
// The service object's methods; what libsecret calls first for every operation.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="Lock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="GetSecrets">
      <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SetAlias"><arg type="s" direction="in"/><arg type="o" direction="in"/></method>
  </interface>
</node>)XML";

// Method, arguments and caller are ignored; each call gets the configured error name and message.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<RefusingSecretService*>(data);
  g_dbus_method_invocation_return_dbus_error(invocation, service->error_name().c_str(), service->message().c_str());
}

// Only method calls are handled; the interface has no properties to get or set.
const GDBusInterfaceVTable kVtable = {&on_call, nullptr, nullptr, {}};

}  // namespace

RefusingSecretService::RefusingSecretService(const std::string& bus_address, std::string error_name,
                                             std::string message)
    : error_name_(std::move(error_name)), message_(std::move(message)) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The message-bus flag has the connection register with the daemon before returning, so it can
  // own names.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr) {
    // Without a connection, ownership is settled as refused here and no thread starts, so owned()
    // does not block.
    owned_ = false;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

void RefusingSecretService::serve() {
  // Pushing the context makes the name callbacks and the method calls registered below dispatch on
  // this thread's loop.
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  const unsigned object_id =
      g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &kVtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  // DO_NOT_QUEUE: when another connection holds the name, the lost callback fires rather than
  // waiting in line, so owned() reports false.
  const unsigned owner_id = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<RefusingSecretService*>(self)->name_settled(true);
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<RefusingSecretService*>(self)->name_settled(false);
      },
      this, nullptr);
  g_main_loop_run(loop_);
  g_bus_unown_name(owner_id);
  g_dbus_connection_unregister_object(bus_, object_id);
  // Flushing sends any replies still queued before the destructor closes the connection.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_main_context_pop_thread_default(context_);
}

RefusingSecretService::~RefusingSecretService() {
  if (thread_.joinable()) {
    // The loop runs on the server thread, so its quit is queued onto that context rather than
    // called from here.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool RefusingSecretService::owned() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return owned_.has_value(); });
  return *owned_;
}

void RefusingSecretService::name_settled(bool ours) {
  std::lock_guard lock(mutex_);
  // Only the first answer counts, so a later callback does not change what owned() reports.
  if (!owned_) owned_ = ours;
  changed_.notify_all();
}

}  // namespace murmo::testing
