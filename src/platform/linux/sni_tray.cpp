/*
 * Serves each tray icon as a StatusNotifierItem plus a dbusmenu object, each tray on a session-bus
 * connection of its own. SniTrayHost builds, finds and removes trays on the GTK main thread,
 * handing calls over through on_main. A tray's start() opens the connection, claims a per-tray bus
 * name, registers both objects with one vtable, and watches for the StatusNotifierWatcher so it
 * can register the item there. Incoming calls are answered first and flushed, and only then reach
 * the app's handlers. Property reads are answered from the current spec. shutdown() undoes
 * start(), and destruction or removal calls it.
 */
#include "platform/linux/sni_tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/log_targets.h"
#include "platform/linux/dbus_menu.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_main_thread.h"
#include "platform/linux/sni_interfaces.h"

namespace murmo::platform {
namespace {

using sni::item_interface;
using sni::kItemInterface;
using sni::kItemPath;
using sni::kMenuInterface;
using sni::kMenuPath;
using sni::kWatcherName;
using sni::menu_interface;

template <class F>
auto on_main(F fn) -> std::invoke_result_t<F> {
  // Waits for the main thread to finish, so callers may capture their locals by reference.
  return gtk::main_thread_executor().run_and_wait(std::move(fn));
}

// Builds the a(iiay) pixmap list: one entry for a non-empty image, and an empty list for a
// zero-sized one, which is what the unused overlay, attention and tooltip icons get.
GVariant* pixmaps(const TrayImage& image) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0) {
    // ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(image.rgba.size());
    // Reorders RGBA to ARGB, one pixel per step: bytes {10, 20, 30, 255} become {255, 10, 20, 30}.
    // A trailing group of fewer than 4 bytes is not converted and stays zero.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    // g_variant_new_fixed_array copies the bytes, so `argb` may be freed when this function
    // returns.
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

// One tray icon. The D-Bus callbacks receive `this` as user data, so the object must stay alive
// until shutdown() has unregistered the objects and dropped the name watch.
class SniTray : public TrayIcon {
 public:
  SniTray(TrayIconSpec spec, TrayMenuHandler on_menu, TrayIconHandler on_icon)
      : spec_(std::move(spec)), menu_(spec_.menu), on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}
  ~SniTray() override { shutdown(); }

  const std::string& id() const override { return spec_.id; }

  Result<void> set_image(TrayImage image) override {
    // Validation runs on the calling thread; only the state change and the signal go to the main
    // thread.
    if (auto valid = validate_tray_image(image); !valid) return valid;
    return on_main([&]() -> Result<void> {
      spec_.image = std::move(image);
      // NewIcon makes the host fetch IconPixmap again. Before start, or after a failed start or
      // shutdown, emit() does nothing and only the stored image changes.
      emit("NewIcon");
      return {};
    });
  }

  Result<void> set_tooltip(std::optional<std::string> tooltip) override {
    return on_main([&]() -> Result<void> {
      spec_.tooltip = std::move(tooltip);
      // The host rereads ToolTip on NewToolTip; an empty optional is served as an empty title.
      emit("NewToolTip");
      return {};
    });
  }

  // Main thread. Without a session bus the tray stays an inert object.
  Result<void> start(int serial) {
    // If the address lookup fails, `error` is set and conn_ stays null, which leads to the inert
    // path below.
    MURMO_DCHECK_MAIN_THREAD();
    GError* error = nullptr;
    if (GCharPtr address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)}) {
      // A private connection rather than the shared session bus, so closing it in shutdown() drops
      // only this tray's name and objects.
      conn_.reset(g_dbus_connection_new_for_address_sync(
          address.get(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
    }
    if (conn_ == nullptr) {
      base::log::warn(base::log::target::kTray, "tray: no session bus, the icon is not shown",
                      {base::log::display("err", take_error(error))});
      // Reported as success: the tray exists but serves nothing, and emit() and flush() skip the
      // null connection.
      return {};
    }
    // The pid and serial make the name unique per tray and per process: pid 4242 with serial 3
    // gives "org.kde.StatusNotifierItem-4242-3".
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), serial);
    GVariantPtr reply(g_dbus_connection_call_sync(conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    // This return, and the two below, leave conn_ set. The host drops the tray, and its
    // destructor's shutdown() unregisters whatever was registered and closes the connection.
    if (reply == nullptr) return fail("own tray bus name", Error(take_error(error)));

    // Both objects share one vtable; method_call and get_property tell them apart by interface
    // name.
    static const GDBusInterfaceVTable vtable = {&SniTray::method_call, &SniTray::get_property, nullptr, {}};
    item_reg_ =
        g_dbus_connection_register_object(conn_.get(), kItemPath, item_interface(), &vtable, this, nullptr, &error);
    if (item_reg_ == 0) return fail("register tray item", Error(take_error(error)));
    menu_reg_ =
        g_dbus_connection_register_object(conn_.get(), kMenuPath, menu_interface(), &vtable, this, nullptr, &error);
    if (menu_reg_ == 0) return fail("register tray menu", Error(take_error(error)));

    // GLib calls watcher_appeared each time the watcher gains an owner, so the item is registered
    // again after the watcher restarts. watcher_vanished is called when there is no owner.
    watch_ = g_bus_watch_name_on_connection(conn_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniTray::watcher_appeared, &SniTray::watcher_vanished, this, nullptr);
    return {};
  }

  // Main thread; idempotent.
  void shutdown() {
    // A null connection means the tray never started or has already been shut down. That makes a
    // repeat call from the destructor, after remove_tray(), harmless.
    if (conn_ == nullptr) return;
    MURMO_DCHECK_MAIN_THREAD();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (item_reg_ != 0) g_dbus_connection_unregister_object(conn_.get(), item_reg_);
    if (menu_reg_ != 0) g_dbus_connection_unregister_object(conn_.get(), menu_reg_);
    // Zeroed so a later shutdown() cannot unregister or unwatch the same ids again.
    watch_ = item_reg_ = menu_reg_ = 0;
    g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
    conn_.reset();
  }

 private:
  void emit(const char* signal) {
    if (conn_ == nullptr) return;
    // Null destination: the signal is broadcast, with no arguments.
    g_dbus_connection_emit_signal(conn_.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  static void watcher_appeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The reply callback gets no user data, so it never touches the tray, which may already be
    // destroyed when the reply arrives.
    g_dbus_connection_call(conn, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &SniTray::registered, nullptr);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    // Success needs no action; only a refusal is logged.
    if (reply != nullptr) return;
    base::log::warn(base::log::target::kTray, "tray: the StatusNotifierWatcher refused the icon",
                    {base::log::display("err", take_error(error))});
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Logs only the first vanishing per tray, however often the watcher comes and goes.
    if (self->warned_) return;
    self->warned_ = true;
    base::log::warn(base::log::target::kTray,
                    "tray: no StatusNotifierWatcher on the session bus, the icon is not shown");
  }

  // After the reply: it must be on the wire before a handler can end the process.
  void deliver(const std::vector<std::string>& chosen) {
    // With nothing chosen, the flush is skipped too.
    if (chosen.empty()) return;
    flush();
    for (const std::string& id : chosen) {
      if (on_menu_) on_menu_(MenuEvent{id});
    }
  }

  void flush() {
    // Blocks until queued outgoing messages, including the reply already given, have been written.
    if (conn_ != nullptr) g_dbus_connection_flush_sync(conn_.get(), nullptr, nullptr);
  }

  void click(MouseButton button, gint32 x, gint32 y) {
    flush();
    // Every item activation is reported as a button-up Click with the coordinates from the call.
    if (on_icon_) on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, spec_.id, button, MouseButtonState::Up, x, y});
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Reply first: a handler may end the process ("quit").
    if (g_strcmp0(interface, kItemInterface) == 0) {
      gint32 x = 0, y = 0;
      // Scroll carries (is) rather than (ii), so it is not parsed and x and y stay 0. Activate,
      // SecondaryActivate and ContextMenu carry (ii) coordinates.
      if (g_strcmp0(method, "Scroll") != 0) g_variant_get(params, "(ii)", &x, &y);
      // Empty reply. Unknown item methods also get it, and nothing further happens.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Primary activation maps to Left, secondary to Middle, and a context-menu request to Right.
      if (g_strcmp0(method, "Activate") == 0)
        self->click(MouseButton::Left, x, y);
      else if (g_strcmp0(method, "SecondaryActivate") == 0)
        self->click(MouseButton::Middle, x, y);
      else if (g_strcmp0(method, "ContextMenu") == 0)
        self->click(MouseButton::Right, x, y);
      return;
    }
    std::vector<std::string> chosen;
    // The menu object gets the invocation to answer and fills `chosen` with the ids of activated
    // items; deliver() then flushes and runs the handler once per id, in order.
    self->menu_.method_call(method, params, invocation, chosen);
    self->deliver(chosen);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                                GError** error, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const TrayIconSpec& s = self->spec_;
    std::string_view n = name;
    // Menu properties are answered by DbusMenu's static property(), without this tray's state.
    if (g_strcmp0(interface, kMenuInterface) == 0) return sni::DbusMenu::property(name, error);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(s.id.c_str());
    // An unset title is served as an empty string.
    if (n == "Title") return g_variant_new_string(s.title.value_or("").c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Left clicks come to us as Activate: they bring the main window forward.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "IconPixmap") return pixmaps(s.image);
    // Serves an empty pixmap list, since these icons are never set.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(TrayImage{});
    // Every icon is sent as pixmaps, so the name-based icon properties are empty.
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (n == "ToolTip") {
      // The ToolTip struct is (icon name, icon pixmaps, title, description); the tooltip text goes
      // in the title and the rest stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(TrayImage{}), s.tooltip.value_or("").c_str(), "");
    }
    // Any other name is answered with the D-Bus UnknownProperty error.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Declared before menu_, so it is built first and menu_ reads the spec already moved in.
  TrayIconSpec spec_;
  const sni::DbusMenu menu_;  // over spec_.menu, which never changes
  TrayMenuHandler on_menu_;
  TrayIconHandler on_icon_;
  // Null before start, after a failed session-bus lookup, and after shutdown().
  GObjectPtr<GDBusConnection> conn_;
  std::string bus_name_;
  // GDBus registration and watch ids; 0 means none is held.
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  bool warned_ = false;
};

// Owns the trays by id. Every access to the map goes through on_main, so the map is only touched
// on the main thread.
class SniTrayHost : public TrayHost {
 public:
  ~SniTrayHost() override {
    // Trays still held elsewhere through shared_ptr survive this, but they are already shut down
    // and inert.
    on_main([this] {
      MURMO_DCHECK_MAIN_THREAD();
      for (auto& [_, tray] : trays_) tray->shutdown();
      trays_.clear();
    });
  }

  Result<std::shared_ptr<TrayIcon>> build(TrayIconSpec spec, TrayMenuHandler on_menu,
                                          TrayIconHandler on_icon) override {
    if (auto valid = validate_tray_spec(spec); !valid) return std::unexpected(valid.error());
    return on_main([&]() -> Result<std::shared_ptr<TrayIcon>> {
      MURMO_DCHECK_MAIN_THREAD();
      // A duplicate id is rejected before any connection is made.
      if (trays_.count(spec.id)) return std::unexpected(tray_id_taken(spec.id));
      // Copied because `spec` is moved into the tray on the next line.
      std::string id = spec.id;
      auto tray = std::make_shared<SniTray>(std::move(spec), std::move(on_menu), std::move(on_icon));
      // A tray that does not start is shut down by its destructor here.
      if (auto started = tray->start(++serial_); !started) return std::unexpected(started.error());
      trays_.emplace(id, tray);
      // The caller gets the TrayIcon view; the map keeps its own reference.
      return std::shared_ptr<TrayIcon>(tray);
    });
  }

  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override {
    return on_main([&]() -> std::shared_ptr<TrayIcon> {
      MURMO_DCHECK_MAIN_THREAD();
      auto it = trays_.find(id);
      return it == trays_.end() ? nullptr : it->second;
    });
  }

  // A StatusNotifierWatcher on the session bus is what shows items.
  bool has_notification_area() override {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus == nullptr) {
      g_clear_error(&error);
      return false;
    }
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (reply == nullptr) {
      g_clear_error(&error);
      return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    // True only when some client currently owns the watcher name.
    return owned != FALSE;
  }

  bool remove_tray(std::string_view id) override {
    return on_main([&] {
      MURMO_DCHECK_MAIN_THREAD();
      auto it = trays_.find(id);
      if (it == trays_.end()) return false;
      // Shut down before erasing, so a caller still holding the tray keeps an inert object instead
      // of a live one.
      it->second->shutdown();
      trays_.erase(it);
      return true;
    });
  }

 private:
  // The transparent comparator lets find() take a string_view without building a string.
  std::map<std::string, std::shared_ptr<SniTray>, std::less<>> trays_;  // main thread only
  int serial_ = 0;
};

}  // namespace

std::shared_ptr<TrayHost> make_sni_tray_host() {
  return std::make_shared<SniTrayHost>();
}

}  // namespace murmo::platform
