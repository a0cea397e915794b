#include "platform/linux/gtk_window.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/owned.h"
#include "platform/bridge.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_main_thread.h"
#include "platform/linux/gtk_web_context.h"

namespace murmo::platform::gtk {
namespace {

using UserScriptPtr = base::Owned<WebKitUserScript, webkit_user_script_unref>;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->owner->close_requested(e->config.label);
  return TRUE;  // the owner destroys the window itself unless a handler kept it
}

// Only for a destruction the owner did not start: tear_down_window disconnects
// first. GTK destroys a toplevel whose X window another client destroyed.
void on_destroy(GtkWidget*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->owner->destroyed_elsewhere(std::string(e->config.label));  // a copy: the call frees the entry
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  fire(*static_cast<WindowEntry*>(data), WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  fire(*static_cast<WindowEntry*>(data), WindowEvent::Kind::Unfocused);
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->have_press = true;
  e->press_button = event->button;
  e->press_x = static_cast<int>(event->x_root);
  e->press_y = static_cast<int>(event->y_root);
  e->press_time = event->time;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  if (load == WEBKIT_LOAD_COMMITTED) {
    e->owner->page_committed(e->config.label);
  } else if (load == WEBKIT_LOAD_FINISHED) {
    base::log::debug(base::log::target::kShell, "page loaded", {base::log::str("label", e->config.label)});
  }
}

// Pages stay on their own origin; links out go through the opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link that asks for a new window (target=_blank) opens in the
    // browser when the opener's scope allows it; no second view is made.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    const char* uri = webkit_uri_request_get_uri(request);
    const char* page = webkit_web_view_get_uri(e->view);
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && is_local_uri(page)) {
      if (auto opened = e->owner->open_url(uri); !opened) {
        base::log::warn(base::log::target::kShell, "new-window link not opened",
                        {base::log::str("label", e->config.label), base::log::display("err", opened.error().chain())});
      }
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_local_uri(uri) && !(uri && std::string_view(uri) == "about:blank")) {
      base::log::warn(base::log::target::kShell, "blocked navigation away from the pages",
                      {base::log::str("label", e->config.label), base::log::str("uri", uri ? uri : "")});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->owner->page_message(*e, value, reply);
  return TRUE;
}

}  // namespace

std::unique_ptr<WindowEntry> build_window(WindowOwner& owner, const WindowConfig& config, WebKitWebContext* context,
                                          WebKitSettings* settings, WebKitWebView* related) {
  MURMO_DCHECK_MAIN_THREAD();
  auto entry = std::make_unique<WindowEntry>();
  WindowEntry* e = entry.get();
  e->owner = &owner;
  e->config = config;

  e->content.reset(webkit_user_content_manager_new());
  UserScriptPtr script(webkit_user_script_new(bootstrap_script(config.label).c_str(),
                                              WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(e->content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(e->content.get(), "murmo", nullptr);
  g_signal_connect(e->content.get(), "script-message-with-reply-received::murmo", G_CALLBACK(&on_message), e);

  // A related view shares the first view's web process; its own content
  // manager keeps the window's label and bridge apart.
  if (related != nullptr) {
    e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                           e->content.get(), "settings", settings, nullptr));
  } else {
    e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           e->content.get(), "settings", settings, nullptr));
  }
  if (config.background) {
    GdkRGBA color{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                  config.background->a / 255.0};
    webkit_web_view_set_background_color(e->view, &color);
  }

  e->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (config.title) gtk_window_set_title(e->window, config.title->c_str());
  apply_size(*e, config.inner_size);
  if (config.resizable && (config.min_inner_size || config.max_inner_size)) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_inner_size) {
      geometry.min_width = static_cast<gint>(config.min_inner_size->width);
      geometry.min_height = static_cast<gint>(config.min_inner_size->height);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
      geometry.max_width = static_cast<gint>(config.max_inner_size->width);
      geometry.max_height = static_cast<gint>(config.max_inner_size->height);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(e->window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config.center) gtk_window_set_position(e->window, GTK_WIN_POS_CENTER);
  if (config.position)
    gtk_window_move(e->window, static_cast<gint>(config.position->x), static_cast<gint>(config.position->y));
  gtk_window_set_decorated(e->window, config.decorations);
  gtk_window_set_deletable(e->window, config.closable);
  gtk_window_set_keep_above(e->window, config.always_on_top);
  gtk_window_set_keep_below(e->window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(e->window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(e->window, config.skip_taskbar);
  gtk_window_set_accept_focus(e->window, config.focusable);
  gtk_window_set_focus_on_map(e->window, config.focus && config.focusable);
  if (!config.decorations) gtk_window_set_type_hint(e->window, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.maximized) gtk_window_maximize(e->window);
  if (config.fullscreen) gtk_window_fullscreen(e->window);
  if (config.background) {
    // The frame's own background, seen before the view has its first frame.
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    auto rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", config.background->r,
                            config.background->g, config.background->b, config.background->a / 255.0);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(e->window)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  gtk_container_add(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
  gtk_widget_show(GTK_WIDGET(e->view));

  g_signal_connect(e->window, "delete-event", G_CALLBACK(&on_delete), e);
  g_signal_connect(e->window, "destroy", G_CALLBACK(&on_destroy), e);
  g_signal_connect(e->window, "window-state-event", G_CALLBACK(&on_state), e);
  g_signal_connect(e->window, "focus-in-event", G_CALLBACK(&on_focus_in), e);
  g_signal_connect(e->window, "focus-out-event", G_CALLBACK(&on_focus_out), e);
  g_signal_connect(e->view, "button-press-event", G_CALLBACK(&on_press), e);
  g_signal_connect(e->view, "load-changed", G_CALLBACK(&on_load_changed), e);
  g_signal_connect(e->view, "decide-policy", G_CALLBACK(&on_decide_policy), e);
  return entry;
}

void start_window(WindowEntry& entry) {
  MURMO_DCHECK_MAIN_THREAD();
  webkit_web_view_load_uri(entry.view, page_url(entry.config.url).c_str());
  if (entry.config.visible) gtk_widget_show(GTK_WIDGET(entry.window));
}

void tear_down_window(std::unique_ptr<WindowEntry> entry) {
  MURMO_DCHECK_MAIN_THREAD();
  g_signal_handlers_disconnect_by_data(entry->window, entry.get());
  g_signal_handlers_disconnect_by_data(entry->view, entry.get());
  g_signal_handlers_disconnect_by_data(entry->content.get(), entry.get());
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  event.label = entry->config.label;
  for (auto& handler : entry->handlers) handler(event);
  gtk_widget_destroy(GTK_WIDGET(entry->window));
}

std::vector<WindowEventHandler> release_window(std::unique_ptr<WindowEntry> entry, bool tell) {
  MURMO_DCHECK_MAIN_THREAD();
  // Called while GTK destroys the window: the window and its view still answer.
  g_signal_handlers_disconnect_by_data(entry->window, entry.get());
  g_signal_handlers_disconnect_by_data(entry->view, entry.get());
  g_signal_handlers_disconnect_by_data(entry->content.get(), entry.get());
  base::log::warn(base::log::target::kShell, "window destroyed from outside the program",
                  {base::log::str("label", entry->config.label)});
  if (tell) fire(*entry, WindowEvent::Kind::Destroyed);
  return std::move(entry->handlers);
}

// A window the user may not resize stays resizable for GTK, with equal
// lower and upper limits: GTK gives a non-resizable window its content's
// natural size, and a web view's natural height is its page's.
void apply_size(WindowEntry& entry, LogicalSize size) {
  MURMO_DCHECK_MAIN_THREAD();
  const auto w = static_cast<gint>(size.width), h = static_cast<gint>(size.height);
  if (!entry.config.resizable) {
    GdkGeometry pinned{};
    pinned.min_width = pinned.max_width = w;
    pinned.min_height = pinned.max_height = h;
    gtk_window_set_geometry_hints(entry.window, nullptr, &pinned,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_default_size(entry.window, w, h);
  gtk_window_resize(entry.window, w, h);
}

void apply_action(WindowEntry& e, Shell::WindowAction action) {
  MURMO_DCHECK_MAIN_THREAD();
  using WindowAction = Shell::WindowAction;
  switch (action) {
    case WindowAction::Show:
      // GDK hands a window's last click or key time to the window manager on
      // every map, and a window manager focuses a window that carries one. A
      // window shown without the focus forgets it, or the review window the
      // user once clicked into would take the focus at the next transcription.
      if (!e.config.focus) {
        if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(e.window)); shown && GDK_IS_X11_WINDOW(shown))
          gdk_x11_window_set_user_time(shown, 0);
      }
      gtk_widget_show(GTK_WIDGET(e.window));
      break;
    case WindowAction::Hide:
      gtk_widget_hide(GTK_WIDGET(e.window));
      break;
    case WindowAction::SetFocus:
      gtk_window_present(e.window);
      gtk_widget_grab_focus(GTK_WIDGET(e.view));
      break;
    case WindowAction::Unminimize:
      gtk_window_deiconify(e.window);
      break;
    // Copies of the label: both may free the entry.
    case WindowAction::Close:
      e.owner->close_requested(std::string(e.config.label));
      break;
    case WindowAction::Destroy:
      e.owner->destroy_window(std::string(e.config.label));
      break;
    case WindowAction::StartDragging:
      if (e.have_press)
        gtk_window_begin_move_drag(e.window, static_cast<gint>(e.press_button), e.press_x, e.press_y, e.press_time);
      break;
    case WindowAction::ToggleMaximize:
      if (gtk_window_is_maximized(e.window))
        gtk_window_unmaximize(e.window);
      else
        gtk_window_maximize(e.window);
      break;
  }
}

void fire(WindowEntry& entry, WindowEvent::Kind kind) {
  MURMO_DCHECK_MAIN_THREAD();
  WindowEvent event;
  event.kind = kind;
  event.label = entry.config.label;
  auto handlers = entry.handlers;
  for (auto& handler : handlers) handler(event);
}

namespace {

// A window another X client destroyed is gone on the server before GTK has
// handled the events that tell of it, and what handles them (WebKit looks up
// the window's monitor) asks the server about that window. GDK ends the
// process on such an error unless it is trapped. Trapping costs no round trip.
void dispatch_event(GdkEvent* event, gpointer) {
  GdkDisplay* display = gdk_display_get_default();
  const bool trap = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (trap) gdk_x11_display_error_trap_push(display);
  gtk_main_do_event(event);
  if (trap) gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void guard_event_dispatch() {
  MURMO_DCHECK_MAIN_THREAD();
  gdk_event_handler_set(&dispatch_event, nullptr, nullptr);
}

void set_default_icon(const std::vector<std::uint8_t>& rgba, int w, int h) {
  MURMO_DCHECK_MAIN_THREAD();
  if (w <= 0 || h <= 0 || rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return;
  GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

Result<std::optional<Monitor>> primary_monitor_now() {
  MURMO_DCHECK_MAIN_THREAD();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::optional<Monitor>();
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.x = area.x * scale;
  m.y = area.y * scale;
  m.width = static_cast<std::uint32_t>(area.width * scale);
  m.height = static_cast<std::uint32_t>(area.height * scale);
  m.scale_factor = scale;
  return std::optional<Monitor>(m);
}

}  // namespace murmo::platform::gtk
