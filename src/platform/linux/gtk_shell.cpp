/*
 * Runs the GTK shell. GtkShell owns the main loop, the windows keyed by label, the web context and
 * the event listeners. It serves the Shell interface from any thread, either by posting work to
 * the main thread or by running work there and waiting for the result. run() initialises GTK and
 * WebKit and posts ready(), which creates the configured windows, calls the setup hook and
 * attaches the hand-over handler. run() then runs the loop until begin_exit or setup_failed quits
 * it, and afterwards destroys the remaining windows, stops the main queue and drops the instance.
 * Window state lives in windows_ on the main thread, while labels_ mirrors which labels exist for
 * callers on other threads.
 */
#include "platform/linux/gtk_shell.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"
#include "base/log_targets.h"
#include "platform/bridge.h"
#include "platform/folders.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/glib_url.h"
#include "platform/linux/gtk_bridge.h"
#include "platform/linux/gtk_desktop_entry.h"
#include "platform/linux/gtk_instance.h"
#include "platform/linux/gtk_main_queue.h"
#include "platform/linux/gtk_main_thread.h"
#include "platform/linux/gtk_notices.h"
#include "platform/linux/gtk_web_context.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/gtk_window_labels.h"
#include "platform/shell.h"
#include "platform/shell_operations.h"

namespace murmo::platform {
namespace gtk {
namespace {

class GtkShell final : public Shell, private WindowOwner {
 public:
  GtkShell(ShellConfig config, ShellHooks hooks) : config_(std::move(config)), hooks_(std::move(hooks)) {
    // The thread that builds the shell becomes the main thread, whether or not claim_instance
    // bound one before.
    bind_main_thread();
  }

  Result<int> run(std::vector<std::string> argv, std::unique_ptr<PrimaryInstance> instance);
  // Whether run() got as far as the main loop (and so the setup step).
  bool loop_ran() const { return loop_ != nullptr; }

  // ---- Shell
  std::optional<Window> get_window(std::string_view label) override {
    // Reads labels_, not windows_, so it answers on any thread without waiting for the main loop.
    if (!labels_.has(label)) return std::nullopt;
    return Window(this, std::string(label));
  }

  Result<Window> create_window(const WindowConfig& config) override {
    // Creating a window touches GTK, so the work runs on the main thread while the caller waits
    // for the result.
    return run_on_main([this, config]() -> Result<Window> { return create_on_main(config); });
  }

  std::vector<Window> webview_windows() override {
    // A snapshot of labels_: a window may be gone by the time one of these handles is used.
    std::vector<Window> out;
    for (const auto& label : labels_.labels()) out.emplace_back(this, label);
    return out;
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    return run_on_main([]() -> Result<std::optional<Monitor>> { return primary_monitor_now(); });
  }

  Result<void> emit(std::string_view event, std::string payload_json) override {
    // The script is built on the calling thread; the lambda owns copies of the event and payload
    // because it may run after this frame.
    auto script = event_dispatch_script(event, payload_json);
    auto deliver = [this, event = std::string(event), payload = std::move(payload_json), script = std::move(script)] {
      MURMO_DCHECK_MAIN_THREAD();
      // Every window's page gets the event first, then the native listeners.
      for (auto& [label, entry] : windows_) evaluate_script(entry->view, script);
      std::vector<EventListener> matching;
      {
        // Matching listeners are copied out under the lock and called outside it, so a listener
        // may call listen or unlisten without deadlocking on the non-recursive mutex.
        std::lock_guard lock(listeners_mutex_);
        for (auto& [id, listener] : listeners_)
          if (listener.first == event) matching.push_back(listener.second);
      }
      for (auto& listener : matching) listener(payload);
    };
    // On the main thread the windows see the event before emit returns.
    if (on_main_thread())
      deliver();
    else
      post(std::move(deliver));
    return {};
  }

  ListenerId listen(std::string event, EventListener listener) override {
    std::lock_guard lock(listeners_mutex_);
    // Ids count up from 1.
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
      // GTK is used from the main thread only, so the clipboard is set there.
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return fail("no clipboard");
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      return {};
    });
  }

  Result<void> open_url(std::string url) override {
    // Only URLs the opener scope admits are launched; open_folder has no such check.
    if (!url_in_scope(url, config_.opener_scope))
      return fail(fmt::format("URL {} is not allowed by the opener scope", url));
    return launch_default(url);
  }

  Result<void> open_folder(std::filesystem::path folder) override {
    GError* err = nullptr;
    // The path becomes a file URI so that the default handler for it is launched.
    GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &err));
    if (uri == nullptr) return fail(fmt::format("open {}: {}", folder.string(), take_error(err)));
    return launch_default(uri.get());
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
  Result<Url> parse_url(std::string_view text) const override { return gtk::parse_url(text); }

  void notify(Notification notification, NotifyDone done) override {
    MURMO_DCHECK_MAIN_THREAD();
    send_notification(config_.product_name, notification, std::move(done));
  }

  void message_dialog(std::string_view parent_label, MessageDialog dialog, DialogAnswer answer) override {
    MURMO_DCHECK_MAIN_THREAD();
    auto it = windows_.find(parent_label);
    run_message_dialog(it != windows_.end() ? it->second->window : nullptr, dialog, std::move(answer));
  }

  void exit(int code) override {
    // A posted begin_exit would be refused once the queue is stopped, so the process ends here;
    // stdout is flushed because _Exit skips the stdio flush.
    if (main_queue().stopped()) {
      // The loop is gone: nothing can take the request any more.
      std::fflush(stdout);
      std::_Exit(code);
    }
    // begin_exit runs on the main thread, where any request after the first is ignored.
    post([this, code] { begin_exit(code); });
  }

  // A post refused after the loop has ended is dropped without notice.
  void post(std::function<void()> task) override { (void)main_thread_executor().post(std::move(task)); }

  bool on_main_thread() const override { return gtk::on_main_thread(); }

  Result<void> window_action(std::string_view label, WindowAction action) override {
    // Returns before the action is applied; only a missing window is reported.
    return post_to_window(label, [action](WindowEntry& e) { apply_action(e, action); });
  }

  Result<void> window_set_position(std::string_view label, LogicalPosition position) override {
    return post_to_window(label, [position](WindowEntry& e) {
      gtk_window_move(e.window, static_cast<gint>(position.x), static_cast<gint>(position.y));
    });
  }

  Result<void> window_set_size(std::string_view label, LogicalSize size) override {
    return post_to_window(label, [size](WindowEntry& e) { apply_size(e, size); });
  }

  Result<bool> window_is_minimized(std::string_view label) override {
    // Reads the entry's own record of minimisation, on the main thread.
    return on_window<bool>(label, [](WindowEntry& e) -> Result<bool> { return e.minimized; });
  }

  Result<bool> window_is_visible(std::string_view label) override {
    return on_window<bool>(label, [](WindowEntry& e) -> Result<bool> {
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(e.window)));
    });
  }

  Result<void> window_on_event(std::string_view label, WindowEventHandler handler) override {
    // mutable so the handler can be moved into the entry rather than copied.
    return on_window<void>(label, [handler = std::move(handler)](WindowEntry& e) mutable -> Result<void> {
      e.handlers.push_back(std::move(handler));
      return {};
    });
  }

 private:
  // Runs `fn` on the window's entry on the main thread later; fails at once
  // when there is no such window, and does nothing if it is gone by then.
  Result<void> post_to_window(std::string_view label, std::function<void(WindowEntry&)> fn) {
    // The check uses labels_; a window that closes before the task runs is covered by the find
    // inside it.
    if (!get_window(label)) return std::unexpected(window_not_found(label));
    post([this, label = std::string(label), fn = std::move(fn)] {
      MURMO_DCHECK_MAIN_THREAD();
      auto it = windows_.find(label);
      if (it != windows_.end()) fn(*it->second);
    });
    return {};
  }

  // Runs `fn` on the window's entry on the main thread and waits for its result.
  template <class R, class F>
  Result<R> on_window(std::string_view label, F fn) {
    return run_on_main([this, label = std::string(label), fn = std::move(fn)]() mutable -> Result<R> {
      MURMO_DCHECK_MAIN_THREAD();
      auto it = windows_.find(label);
      // The window is looked up again here, on the main thread, because it may have gone since the
      // call.
      if (it == windows_.end()) return std::unexpected(window_not_found(label));
      return fn(*it->second);
    });
  }

  // ---- exit

  static gboolean on_terminate(gpointer self) {
    // Registered for SIGTERM and SIGINT as GLib Unix signal sources, so it runs in loop context,
    // not in a signal handler.
    static_cast<GtkShell*>(self)->begin_exit(0);
    // The source stays; a later signal finds exiting_ set and does nothing.
    return G_SOURCE_CONTINUE;
  }

  void begin_exit(int code) {
    // Only the first request counts: its code becomes the exit code, and the hook sees
    // ExitRequested once.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    // Runs after whatever the handler queued (the window destroys).
    post([this] { g_main_loop_quit(loop_); });
  }

  Result<void> launch_default(const std::string& uri) {
    return run_on_main([this, &uri]() -> Result<void> {
      GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
      // The renderer switch is this process's own; a browser started from here must not inherit it.
      if (own_dmabuf_switch_) g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context.get()), kDmabufEnv);
      GError* err = nullptr;
      const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), &err);
      if (!launched) return fail(fmt::format("open {}: {}", uri, take_error(err)));
      return {};
    });
  }

  // ---- windows (main thread)

  WebKitWebView* related_view() const {
    MURMO_DCHECK_MAIN_THREAD();
    // The first window in label order that has a view; null when there is none.
    for (const auto& [label, entry] : windows_)
      if (entry->view) return entry->view;
    return nullptr;
  }

  Result<Window> create_on_main(const WindowConfig& config) {
    MURMO_DCHECK_MAIN_THREAD();
    // No new window once exiting has begun; this also stops configured windows from being rebuilt.
    if (exiting_) return fail("the application is exiting");
    if (windows_.find(config.label) != windows_.end())
      return fail(fmt::format("a window with the label `{}` already exists", config.label));
    if (config.label.empty()) return fail("a window needs a label");

    auto entry = build_window(*this, config, web_.context, web_.settings, related_view());
    WindowEntry& e = *entry;
    // The entry is registered in both maps before start_window, so anything start_window triggers
    // can already find it by label.
    labels_.add(config.label);
    windows_[config.label] = std::move(entry);
    start_window(e);
    return Window(this, config.label);
  }

  // ---- WindowOwner

  void close_requested(const std::string& label) override {
    MURMO_DCHECK_MAIN_THREAD();
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    event.label = label;
    // Handlers are copied, so one that changes the handler list or destroys the window leaves this
    // loop intact.
    auto handlers = it->second->handlers;
    for (auto& handler : handlers) handler(event);
    // Any handler may prevent the close; otherwise the window is torn down.
    if (!event.close_prevented()) destroy_window(label);
  }

  // The window's entry, out of the registry; none when there is no such window.
  std::unique_ptr<WindowEntry> take_entry(const std::string& label) {
    MURMO_DCHECK_MAIN_THREAD();
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    // The entry leaves both registries before teardown, so nothing can find a window that is half
    // torn down.
    std::unique_ptr<WindowEntry> entry = std::move(it->second);
    windows_.erase(it);
    labels_.remove(label);
    return entry;
  }

  void destroy_window(const std::string& label) override {
    if (auto entry = take_entry(label)) tear_down_window(std::move(entry));
  }

  // Gone as if closed. A window of the configuration (the main window) comes
  // back hidden with its handlers, as at start, for whatever shows it next.
  void destroyed_elsewhere(const std::string& label) override {
    auto entry = take_entry(label);
    if (!entry) return;
    auto configured = std::ranges::find(config_.windows, label, &WindowConfig::label);
    // For example, a window listed in config_.windows is rebuilt, while one made by create_window
    // stays gone; neither is rebuilt while exiting.
    const bool again = configured != config_.windows.end() && !exiting_;
    // The handlers that release_window gives back are carried over to the rebuilt window.
    auto handlers = release_window(std::move(entry), !again);
    if (!again) return;
    post([this, config = *configured, handlers = std::move(handlers)]() mutable {
      config.visible = false;
      // Handlers are restored only when the rebuild succeeds; create_on_main fails once exiting
      // has begun.
      if (create_on_main(config)) windows_[config.label]->handlers = std::move(handlers);
    });
  }

  void page_committed(const std::string& label) override {
    // A new document: channels of the old one are gone.
    labels_.next_generation(label);
    deliver_page_loaded(label);
  }

  void page_message(WindowEntry& e, JSCValue* value, WebKitScriptMessageReply* reply) override {
    // Whether the page lies on the local origin is decided for each message from the view's
    // current URI, then passed to route_call.
    const bool local = is_local_uri(webkit_web_view_get_uri(e.view));
    receive_page_message(
        *this, value, reply, e.config.label, channel_sink(e.config.label),
        [this, local](CommandCall& call) { route_call(call, local, config_.allowed, hooks_.commands, operations_); });
  }

  // ---- page channels

  PageChannel::Sink channel_sink(const std::string& label) {
    // The sink is bound to the page generation current when the channel was made; once a new
    // document commits, sends fail at once.
    const std::uint64_t generation = labels_.generation(label);
    return [this, label, generation](std::uint64_t id, std::string text) -> Result<void> {
      if (!labels_.is_current(label, generation)) return fail(fmt::format("the page of channel {} is gone", id));
      post([this, label, generation, script = channel_dispatch_script(id, text)] {
        // Checked again on the main thread, because a new page may have committed while the task
        // waited.
        if (!labels_.is_current(label, generation)) return;
        MURMO_DCHECK_MAIN_THREAD();
        if (auto w = windows_.find(label); w != windows_.end()) evaluate_script(w->second->view, script);
      });
      return {};
    };
  }

  // ---- second launch and deep links (main thread)

  bool deep_link_url(const std::string& arg) const {
    // A later launch's argument is bytes; a URL is text.
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return false;
    if (!g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // Lower-cased by GLib.
    const char* scheme = g_uri_peek_scheme(arg.c_str());
    return scheme != nullptr &&
           std::ranges::find(config_.deep_link_schemes, std::string_view(scheme)) != config_.deep_link_schemes.end();
  }

  void take_deep_link(const std::vector<std::string>& args) {
    // Only a command line with exactly one argument after the program name counts: {prog, url}
    // does, but {prog, --flag, url} does not.
    if (args.size() != 2 || !deep_link_url(args[1])) return;
    {
      std::lock_guard lock(deep_link_mutex_);
      deep_link_ = args[1];
    }
    const std::string payload = nlohmann::json::array({args[1]}).dump();
    (void)emit("deep-link://new-url", payload);
    deliver_deep_links(payload);
  }

  void second_instance(std::vector<std::string> args, std::string cwd) {
    base::log::debug(base::log::target::kShell, "second instance",
                     {base::log::num("args", static_cast<std::uint64_t>(args.size()))});
    take_deep_link(args);
    if (hooks_.on_second_instance) hooks_.on_second_instance(*this, args, cwd);
  }

  // ---- start

  void build_web_context() {
    auto data = app_data_dir();
    auto cache = cache_home();
    // A folder that cannot be found gives an empty path, which leaves storage in WebKit's default
    // place.
    std::string data_dir = data ? (*data / "webview").string() : std::string();
    std::string cache_dir = cache ? (*cache / config_.identifier / "webview").string() : std::string();
    web_ = gtk::build_web_context(&config_.asset, data_dir, cache_dir);
  }

  void ready() {
    // Windows are created in configuration order; the first failure ends start-up with code 101.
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
    // Later launches reach the program once it can listen for them; one that
    // came during start-up arrives now.
    if (instance_)
      instance_->on_hand_over(
          [this](std::vector<std::string> args, std::string cwd) { second_instance(std::move(args), std::move(cwd)); });
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::Ready, 0});
  }

  void setup_failed() {
    // Quits the loop directly, without the ExitRequested event; run() then returns 101.
    exiting_ = true;
    exit_code_ = 101;
    g_main_loop_quit(loop_);
  }

  ShellConfig config_;
  ShellHooks hooks_;
  GMainLoop* loop_ = nullptr;
  WebContext web_;
  bool own_dmabuf_switch_ = false;  // set by us, not inherited
  std::unique_ptr<PrimaryInstance> instance_;
  ShellOperations operations_{*this};

  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;  // main thread only

  // Which windows exist, with their page generation; read from any thread.
  WindowLabels labels_;

  std::mutex listeners_mutex_;
  // From id to the event name and its listener.
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  ListenerId next_listener_ = 1;

  std::mutex deep_link_mutex_;
  // The latest deep link, read by deep_link_current from any thread.
  std::optional<std::string> deep_link_;

  // Set by begin_exit or setup_failed.
  bool exiting_ = false;
  int exit_code_ = 0;
};

Result<int> GtkShell::run(std::vector<std::string> argv, std::unique_ptr<PrimaryInstance> instance) {
  // Set before any other thread reads the environment.
  own_dmabuf_switch_ = disable_dmabuf_renderer_if_unaccelerated();
  instance_ = std::move(instance);

  // WebKit's compositor talks to the X connection from threads of its own.
  XInitThreads();
  // Fails when there is no display; the loop has not been made, so run_shell does not keep the
  // shell.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  guard_event_dispatch();
  build_web_context();
  set_default_icon(config_.default_icon_rgba, config_.default_icon_width, config_.default_icon_height);
  // The loop runs on the default context, which is the one that MainQueue wakes with idle sources.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, &GtkShell::on_terminate, this);
  g_unix_signal_add(SIGINT, &GtkShell::on_terminate, this);

  // A first launch's own URL is recorded and announced now, before anyone listens.
  take_deep_link(argv);
  post([this] { ready(); });
  g_main_loop_run(loop_);

  // Labels are copied first, because destroy_window erases entries from windows_ and would break
  // iteration over it.
  std::vector<std::string> remaining;
  for (const auto& [label, entry] : windows_) remaining.push_back(label);
  for (const auto& label : remaining) destroy_window(label);
  // The exit hook runs once every window is gone, with the code from begin_exit or setup_failed.
  if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent{RunEvent::Kind::Exit, exit_code_});
  // From here posts are refused and tasks still queued are dropped unrun.
  main_queue().stop();
  drop_tray_host();
  instance_.reset();
  return exit_code_;
}

}  // namespace
}  // namespace gtk

Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv,
                      std::unique_ptr<PrimaryInstance> instance) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(config), std::move(hooks));
  Result<int> code = shell->run(std::move(argv), std::move(instance));
  // Once its loop has run, the setup has given it to tasks that may call it
  // until the process ends (their posts are refused by then): it stays for them.
  [[maybe_unused]] static gtk::GtkShell* kept = nullptr;
  if (shell->loop_ran()) kept = shell.release();
  return code;
}

}  // namespace murmo::platform
