// The desktop window shell as the program sees it: web-view windows reached by
// label (window.h), page calls (command_call.h) and events, main-thread posting,
// clipboard, URL opener, deep links, start at login, notifications, message
// dialogs; it carries the typed state registry and the tray slot. Window operations may be called from any thread:
// they are posted to the main thread and return at once. Handlers (commands,
// setup, run events, window events, second instance) run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/serial_executor.h"
#include "platform/command_call.h"
#include "platform/page_assets.h"
#include "platform/state_registry.h"
#include "platform/tray_slot.h"
#include "platform/url.h"
#include "platform/url_scope.h"
#include "platform/window.h"

namespace murmo::platform {

class Shell;
class TrayHost;  // tray.h

// A handle of a window by label; cheap to copy, valid on any thread. Actions are
// posted to the main thread; they fail at once only when the window is gone.
class Window {
 public:
  Window(Shell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> unminimize() const;
  Result<void> close() const;    // as if the user closed it: CloseRequested first
  Result<void> destroy() const;  // no CloseRequested
  Result<void> set_position(LogicalPosition position) const;
  Result<void> set_size(LogicalSize size) const;
  Result<bool> is_minimized() const;
  Result<bool> is_visible() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  // Called on the main thread for every event of this window.
  Result<void> on_window_event(WindowEventHandler handler) const;

 private:
  Shell* shell_;
  std::string label_;
};

// ---------------------------------------------------------------- notifications and dialogs

// Offered to the pages; the program itself shows neither.
struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or a file URL; empty: none
};

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
  std::string message;
  std::optional<std::string> title;
  Kind kind = Kind::Info;
  Buttons buttons = Buttons::Ok;
};

// Called once on the main thread: the button chosen ("Ok", "Cancel", "Yes",
// "No"; a dialog closed otherwise answers "Cancel", or "No" without a cancel
// button, or "Ok" for a lone "Ok"), or why the dialog could not be shown.
using DialogAnswer = std::function<void(Result<std::string>)>;
// Called once on the main thread when the notification was handed over.
using NotifyDone = std::function<void(Result<void>)>;

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const std::string& payload_json)>;

// The inputs the shell is built from (the compiled-in context, as plain values).
struct ShellConfig {
  std::string identifier;  // "app.murmo.desktop": folders and single-instance names
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // created hidden-or-not at start, before setup
  std::vector<std::string> deep_link_schemes;
  // Decompressed bytes of a page file by exact key ("/index.html"), or none.
  AssetLookup asset;
  // Whether a page of `window` (on the local origin when `local`) may call the
  // shell operation `command` (full name, "shell:window|hide").
  std::function<bool(std::string_view command, std::string_view window, bool local)> allowed;
  // URL patterns the opener accepts ("https://*"; url_scope.h).
  std::vector<std::string> opener_scope;
  // RGBA rows top to bottom; used for windows without an icon of their own.
  std::vector<std::uint8_t> default_icon_rgba;
  int default_icon_width = 0;
  int default_icon_height = 0;
};

struct ShellHooks {
  CommandHandler commands;
  // Called once on the main thread after the configured windows exist. An error
  // ends the process with exit code 101.
  std::function<Result<void>(Shell&)> setup;
  std::function<void(Shell&, const RunEvent&)> on_run_event;
  std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- windows
  virtual std::optional<Window> get_window(std::string_view label) = 0;
  // Creates on the main thread (waits for it). Fails when the label exists.
  virtual Result<Window> create_window(const WindowConfig& config) = 0;
  virtual std::vector<Window> webview_windows() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // ---- events: to every page and every native listener, in emit order
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
  Result<void> emit_json(std::string_view event, const nlohmann::json& payload) { return emit(event, payload.dump()); }
  virtual ListenerId listen(std::string event, EventListener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // ---- services
  virtual Result<void> write_clipboard_text(std::string text) = 0;
  // Opens in the default handler; only URLs in the opener scope.
  virtual Result<void> open_url(std::string url) = 0;
  virtual Result<void> open_folder(std::filesystem::path folder) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;  // roaming: its "tmp"
  virtual Result<std::filesystem::path> app_local_data_dir() = 0;
  virtual Result<std::filesystem::path> app_log_dir() = 0;  // local data + "logs"
  // Registers every configured deep-link scheme for the current user.
  virtual Result<void> deep_link_register_all() = 0;
  virtual std::optional<std::string> deep_link_current() = 0;
  // Called with the JSON array of URLs whenever the shell itself receives deep
  // links (a later launch's command line), on the main thread. Only the shell
  // delivers here: a page that emits "deep-link://new-url" reaches the pages'
  // and listen()'s listeners, never these.
  void on_deep_links(EventListener listener) {
    std::lock_guard lock(native_listeners_mutex_);
    deep_link_listeners_.push_back(std::move(listener));
  }
  // Called with a window's label whenever its view starts showing a new
  // document (the first load, a reload, a navigation), on the main thread.
  void on_page_loaded(EventListener listener) {
    std::lock_guard lock(native_listeners_mutex_);
    page_listeners_.push_back(std::move(listener));
  }
  // Start at login: offered, never switched on by the shell itself.
  virtual Result<void> autostart_enable() = 0;
  virtual Result<void> autostart_disable() = 0;
  virtual Result<bool> autostart_is_enabled() = 0;
  // An absolute URL split into its parts by the platform's URL library; any thread.
  virtual Result<Url> parse_url(std::string_view text) const = 0;
  // Main thread; both return at once and answer later.
  virtual void notify(Notification notification, NotifyDone done) = 0;
  // Modal for the window `parent_label` when it exists.
  virtual void message_dialog(std::string_view parent_label, MessageDialog dialog, DialogAnswer answer) = 0;

  // Asks the event loop to end with `code` (ExitRequested, then Exit).
  virtual void exit(int code) = 0;

  // ---- main thread
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs `fn` on the main thread and waits for its result (at once when already there).
  template <class F>
  auto run_on_main(F fn) -> std::invoke_result_t<F>;

  // ---- typed state registry (state_registry.h): one value per type, looked up from any thread
  template <class T>
  bool manage(std::shared_ptr<T> value) {  // false (value dropped) when T is registered
    return states_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_state<T>();
  }

  // ---- notification area (tray.h); set by whoever builds the tray host, dropped at exit
  void set_tray_host(std::shared_ptr<TrayHost> host) { tray_.set(std::move(host)); }
  std::shared_ptr<TrayHost> tray_host() const { return tray_.get(); }

  // ---- window operations behind Window (posted; fail when the window is gone)
  enum class WindowAction { Show, Hide, SetFocus, Unminimize, Close, Destroy, StartDragging, ToggleMaximize };
  virtual Result<void> window_action(std::string_view label, WindowAction action) = 0;
  virtual Result<void> window_set_position(std::string_view label, LogicalPosition position) = 0;
  virtual Result<void> window_set_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<bool> window_is_minimized(std::string_view label) = 0;
  virtual Result<bool> window_is_visible(std::string_view label) = 0;
  virtual Result<void> window_on_event(std::string_view label, WindowEventHandler handler) = 0;

 protected:
  void drop_tray_host() { set_tray_host(nullptr); }
  void deliver_deep_links(const std::string& payload_json) { call_all(deep_link_listeners_, payload_json); }
  void deliver_page_loaded(const std::string& label) { call_all(page_listeners_, label); }

 private:
  // Called without the lock: a listener may register another.
  void call_all(const std::vector<EventListener>& registered, const std::string& text) {
    std::vector<EventListener> listeners;
    {
      std::lock_guard lock(native_listeners_mutex_);
      listeners = registered;
    }
    for (auto& listener : listeners) listener(text);
  }

  StateRegistry states_;
  TraySlot tray_;
  std::mutex native_listeners_mutex_;
  std::vector<EventListener> deep_link_listeners_;
  std::vector<EventListener> page_listeners_;
};

// ---------------------------------------------------------------- single instance

// The running instance's end of the hand-over: later launches' command lines
// (program first) and working folders reach the handler on the main thread.
// Defined by the platform layer.
class PrimaryInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  virtual ~PrimaryInstance() = default;
  // Hand-overs that came before the handler are delivered from the main loop.
  virtual void on_hand_over(Handler handler) = 0;
};

struct InstanceCheck {
  // This process is the first; none when no other instance can be detected.
  std::unique_ptr<PrimaryInstance> primary;
  // A later launch that has handed `argv` over: it ends with 0.
  bool handed_over = false;
};

// Decides whether this process is the first instance of `identifier`; a later
// launch hands its command line and working folder over before it returns.
// Main thread, before start-up reads anything of the user's beyond its
// environment. An error only for an identifier or lock that cannot be used.
Result<InstanceCheck> claim_instance(const std::string& identifier, const std::vector<std::string>& argv);

// Builds the desktop shell, checks for a running instance (a second launch hands
// over and gets 0), runs the event loop and returns the exit code. An error means
// the shell could not be built. Defined by the platform layer.
Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv);
// The same for a process that has made the check already (claim_instance) and
// is the first; `instance` null: no other instance can be detected.
Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv,
                      std::unique_ptr<PrimaryInstance> instance);

// ---------------------------------------------------------------- inline definitions

inline Result<void> Window::show() const {
  return shell_->window_action(label_, Shell::WindowAction::Show);
}
inline Result<void> Window::hide() const {
  return shell_->window_action(label_, Shell::WindowAction::Hide);
}
inline Result<void> Window::set_focus() const {
  return shell_->window_action(label_, Shell::WindowAction::SetFocus);
}
inline Result<void> Window::unminimize() const {
  return shell_->window_action(label_, Shell::WindowAction::Unminimize);
}
inline Result<void> Window::close() const {
  return shell_->window_action(label_, Shell::WindowAction::Close);
}
inline Result<void> Window::destroy() const {
  return shell_->window_action(label_, Shell::WindowAction::Destroy);
}
inline Result<void> Window::set_position(LogicalPosition position) const {
  return shell_->window_set_position(label_, position);
}
inline Result<void> Window::set_size(LogicalSize size) const {
  return shell_->window_set_size(label_, size);
}
inline Result<bool> Window::is_minimized() const {
  return shell_->window_is_minimized(label_);
}
inline Result<bool> Window::is_visible() const {
  return shell_->window_is_visible(label_);
}
inline Result<std::optional<Monitor>> Window::primary_monitor() const {
  return shell_->primary_monitor();
}
inline Result<void> Window::on_window_event(WindowEventHandler handler) const {
  return shell_->window_on_event(label_, std::move(handler));
}

template <class F>
auto Shell::run_on_main(F fn) -> std::invoke_result_t<F> {
  // Over post(): the main loop keeps what is posted until the process ends, so
  // a waiter is never told that its job was dropped.
  const base::SerialExecutor main(
      [this](std::function<void()> job) {
        post(std::move(job));
        return true;
      },
      [this] { return on_main_thread(); });
  return main.run_and_wait(std::move(fn));
}

template <class T>
Result<std::shared_ptr<T>> CommandCall::state(std::string_view param) const {
  if (auto value = shell_->try_state<T>()) return value;
  return std::unexpected(missing_state(param));
}

}  // namespace murmo::platform
