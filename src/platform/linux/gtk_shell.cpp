#include "platform/linux/gtk_shell.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/folders.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/gtk_desktop_entry.h"
#include "platform/linux/gtk_instance.h"
#include "platform/shell.h"

namespace murmo::platform {
namespace gtk {
namespace {

constexpr const char* kTarget = "murmo_desktop_lib::shell";
// WebKitGTK's own switch for the renderer that shares GPU buffers with the web process.
constexpr const char* kDmabufEnv = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool is_local_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kPageOrigin) && u.size() > kPageOrigin.size() && u[kPageOrigin.size()] == '/';
}

std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url.starts_with('/') ? url : "/" + url;
  return std::string(kPageOrigin) + path;
}

class GtkShell;

struct WindowEntry {
  GtkShell* shell = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<WindowEventHandler> handlers;
  bool minimized = false;
  // The last button press on the page: a page asks to be dragged right after one.
  bool have_press = false;
  guint press_button = 1;
  int press_x = 0;
  int press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;
};

// Answers one page call on the main thread, whichever thread answers it.
class WebKitReply final : public ReplySink {
 public:
  WebKitReply(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReply() override {
    auto* reply = reply_;
    auto* context = context_;
    shell_->post([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(std::string json_text) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    shell_->post([reply, context, text = std::move(json_text)] {
      // The page gets the JSON text and parses it itself.
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    });
  }
  void reject(std::string message) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    shell_->post([reply, text = std::move(message)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  Shell* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, ShellHooks hooks)
      : config_(std::move(config)), hooks_(std::move(hooks)), main_thread_(std::this_thread::get_id()) {}

  Result<int> run(std::vector<std::string> argv);

  // ---- Shell
  std::optional<Window> get_window(std::string_view label) override {
    std::lock_guard lock(table_mutex_);
    if (live_.find(label) == live_.end()) return std::nullopt;
    return Window(this, std::string(label));
  }

  Result<Window> create_window(const WindowConfig& config) override {
    return run_on_main([this, config]() -> Result<Window> { return create_on_main(config); });
  }

  std::vector<Window> webview_windows() override {
    std::lock_guard lock(table_mutex_);
    std::vector<Window> out;
    for (const auto& label : order_) out.emplace_back(this, label);
    return out;
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    return run_on_main([]() -> Result<std::optional<Monitor>> {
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
    });
  }

  Result<void> emit(std::string_view event, std::string payload_json) override {
    auto script = fmt::format("window.__murmo_dispatch({{\"kind\":\"event\",\"event\":{},\"payload\":{}}})",
                              nlohmann::json(std::string(event)).dump(), payload_json);
    auto deliver = [this, event = std::string(event), payload = std::move(payload_json), script = std::move(script)] {
      for (auto& [label, entry] : windows_) evaluate(entry->view, script);
      std::vector<EventListener> matching;
      {
        std::lock_guard lock(listeners_mutex_);
        for (auto& [id, listener] : listeners_)
          if (listener.first == event) matching.push_back(listener.second);
      }
      for (auto& listener : matching) listener(payload);
    };
    if (on_main_thread()) deliver();
    else post(std::move(deliver));
    return {};
  }

  ListenerId listen(std::string event, EventListener listener) override {
    std::lock_guard lock(listeners_mutex_);
    auto id = next_listener_++;
    listeners_[id] = {std::move(event), std::move(listener)};
    return id;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
  }

  Result<void> write_clipboard_text(std::string text) override {
    return run_on_main([text = std::move(text)]() -> Result<void> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return fail("no clipboard");
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      return {};
    });
  }

  Result<void> open_url(std::string url) override {
    if (!url_in_scope(url, config_.opener_scope))
      return fail(fmt::format("URL {} is not allowed by the opener scope", url));
    return launch_default(url);
  }

  Result<void> open_folder(std::filesystem::path folder) override {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &err);
    if (uri == nullptr) return fail(fmt::format("open {}: {}", folder.string(), take_error(err)));
    std::string text(uri);
    g_free(uri);
    return launch_default(text);
  }

  Result<std::filesystem::path> app_data_dir() override {
    auto data = data_home();
    if (!data) return std::unexpected(data.error());
    return *data / config_.identifier;
  }
  // The XDG layout has no separate local folder: both live under the data home.
  Result<std::filesystem::path> app_local_data_dir() override { return app_data_dir(); }
  Result<std::filesystem::path> app_log_dir() override {
    auto local = app_local_data_dir();
    if (!local) return std::unexpected(local.error());
    return *local / "logs";
  }

  Result<void> deep_link_register_all() override {
    auto exe = current_executable();
    if (!exe) return std::unexpected(exe.error());
    return register_url_schemes(config_.identifier, config_.product_name, *exe, config_.deep_link_schemes);
  }
  std::optional<std::string> deep_link_current() override {
    std::lock_guard lock(deep_link_mutex_);
    return deep_link_;
  }

  Result<void> autostart_enable() override {
    auto exe = current_executable();
    if (!exe) return std::unexpected(exe.error());
    return gtk::autostart_enable(config_.identifier, config_.product_name, *exe);
  }
  Result<void> autostart_disable() override { return gtk::autostart_disable(config_.identifier); }
  Result<bool> autostart_is_enabled() override { return gtk::autostart_is_enabled(config_.identifier); }

  void exit(int code) override {
    {
      std::lock_guard lock(queue_mutex_);
      if (stopped_) {
        // The loop is gone: nothing can take the request any more.
        std::fflush(stdout);
        std::_Exit(code);
      }
    }
    post([this, code] { begin_exit(code); });
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(queue_mutex_);
    // After the loop ended tasks are kept but never run: a waiting caller waits
    // until the process ends instead of seeing a broken promise.
    queue_.push_back(std::move(task));
    if (!wake_pending_ && !stopped_) {
      wake_pending_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
    }
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Result<void> window_action(std::string_view label, WindowAction action) override {
    return post_to_window(label, [this, action](WindowEntry* e) {
      switch (action) {
        case WindowAction::Show: gtk_widget_show(GTK_WIDGET(e->window)); break;
        case WindowAction::Hide: gtk_widget_hide(GTK_WIDGET(e->window)); break;
        case WindowAction::SetFocus:
          gtk_window_present(e->window);
          gtk_widget_grab_focus(GTK_WIDGET(e->view));
          break;
        case WindowAction::Unminimize: gtk_window_deiconify(e->window); break;
        // Copies of the label: both may free the entry.
        case WindowAction::Close: request_close(std::string(e->config.label)); break;
        case WindowAction::Destroy: destroy_on_main(std::string(e->config.label)); break;
        case WindowAction::StartDragging:
          if (e->have_press)
            gtk_window_begin_move_drag(e->window, static_cast<gint>(e->press_button), e->press_x, e->press_y,
                                       e->press_time);
          break;
        case WindowAction::ToggleMaximize:
          if (gtk_window_is_maximized(e->window)) gtk_window_unmaximize(e->window);
          else gtk_window_maximize(e->window);
          break;
      }
    });
  }

  Result<void> window_set_position(std::string_view label, LogicalPosition position) override {
    return post_to_window(label, [position](WindowEntry* e) {
      gtk_window_move(e->window, static_cast<gint>(position.x), static_cast<gint>(position.y));
    });
  }

  Result<void> window_set_size(std::string_view label, LogicalSize size) override {
    return post_to_window(label, [this, size](WindowEntry* e) { apply_size(e, size); });
  }

  Result<bool> window_is_minimized(std::string_view label) override {
    return on_window<bool>(label, [](WindowEntry* e) -> Result<bool> { return e->minimized; });
  }

  Result<bool> window_is_visible(std::string_view label) override {
    return on_window<bool>(label, [](WindowEntry* e) -> Result<bool> {
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(e->window)));
    });
  }

  Result<void> window_on_event(std::string_view label, WindowEventHandler handler) override {
    return on_window<void>(label, [handler = std::move(handler)](WindowEntry* e) mutable -> Result<void> {
      e->handlers.push_back(std::move(handler));
      return {};
    });
  }

 private:
  // Runs `fn` on the window's entry on the main thread later; fails at once
  // when there is no such window, and does nothing if it is gone by then.
  Result<void> post_to_window(std::string_view label, std::function<void(WindowEntry*)> fn) {
    if (!get_window(label)) return std::unexpected(window_not_found(label));
    post([this, label = std::string(label), fn = std::move(fn)] {
      auto it = windows_.find(label);
      if (it != windows_.end()) fn(it->second.get());
    });
    return {};
  }

  // Runs `fn` on the window's entry on the main thread and waits for its result.
  template <class R, class F>
  Result<R> on_window(std::string_view label, F fn) {
    return run_on_main([this, label = std::string(label), fn = std::move(fn)]() mutable -> Result<R> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::unexpected(window_not_found(label));
      return fn(it->second.get());
    });
  }

  // ---- main loop plumbing

  static gboolean drain(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(shell->queue_mutex_);
      if (shell->stopped_) return G_SOURCE_REMOVE;
      tasks.swap(shell->queue_);
      shell->wake_pending_ = false;
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_terminate(gpointer self) {
    static_cast<GtkShell*>(self)->begin_exit(0);
    return G_SOURCE_CONTINUE;
  }

  void begin_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    // Runs after whatever the handler queued (the window destroys).
    post([this] { g_main_loop_quit(loop_); });
  }

  Result<void> launch_default(const std::string& uri) {
    return run_on_main([this, &uri]() -> Result<void> {
      GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
      // The renderer switch is this process's own; a browser started from here must not inherit it.
      if (own_dmabuf_switch_) g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context), kDmabufEnv);
      GError* err = nullptr;
      const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &err);
      g_object_unref(context);
      if (!launched) return fail(fmt::format("open {}: {}", uri, take_error(err)));
      return {};
    });
  }

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // ---- set-up

  void build_web_context() {
    auto data = app_data_dir();
    auto cache = cache_home();
    std::string data_dir = data ? (*data / "webview").string() : std::string();
    std::string cache_dir = cache ? (*cache / config_.identifier / "webview").string() : std::string();
    // Page storage (local storage among it) persists below the application data folder.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
        cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkShell::on_page_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    settings_ = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings_, acceleration_policy());
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
    if (const char* console = std::getenv(kConsoleEnv); console && *console)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
  }

  static WebKitHardwareAccelerationPolicy acceleration_policy() {
    const char* value = std::getenv(kAccelerationEnv);
    std::string_view v = value ? value : "";
    if (v == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (v == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    // These pages draw nothing that needs the GPU; without it the web process
    // is smaller and idles lower (measured by the shell benchmark).
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }

  void set_default_icon() {
    const auto& rgba = config_.default_icon_rgba;
    const int w = config_.default_icon_width, h = config_.default_icon_height;
    if (w <= 0 || h <= 0 || rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // ---- pages

  static void on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = serve_page(shell->config_.asset, path ? path : "");
    if (!page) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page for %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    const gsize size = page->bytes.size();
    auto* owned = new std::string(std::move(page->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    // Module scripts are fetched in CORS mode, also from their own origin.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static std::string bootstrap_script(const std::string& label) {
    return fmt::format(
        "window.__MURMO__ = {{ label: {} }};\n"
        "window.__murmo_dispatch = (m) => (window.__murmo_queue = window.__murmo_queue || []).push(m);\n",
        nlohmann::json(label).dump());
  }

  // ---- windows (main thread)

  WebKitWebView* related_view() const {
    for (const auto& [label, entry] : windows_)
      if (entry->view) return entry->view;
    return nullptr;
  }

  Result<Window> create_on_main(const WindowConfig& config) {
    if (exiting_) return fail("the application is exiting");
    if (windows_.find(config.label) != windows_.end())
      return fail(fmt::format("a window with the label `{}` already exists", config.label));
    if (config.label.empty()) return fail("a window needs a label");

    auto entry = std::make_unique<WindowEntry>();
    WindowEntry* e = entry.get();
    e->shell = this;
    e->config = config;

    e->content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(e->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(e->content, "murmo", nullptr);
    g_signal_connect(e->content, "script-message-with-reply-received::murmo", G_CALLBACK(&GtkShell::on_message), e);

    // A related view shares the first view's web process; its own content
    // manager keeps the window's label and bridge apart.
    if (WebKitWebView* related = related_view()) {
      e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             e->content, "settings", settings_, nullptr));
    } else {
      e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             e->content, "settings", settings_, nullptr));
    }
    if (config.background) {
      GdkRGBA color{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                    config.background->a / 255.0};
      webkit_web_view_set_background_color(e->view, &color);
    }

    e->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (config.title) gtk_window_set_title(e->window, config.title->c_str());
    apply_size(e, config.inner_size);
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
      GtkCssProvider* css = gtk_css_provider_new();
      auto rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", config.background->r,
                              config.background->g, config.background->b, config.background->a / 255.0);
      gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(e->window)), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }

    gtk_container_add(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
    gtk_widget_show(GTK_WIDGET(e->view));

    g_signal_connect(e->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), e);
    g_signal_connect(e->window, "window-state-event", G_CALLBACK(&GtkShell::on_state), e);
    g_signal_connect(e->window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), e);
    g_signal_connect(e->window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), e);
    g_signal_connect(e->view, "button-press-event", G_CALLBACK(&GtkShell::on_press), e);
    g_signal_connect(e->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), e);
    g_signal_connect(e->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), e);

    {
      std::lock_guard lock(table_mutex_);
      live_[config.label] = 0;
      order_.push_back(config.label);
    }
    windows_[config.label] = std::move(entry);

    webkit_web_view_load_uri(e->view, page_url(config.url).c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(e->window));
    return Window(this, config.label);
  }

  // A window the user may not resize stays resizable for GTK, with equal
  // lower and upper limits: GTK gives a non-resizable window its content's
  // natural size, and a web view's natural height is its page's.
  static void apply_size(WindowEntry* e, LogicalSize size) {
    const auto w = static_cast<gint>(size.width), h = static_cast<gint>(size.height);
    if (!e->config.resizable) {
      GdkGeometry pinned{};
      pinned.min_width = pinned.max_width = w;
      pinned.min_height = pinned.max_height = h;
      gtk_window_set_geometry_hints(e->window, nullptr, &pinned,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_default_size(e->window, w, h);
    gtk_window_resize(e->window, w, h);
  }

  void request_close(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    event.label = label;
    auto handlers = it->second->handlers;
    for (auto& handler : handlers) handler(event);
    if (!event.close_prevented()) destroy_on_main(label);
  }

  void destroy_on_main(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<WindowEntry> entry = std::move(it->second);
    windows_.erase(it);
    {
      std::lock_guard lock(table_mutex_);
      live_.erase(label);
      std::erase(order_, label);
    }
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    g_signal_handlers_disconnect_by_data(entry->content, entry.get());
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    event.label = label;
    for (auto& handler : entry->handlers) handler(event);
    gtk_widget_destroy(GTK_WIDGET(entry->window));
    g_object_unref(entry->content);
  }

  void fire(WindowEntry* e, WindowEvent::Kind kind) {
    WindowEvent event;
    event.kind = kind;
    event.label = e->config.label;
    auto handlers = e->handlers;
    for (auto& handler : handlers) handler(event);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->shell->request_close(e->config.label);
    return TRUE;  // request_close destroys the window itself unless a handler kept it
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->shell->fire(e, WindowEvent::Kind::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->shell->fire(e, WindowEvent::Kind::Unfocused);
    return FALSE;
  }
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->have_press = true;
    e->press_button = event->button;
    e->press_x = static_cast<int>(event->x_root);
    e->press_y = static_cast<int>(event->y_root);
    e->press_time = event->time;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    if (load == WEBKIT_LOAD_COMMITTED) {
      // A new document: channels of the old one are gone.
      std::lock_guard lock(e->shell->table_mutex_);
      if (auto it = e->shell->live_.find(e->config.label); it != e->shell->live_.end()) ++it->second;
    } else if (load == WEBKIT_LOAD_FINISHED) {
      log::debug(kTarget, "page loaded", {log::str("label", e->config.label)});
    }
  }

  // Pages stay on their own origin; links out go through the opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
        if (auto opened = e->shell->open_url(uri); !opened) {
          log::warn(kTarget, "new-window link not opened",
                    {log::str("label", e->config.label), log::display("err", opened.error().chain())});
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
        log::warn(kTarget, "blocked navigation away from the pages",
                  {log::str("label", e->config.label), log::str("uri", uri ? uri : "")});
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // ---- the bridge (main thread)

  PageChannel::Sink channel_sink(const std::string& label) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(table_mutex_);
      if (auto it = live_.find(label); it != live_.end()) generation = it->second;
    }
    return [this, label, generation](std::uint64_t id, std::string text) -> Result<void> {
      {
        std::lock_guard lock(table_mutex_);
        auto it = live_.find(label);
        if (it == live_.end() || it->second != generation) return fail(fmt::format("the page of channel {} is gone", id));
      }
      post([this, label, generation, script = fmt::format(
                                         "window.__murmo_dispatch({{\"kind\":\"channel\",\"id\":{},\"message\":{}}})",
                                         id, text)] {
        {
          std::lock_guard lock(table_mutex_);
          auto it = live_.find(label);
          if (it == live_.end() || it->second != generation) return;
        }
        if (auto w = windows_.find(label); w != windows_.end()) evaluate(w->second->view, script);
      });
      return {};
    };
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->shell->handle_message(e, value, reply);
    return TRUE;
  }

  void handle_message(WindowEntry* e, JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::string label = e->config.label;
    auto sink = std::make_shared<WebKitReply>(this, reply, jsc_value_get_context(value));
    gchar* json = jsc_value_to_json(value, 0);
    auto message = nlohmann::json::parse(json ? json : "", nullptr, false);
    g_free(json);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      sink->reject("malformed bridge message: expected {cmd, args}");
      return;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    nlohmann::json args = message.contains("args") && !message["args"].is_null() ? message["args"]
                                                                                 : nlohmann::json::object();
    const bool local = is_local_uri(webkit_web_view_get_uri(e->view));
    CommandCall call(this, cmd, std::move(args), label, sink, channel_sink(label));

    if (cmd.starts_with("shell:")) {
      if (!config_.allowed || !config_.allowed(cmd, label, local)) {
        call.reject(not_allowed_message(cmd));
        return;
      }
      shell_operation(call);
      return;
    }
    // Program commands carry no permission of their own; a remote page gets none.
    if (!local) {
      call.reject(not_allowed_message(cmd));
      return;
    }
    if (!hooks_.commands || !hooks_.commands(call)) call.reject(not_found_message(cmd));
  }

  void answer(const CommandCall& call, const Result<void>& result) {
    if (result) call.resolve_null();
    else call.reject(result.error().message());
  }

  void shell_operation(const CommandCall& call) {
    const std::string& cmd = call.name();
    const std::string& label = call.window_label();
    static const std::map<std::string, WindowAction, std::less<>> kWindowActions{
        {"shell:window|show", WindowAction::Show},
        {"shell:window|hide", WindowAction::Hide},
        {"shell:window|set_focus", WindowAction::SetFocus},
        {"shell:window|start_dragging", WindowAction::StartDragging},
        {"shell:window|toggle_maximize", WindowAction::ToggleMaximize},
        {"shell:window|close", WindowAction::Close},
    };
    if (auto it = kWindowActions.find(cmd); it != kWindowActions.end()) {
      answer(call, window_action(label, it->second));
    } else if (cmd == "shell:event|listen") {
      if (auto event = call.string_arg("event"); !event) call.reject(event.error().message());
      else call.resolve(std::to_string(next_page_listener_++));
    } else if (cmd == "shell:event|unlisten") {
      call.resolve_null();
    } else if (cmd == "shell:event|emit") {
      auto event = call.string_arg("event");
      if (!event) return call.reject(event.error().message());
      auto payload = call.args().contains("payload") ? call.args()["payload"] : nlohmann::json();
      answer(call, emit(*event, payload.dump()));
    } else if (cmd == "shell:clipboard|write_text") {
      auto text = call.string_arg("text");
      if (!text) return call.reject(text.error().message());
      answer(call, write_clipboard_text(*text));
    } else if (cmd == "shell:opener|open_url") {
      auto url = call.string_arg("url");
      if (!url) return call.reject(url.error().message());
      answer(call, open_url(*url));
    } else if (cmd == "shell:autostart|enable") {
      answer(call, autostart_enable());
    } else if (cmd == "shell:autostart|disable") {
      answer(call, autostart_disable());
    } else if (cmd == "shell:autostart|is_enabled") {
      if (auto on = autostart_is_enabled(); on) call.resolve(*on ? "true" : "false");
      else call.reject(on.error().message());
    } else if (cmd == kDeepLinkGetCurrent) {
      auto current = deep_link_current();
      call.resolve(current ? nlohmann::json(*current).dump() : "null");
    } else {
      call.reject(fmt::format("shell operation {} is not available in this shell", cmd));
    }
  }

  // ---- second launch and deep links (main thread)

  bool deep_link_url(const std::string& arg) const {
    if (!g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // Lower-cased by GLib.
    const char* scheme = g_uri_peek_scheme(arg.c_str());
    return scheme != nullptr && std::ranges::find(config_.deep_link_schemes, std::string_view(scheme)) !=
                                    config_.deep_link_schemes.end();
  }

  void take_deep_link(const std::vector<std::string>& args) {
    if (args.size() != 2 || !deep_link_url(args[1])) return;
    {
      std::lock_guard lock(deep_link_mutex_);
      deep_link_ = args[1];
    }
    (void)emit("deep-link://new-url", nlohmann::json::array({args[1]}).dump());
  }

  void second_instance(std::vector<std::string> args, std::string cwd) {
    log::debug(kTarget, "second instance", {log::num("args", static_cast<std::uint64_t>(args.size()))});
    take_deep_link(args);
    if (hooks_.on_second_instance) hooks_.on_second_instance(*this, args, cwd);
  }

  void ready() {
    for (const auto& config : config_.windows) {
      if (auto made = create_on_main(config); !made) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error().chain().c_str());
        setup_failed();
        return;
      }
    }
    if (hooks_.setup) {
      if (auto done = hooks_.setup(*this); !done) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     done.error().message().c_str());
        setup_failed();
        return;
      }
    }
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::Ready, 0});
  }

  void setup_failed() {
    exiting_ = true;
    exit_code_ = 101;
    g_main_loop_quit(loop_);
  }

  ShellConfig config_;
  ShellHooks hooks_;
  std::thread::id main_thread_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  bool own_dmabuf_switch_ = false;  // set by us, not inherited
  std::unique_ptr<SingleInstance> instance_;

  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;  // main thread only

  // Which windows exist, with their page generation; read from any thread.
  mutable std::mutex table_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> live_;
  std::vector<std::string> order_;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool stopped_ = false;

  std::mutex listeners_mutex_;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  ListenerId next_listener_ = 1;
  std::atomic<std::uint64_t> next_page_listener_{1};

  std::mutex deep_link_mutex_;
  std::optional<std::string> deep_link_;

  bool exiting_ = false;
  int exit_code_ = 0;
};

Result<int> GtkShell::run(std::vector<std::string> argv) {
  // Without acceleration no GPU buffers are shared with the web process, and
  // the DMA-BUF renderer's EGL start-up only costs time and memory (measured
  // by the shell benchmark). Set before any other thread reads the environment.
  if (acceleration_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER && g_getenv(kDmabufEnv) == nullptr) {
    g_setenv(kDmabufEnv, "1", TRUE);
    own_dmabuf_switch_ = true;
  }
  auto instance = SingleInstance::acquire(config_.identifier, argv, [this](std::vector<std::string> args, std::string cwd) {
    second_instance(std::move(args), std::move(cwd));
  });
  if (!instance) return fail("single instance", instance.error());
  if (instance->handed_over) return 0;
  instance_ = std::move(instance->primary);

  // WebKit's compositor talks to the X connection from threads of its own.
  XInitThreads();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  build_web_context();
  set_default_icon();
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, &GtkShell::on_terminate, this);
  g_unix_signal_add(SIGINT, &GtkShell::on_terminate, this);

  // A first launch's own URL is recorded and announced now, before anyone listens.
  take_deep_link(argv);
  post([this] { ready(); });
  g_main_loop_run(loop_);

  std::vector<std::string> remaining;
  for (const auto& [label, entry] : windows_) remaining.push_back(label);
  for (const auto& label : remaining) destroy_on_main(label);
  if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::Exit, exit_code_});
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
  }
  drop_tray_host();
  instance_.reset();
  return exit_code_;
}

}  // namespace
}  // namespace gtk

Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv) {
  // Lives until the process ends: tasks other threads post late must find it.
  static gtk::GtkShell* shell = nullptr;
  shell = new gtk::GtkShell(std::move(config), std::move(hooks));
  return shell->run(std::move(argv));
}

}  // namespace murmo::platform
