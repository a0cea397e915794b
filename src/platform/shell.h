// The desktop window shell as the program sees it: web-view windows reached by
// label, the page bridge (commands, events, page channels), the typed state
// registry, main-thread posting, clipboard, URL opener, deep links, start at
// login, notifications, message dialogs. Window operations may be called from
// any thread: they are posted to the main thread and return at once. Handlers
// (commands, setup, run events, window events, second instance) are called on
// the main thread.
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
#include "platform/page_assets.h"
#include "platform/state_registry.h"
#include "platform/url.h"
#include "platform/url_scope.h"

namespace murmo::platform {

class Shell;
class TrayHost;  // tray.h

// Logical (scale-independent) units.
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  bool operator==(const Rgba&) const = default;
};

// Physical pixels and the scale factor (physical per logical).
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

enum class Theme { FollowSystem, Light, Dark };

// A window's settings at creation. Unset optionals keep the shell's default.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a path of the embedded pages
  std::optional<std::string> title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;      // takes the focus when shown, window and page
  bool focusable = true;  // can take the focus at all
  bool zoom_hotkeys = false;
  bool drag_drop = true;
  std::optional<Rgba> background;  // shown before the page paints
  // Carried with the compiled-in window table; this shell does not act on them.
  bool use_https_scheme = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  Theme theme = Theme::FollowSystem;
  bool incognito = false;
  bool browser_extensions = false;
  bool javascript_disabled = false;
};

// ---------------------------------------------------------------- events

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  std::string label;

  // Only meaningful for CloseRequested: the window stays.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested and Exit
};

// ---------------------------------------------------------------- windows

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

// ---------------------------------------------------------------- page bridge

// The native end of a page message channel: posts to the page that made it.
class PageChannel {
 public:
  using Sink = std::function<Result<void>(std::uint64_t id, std::string json_text)>;
  PageChannel(std::uint64_t id, Sink sink) : id_(id), sink_(std::move(sink)) {}

  std::uint64_t id() const { return id_; }
  // One message, already JSON text. Fails when the page is gone.
  Result<void> send(std::string json_text) const { return sink_(id_, std::move(json_text)); }

 private:
  std::uint64_t id_;
  Sink sink_;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The deep-link service's one page operation, as the shell answers it and the
// permission set grants it.
inline constexpr std::string_view kDeepLinkGetCurrent = "shell:deep-link|get_current";

// Where a call's answer goes; the shell implements it per call. Any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

// One page call: command name, argument object, calling window, reply slot.
// Copies share the slot; the call is answered at most once (later answers are
// dropped), and a call whose every copy is gone unanswered is rejected.
class CommandCall {
 public:
  CommandCall(Shell* shell, std::string name, nlohmann::json args, std::string window_label,
              std::shared_ptr<ReplySink> sink, PageChannel::Sink channels);

  const std::string& name() const { return name_; }
  const nlohmann::json& args() const { return args_; }
  const std::string& window_label() const { return window_label_; }
  Shell& shell() const { return *shell_; }

  void resolve(std::string json_text) const;
  void resolve_json(const nlohmann::json& value) const { resolve(value.dump()); }
  void resolve_null() const { resolve("null"); }
  void reject(std::string message) const;
  bool answered() const;

  // Argument readers. A missing key or a value of another type is the shell's
  // invalid-argument error naming the key and the command.
  Result<nlohmann::json> json_arg(std::string_view key) const;  // any value, null included
  Result<std::string> string_arg(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32_arg(std::string_view key) const;  // missing/null = none
  Result<PageChannel> channel_arg(std::string_view key) const;
  Error invalid_arg(std::string_view key, std::string_view reason) const;

  // The registered state of type T, or the missing-state error naming `param`.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view param) const;
  Error missing_state(std::string_view param) const;

 private:
  struct Slot;
  Shell* shell_;
  std::string name_;
  nlohmann::json args_;
  std::string window_label_;
  std::shared_ptr<Slot> slot_;
  PageChannel::Sink channels_;
};

// Returns false when the name is not one of the program's commands; the shell
// then rejects the call with its not-found error. A handler that takes the call
// (inline answer, or a copy moved into a task) returns true.
using CommandHandler = std::function<bool(CommandCall& call)>;

// Texts of the shell's own rejections.
std::string not_found_message(std::string_view command);
std::string not_allowed_message(std::string_view command);  // "Command {} not allowed by ACL"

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

// ---------------------------------------------------------------- the shell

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
  void set_tray_host(std::shared_ptr<TrayHost> host) {
    std::lock_guard lock(tray_mutex_);
    tray_host_ = std::move(host);
  }
  std::shared_ptr<TrayHost> tray_host() const {
    std::lock_guard lock(tray_mutex_);
    return tray_host_;
  }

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

 private:
  // The main loop keeps what is posted until the process ends, so a waiter is
  // never told that its job was dropped.
  base::SerialExecutor main_{[this](std::function<void()> job) {
                               post(std::move(job));
                               return true;
                             },
                             [this] { return on_main_thread(); }};
  StateRegistry states_;
  mutable std::mutex tray_mutex_;
  std::shared_ptr<TrayHost> tray_host_;
};

// Builds the desktop shell, checks for a running instance (a second launch hands
// over and gets 0), runs the event loop and returns the exit code. An error means
// the shell could not be built. Defined by the platform layer.
Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv);

// Window names of errors: "window `x` not found".
Error window_not_found(std::string_view label);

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
  return main_.run_and_wait(std::move(fn));
}

template <class T>
Result<std::shared_ptr<T>> CommandCall::state(std::string_view param) const {
  if (auto value = shell_->try_state<T>()) return value;
  return std::unexpected(missing_state(param));
}

}  // namespace murmo::platform
