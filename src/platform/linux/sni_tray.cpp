#include "platform/linux/sni_tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <png.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/serial_executor.h"
#include "base/thread_check.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"

namespace murmo::platform {
namespace {

constexpr std::string_view kTarget = "murmo_desktop_lib::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The default main context's thread: jobs run at once when the caller owns
// the context or nobody iterates it (the caller holds it meanwhile), otherwise
// as an idle callback of its loop.
const base::SerialExecutor& main_context() {
  static const base::SerialExecutor executor(
      [](std::function<void()> job) {
        GMainContext* ctx = g_main_context_default();
        if (g_main_context_acquire(ctx)) {
          struct Release {
            GMainContext* c;
            ~Release() { g_main_context_release(c); }
          } release{ctx};
          job();
          return true;
        }
        using Job = std::function<void()>;
        g_main_context_invoke_full(
            ctx, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              (*static_cast<Job*>(data))();
              return G_SOURCE_REMOVE;
            },
            new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
        return true;
      },
      [] { return g_main_context_is_owner(g_main_context_default()) != FALSE; });
  return executor;
}

template <class F>
auto on_main(F fn) -> std::invoke_result_t<F> {
  return main_context().run_and_wait(std::move(fn));
}

#define MURMO_DCHECK_MAIN_CONTEXT() MURMO_DCHECK_ON_THREAD(main_context().is_current())

GVariant* pixmaps(const TrayImage& image) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0) {
    // ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

class SniTray : public TrayIcon {
 public:
  SniTray(TrayIconSpec spec, TrayMenuHandler on_menu, TrayIconHandler on_icon)
      : spec_(std::move(spec)), on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}
  ~SniTray() override { shutdown(); }

  const std::string& id() const override { return spec_.id; }

  Result<void> set_image(TrayImage image) override {
    if (auto valid = validate_tray_image(image); !valid) return valid;
    return on_main([&]() -> Result<void> {
      spec_.image = std::move(image);
      emit("NewIcon");
      return {};
    });
  }

  Result<void> set_tooltip(std::optional<std::string> tooltip) override {
    return on_main([&]() -> Result<void> {
      spec_.tooltip = std::move(tooltip);
      emit("NewToolTip");
      return {};
    });
  }

  // Main thread. Without a session bus the tray stays an inert object.
  Result<void> start(int serial) {
    MURMO_DCHECK_MAIN_CONTEXT();
    GError* error = nullptr;
    if (GCharPtr address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)}) {
      conn_.reset(g_dbus_connection_new_for_address_sync(
          address.get(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
    }
    if (conn_ == nullptr) {
      log::warn(kTarget, "tray: no session bus, the icon is not shown", {log::display("err", take_error(error))});
      return {};
    }
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), serial);
    GVariantPtr reply(g_dbus_connection_call_sync(conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (reply == nullptr) return fail("own tray bus name", Error(take_error(error)));

    static const GDBusInterfaceVTable vtable = {&SniTray::method_call, &SniTray::get_property, nullptr, {}};
    item_reg_ = g_dbus_connection_register_object(conn_.get(), kItemPath,
                                                  g_dbus_node_info_lookup_interface(node_info(), kItemInterface),
                                                  &vtable, this, nullptr, &error);
    if (item_reg_ == 0) return fail("register tray item", Error(take_error(error)));
    menu_reg_ = g_dbus_connection_register_object(conn_.get(), kMenuPath,
                                                  g_dbus_node_info_lookup_interface(node_info(), kMenuInterface),
                                                  &vtable, this, nullptr, &error);
    if (menu_reg_ == 0) return fail("register tray menu", Error(take_error(error)));

    watch_ = g_bus_watch_name_on_connection(conn_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniTray::watcher_appeared, &SniTray::watcher_vanished, this, nullptr);
    return {};
  }

  // Main thread; idempotent.
  void shutdown() {
    if (conn_ == nullptr) return;
    MURMO_DCHECK_MAIN_CONTEXT();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (item_reg_ != 0) g_dbus_connection_unregister_object(conn_.get(), item_reg_);
    if (menu_reg_ != 0) g_dbus_connection_unregister_object(conn_.get(), menu_reg_);
    watch_ = item_reg_ = menu_reg_ = 0;
    g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
    conn_.reset();
  }

 private:
  void emit(const char* signal) {
    if (conn_ == nullptr) return;
    g_dbus_connection_emit_signal(conn_.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  static void watcher_appeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(conn, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &SniTray::registered, nullptr);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (reply != nullptr) return;
    log::warn(kTarget, "tray: the StatusNotifierWatcher refused the icon", {log::display("err", take_error(error))});
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->warned_) return;
    self->warned_ = true;
    log::warn(kTarget, "tray: no StatusNotifierWatcher on the session bus, the icon is not shown");
  }

  // ---- menu model: item n (from 1) is entry n - 1; 0 is the root.
  const TrayMenuEntry* entry(gint32 id) const {
    if (id < 1 || static_cast<std::size_t>(id) > spec_.menu.entries.size()) return nullptr;
    return &spec_.menu.entries[id - 1];
  }

  static bool wanted(GVariant* names, const char* name) {
    if (names == nullptr || g_variant_n_children(names) == 0) return true;
    for (gsize i = 0; i < g_variant_n_children(names); ++i) {
      const gchar* n = nullptr;
      g_variant_get_child(names, i, "&s", &n);
      if (g_strcmp0(n, name) == 0) return true;
    }
    return false;
  }

  GVariant* properties(gint32 id, GVariant* names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
      if (wanted(names, key))
        g_variant_builder_add(&b, "{sv}", key, value);
      else
        GVariantPtr unused(g_variant_ref_sink(value));
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuEntry* e = entry(id)) {
      if (const auto* item = std::get_if<TrayMenuItem>(e)) {
        add("label", g_variant_new_string(item->text.c_str()));
        add("enabled", g_variant_new_boolean(item->enabled));
        add("visible", g_variant_new_boolean(TRUE));
      } else {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
      }
    }
    return g_variant_builder_end(&b);
  }

  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 1; i <= spec_.menu.entries.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i), depth - 1, names));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
  }

  // Returns whether `id` names something; a click on an enabled item adds its id to `chosen`.
  bool menu_event(gint32 id, const gchar* event_id, std::vector<std::string>& chosen) {
    const TrayMenuEntry* e = entry(id);
    if (e == nullptr) return id == 0;
    const auto* item = std::get_if<TrayMenuItem>(e);
    if (item != nullptr && item->enabled && g_strcmp0(event_id, "clicked") == 0) {
      chosen.push_back(item->id);
    }
    return true;
  }

  // After the reply: it must be on the wire before a handler can end the process.
  void deliver(const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    flush();
    for (const std::string& id : chosen) {
      if (on_menu_) on_menu_(MenuEvent{id});
    }
  }

  void flush() {
    if (conn_ != nullptr) g_dbus_connection_flush_sync(conn_.get(), nullptr, nullptr);
  }

  void click(MouseButton button, gint32 x, gint32 y) {
    flush();
    if (on_icon_) on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, spec_.id, button, MouseButtonState::Up, x, y});
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Reply first: a handler may end the process ("quit").
    if (g_strcmp0(interface, kItemInterface) == 0) {
      gint32 x = 0, y = 0;
      if (g_strcmp0(method, "Scroll") != 0) g_variant_get(params, "(ii)", &x, &y);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (g_strcmp0(method, "Activate") == 0)
        self->click(MouseButton::Left, x, y);
      else if (g_strcmp0(method, "SecondaryActivate") == 0)
        self->click(MouseButton::Middle, x, y);
      else if (g_strcmp0(method, "ContextMenu") == 0)
        self->click(MouseButton::Right, x, y);
      return;
    }
    if (g_strcmp0(method, "GetLayout") == 0) {
      gint32 parent = 0, depth = 0;
      GVariant* names_out = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names_out);
      GVariantPtr names(names_out);
      if (parent != 0 && self->entry(parent) == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                   "no such menu item");
        return;
      }
      GVariant* tree = self->layout(parent, depth, names.get());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, tree));
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariant* ids_out = nullptr;
      GVariant* names_out = nullptr;
      g_variant_get(params, "(@ai@as)", &ids_out, &names_out);
      GVariantPtr ids(ids_out);
      GVariantPtr names(names_out);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      std::vector<gint32> wanted_ids;
      for (gsize i = 0; i < g_variant_n_children(ids.get()); ++i) {
        gint32 id = 0;
        g_variant_get_child(ids.get(), i, "i", &id);
        wanted_ids.push_back(id);
      }
      if (wanted_ids.empty()) {
        for (std::size_t i = 0; i <= self->spec_.menu.entries.size(); ++i) wanted_ids.push_back(static_cast<gint32>(i));
      }
      for (gint32 id : wanted_ids) {
        if (id == 0 || self->entry(id) != nullptr)
          g_variant_builder_add(&b, "(i@a{sv})", id, self->properties(id, names.get()));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariantPtr props(g_variant_ref_sink(self->properties(id, nullptr)));
      GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                   "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariant* payload = nullptr;
      guint32 timestamp = 0;
      g_variant_get(params, "(i&svu)", &id, &event_id, &payload, &timestamp);
      GVariantPtr payload_owned(payload);
      std::vector<std::string> chosen;
      bool known = self->menu_event(id, event_id, chosen);
      if (!known) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                   "no such menu item");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->deliver(chosen);
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariant* events_out = nullptr;
      g_variant_get(params, "(@a(isvu))", &events_out);
      GVariantPtr events(events_out);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::string> chosen;
      for (gsize i = 0; i < g_variant_n_children(events.get()); ++i) {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* payload = nullptr;
        guint32 timestamp = 0;
        g_variant_get_child(events.get(), i, "(i&svu)", &id, &event_id, &payload, &timestamp);
        GVariantPtr payload_owned(payload);
        if (!self->menu_event(id, event_id, chosen)) g_variant_builder_add(&errors, "i", id);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      self->deliver(chosen);
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                                GError** error, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const TrayIconSpec& s = self->spec_;
    std::string_view n = name;
    if (g_strcmp0(interface, kMenuInterface) == 0) {
      if (n == "Version") return g_variant_new_uint32(3);
      if (n == "TextDirection") return g_variant_new_string("ltr");
      if (n == "Status") return g_variant_new_string("normal");
      if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      if (n == "Category") return g_variant_new_string("ApplicationStatus");
      if (n == "Id") return g_variant_new_string(s.id.c_str());
      if (n == "Title") return g_variant_new_string(s.title.value_or("").c_str());
      if (n == "Status") return g_variant_new_string("Active");
      if (n == "WindowId") return g_variant_new_int32(0);
      if (n == "Menu") return g_variant_new_object_path(kMenuPath);
      // Left clicks come to us as Activate: they bring the main window forward.
      if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (n == "IconPixmap") return pixmaps(s.image);
      if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(TrayImage{});
      if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
          n == "AttentionMovieName") {
        return g_variant_new_string("");
      }
      if (n == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(TrayImage{}), s.tooltip.value_or("").c_str(), "");
      }
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  TrayIconSpec spec_;
  TrayMenuHandler on_menu_;
  TrayIconHandler on_icon_;
  GObjectPtr<GDBusConnection> conn_;
  std::string bus_name_;
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  guint32 revision_ = 1;
  bool warned_ = false;
};

class SniTrayHost : public TrayHost {
 public:
  ~SniTrayHost() override {
    on_main([this] {
      MURMO_DCHECK_MAIN_CONTEXT();
      for (auto& [_, tray] : trays_) tray->shutdown();
      trays_.clear();
    });
  }

  Result<TrayImage> decode_png(std::span<const unsigned char> png) override { return decode_png_rgba(png); }

  Result<std::shared_ptr<TrayIcon>> build(TrayIconSpec spec, TrayMenuHandler on_menu,
                                          TrayIconHandler on_icon) override {
    if (auto valid = validate_tray_spec(spec); !valid) return fail(valid.error());
    return on_main([&]() -> Result<std::shared_ptr<TrayIcon>> {
      MURMO_DCHECK_MAIN_CONTEXT();
      if (trays_.count(spec.id)) return std::unexpected(tray_id_taken(spec.id));
      std::string id = spec.id;
      auto tray = std::make_shared<SniTray>(std::move(spec), std::move(on_menu), std::move(on_icon));
      // A tray that does not start is shut down by its destructor here.
      if (auto started = tray->start(++serial_); !started) return fail(started.error());
      trays_.emplace(id, tray);
      return std::shared_ptr<TrayIcon>(tray);
    });
  }

  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override {
    return on_main([&]() -> std::shared_ptr<TrayIcon> {
      MURMO_DCHECK_MAIN_CONTEXT();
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
    return owned != FALSE;
  }

  bool remove_tray(std::string_view id) override {
    return on_main([&] {
      MURMO_DCHECK_MAIN_CONTEXT();
      auto it = trays_.find(id);
      if (it == trays_.end()) return false;
      it->second->shutdown();
      trays_.erase(it);
      return true;
    });
  }

 private:
  std::map<std::string, std::shared_ptr<SniTray>, std::less<>> trays_;  // main thread only
  int serial_ = 0;
};

}  // namespace

std::shared_ptr<TrayHost> make_sni_tray_host() {
  return std::make_shared<SniTrayHost>();
}

Result<TrayImage> decode_png_rgba(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("decode png", Error(why));
  }
  image.format = PNG_FORMAT_RGBA;
  TrayImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("decode png", Error(why));
  }
  return out;
}

}  // namespace murmo::platform
