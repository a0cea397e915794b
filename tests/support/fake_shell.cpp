/*
 * Keeps a map of fake windows plus their creation order, and logs emits, window operations,
 * clipboard writes, opened URLs and folders, and exit codes for tests to read back. One recursive
 * mutex guards all of it, so locked methods can call record and add_window, which lock again.
 * Window handlers, event listeners and dialog answers are copied out under the lock and called
 * after it is released, so they may call back into the shell. A Call in failing_ fails until
 * fail(call, false).
 */
#include "support/fake_shell.h"

#include <fmt/format.h>

#include "platform/linux/glib_url.h"

namespace murmo::testing {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Window;
using platform::WindowConfig;

FakeShell::FakeShell() = default;

// Called from inside locked shell methods as well as from outside them; the recursive mutex allows
// the second lock.
void FakeShell::record(std::string label, std::string op) {
  std::lock_guard lock(mutex_);
  ops_.push_back({std::move(label), std::move(op)});
}

void FakeShell::add_window(WindowConfig config) {
  std::lock_guard lock(mutex_);
  FakeWindow w;
  // `visible` is read before the next line moves config into the window.
  w.visible = config.visible;
  w.config = std::move(config);
  window_order_.push_back(w.config.label);
  windows_[w.config.label] = std::move(w);
}

void FakeShell::set_primary_monitor(std::optional<platform::Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}
// failing_ is a set, so several fail(call) calls are undone by a single fail(call, false).
void FakeShell::fail(Call call, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    failing_.insert(call);
  } else {
    failing_.erase(call);
  }
}
void FakeShell::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  // An unknown label is ignored.
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = minimized;
}

// An unknown label also returns false, the same as a close that was not prevented.
bool FakeShell::user_close(const std::string& label) {
  std::vector<platform::WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // Handlers are copied so they run without the lock held and can call back into the shell.
    handlers = it->second.handlers;
  }
  platform::WindowEvent event;
  event.kind = platform::WindowEvent::Kind::CloseRequested;
  event.label = label;
  for (auto& handler : handlers) handler(event);
  // Checked after every handler has run, so the window stays if any handler prevented the close.
  if (event.close_prevented()) return true;
  std::lock_guard lock(mutex_);
  // The lock is taken again; if a handler already removed the window, both erases do nothing.
  windows_.erase(label);
  std::erase(window_order_, label);
  return false;
}

void FakeShell::run_event(const platform::RunEvent& event, const platform::ShellHooks& hooks) {
  if (hooks.on_run_event) hooks.on_run_event(*this, event);
}

std::vector<FakeShell::Emit> FakeShell::emits() const {
  std::lock_guard lock(mutex_);
  return emits_;
}
std::vector<FakeShell::Emit> FakeShell::emits_of(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emit> out;
  for (const auto& e : emits_)
    if (e.event == event) out.push_back(e);
  return out;
}
std::vector<FakeShell::Op> FakeShell::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}
std::vector<FakeShell::Op> FakeShell::ops_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  std::vector<Op> out;
  for (const auto& op : ops_)
    if (op.label == label) out.push_back(op);
  return out;
}
std::vector<std::string> FakeShell::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}
std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}
std::vector<std::string> FakeShell::opened_folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}
std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}
int FakeShell::deep_link_registrations() const {
  std::lock_guard lock(mutex_);
  return deep_link_registrations_;
}
// Returns a copy, so later changes to the shell do not show in it.
std::optional<FakeShell::FakeWindow> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
// Only the logs are cleared. Windows, listeners, failures, autostart, notifications, dialogs and
// the deep link count stay.
void FakeShell::clear_records() {
  std::lock_guard lock(mutex_);
  emits_.clear();
  ops_.clear();
  clipboard_.clear();
  urls_.clear();
  folders_.clear();
  exits_.clear();
}

std::optional<Window> FakeShell::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Existence is checked only at this moment.
  if (windows_.find(label) == windows_.end()) return std::nullopt;
  return Window(this, std::string(label));
}

Result<Window> FakeShell::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // The failure switch is checked before the duplicate label, so with CreateWindow failing even a
  // duplicate label gets the fake's message.
  if (failing_.contains(Call::CreateWindow))
    return murmo::fail(fmt::format("fake: cannot create window `{}`", config.label));
  if (windows_.find(config.label) != windows_.end())
    return murmo::fail(fmt::format("a window with the label `{}` already exists", config.label));
  // Logged as {label, "create"} before add_window, which logs nothing itself.
  record(config.label, "create");
  add_window(config);
  return Window(this, config.label);
}

std::vector<Window> FakeShell::webview_windows() {
  std::lock_guard lock(mutex_);
  std::vector<Window> out;
  // Creation order, not the alphabetical order of windows_.
  for (const auto& label : window_order_) out.emplace_back(this, label);
  return out;
}

Result<std::optional<platform::Monitor>> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (failing_.contains(Call::PrimaryMonitor)) return murmo::fail("fake: no monitor information");
  // monitor_ set to nullopt by set_primary_monitor means no monitor with success, unlike the
  // PrimaryMonitor failure.
  return monitor_;
}

Result<void> FakeShell::emit(std::string_view event, std::string payload_json) {
  std::vector<platform::EventListener> matching;
  {
    std::lock_guard lock(mutex_);
    // The emit is logged before delivery. Listeners whose event matches exactly are called outside
    // the lock in id order, each with the same payload. A listener added or removed during
    // delivery does not change this round.
    emits_.push_back({std::string(event), payload_json});
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) matching.push_back(entry.second);
  }
  for (auto& listener : matching) listener(payload_json);
  return {};
}

platform::ListenerId FakeShell::listen(std::string event, platform::EventListener listener) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so none is reused.
  auto id = next_listener_++;
  listeners_[id] = {std::move(event), std::move(listener)};
  return id;
}

void FakeShell::unlisten(platform::ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

Result<void> FakeShell::write_clipboard_text(std::string text) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(Call::Clipboard)) return murmo::fail("fake: clipboard unavailable");
  clipboard_.push_back(std::move(text));
  return {};
}

Result<void> FakeShell::open_url(std::string url) {
  std::lock_guard lock(mutex_);
  // Checked against opener_scope, which by default allows mailto, tel, http and https; a refused
  // URL is not logged.
  if (!platform::url_in_scope(url, opener_scope))
    return murmo::fail(fmt::format("URL {} is not allowed by the scope", url));
  urls_.push_back(std::move(url));
  return {};
}

Result<void> FakeShell::open_folder(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(folder.string());
  return {};
}

Result<std::filesystem::path> FakeShell::app_data_dir() {
  return data_dir;
}
Result<std::filesystem::path> FakeShell::app_local_data_dir() {
  return local_data_dir;
}
Result<std::filesystem::path> FakeShell::app_log_dir() {
  // Derived from local_data_dir, e.g. "/fake/local/app.murmo.desktop/logs" by default.
  return local_data_dir / "logs";
}

Result<void> FakeShell::deep_link_register_all() {
  std::lock_guard lock(mutex_);
  if (failing_.contains(Call::DeepLinkRegister)) return murmo::fail("fake: cannot register the URL scheme");
  // Counts only successful registrations.
  ++deep_link_registrations_;
  return {};
}

std::optional<std::string> FakeShell::deep_link_current() {
  std::lock_guard lock(mutex_);
  return current_deep_link;
}

Result<void> FakeShell::autostart_enable() {
  std::lock_guard lock(mutex_);
  autostart_ = true;
  return {};
}
Result<void> FakeShell::autostart_disable() {
  std::lock_guard lock(mutex_);
  autostart_ = false;
  return {};
}
Result<bool> FakeShell::autostart_is_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

Result<platform::Url> FakeShell::parse_url(std::string_view text) const {
  return platform::gtk::parse_url(text);
}

void FakeShell::notify(platform::Notification notification, platform::NotifyDone done) {
  {
    std::lock_guard lock(mutex_);
    notifications.push_back(std::move(notification));
  }
  // `done` is called at once with an empty value, after the lock is released.
  done({});
}

void FakeShell::message_dialog(std::string_view parent_label, platform::MessageDialog dialog,
                               platform::DialogAnswer answer) {
  std::string choice;
  {
    std::lock_guard lock(mutex_);
    dialogs.emplace_back(std::string(parent_label), std::move(dialog));
    choice = dialog_choice;
  }
  // The choice is read under the lock and given after its release, so the callback may call into
  // the shell.
  answer(std::move(choice));
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only logs the code; the fake keeps running.
  exits_.push_back(code);
}

void FakeShell::post(std::function<void()> task) {
  // Runs at once on the calling thread, matching on_main_thread() returning true.
  task();
}

const char* window_action_name(platform::Shell::WindowAction action) {
  static constexpr const char* kNames[] = {"show",  "hide",    "set_focus",      "unminimize",
                                           "close", "destroy", "start_dragging", "toggle_maximize"};
  // Indexed by the enum's underlying value, so the names must stay in the same order as
  // WindowAction's enumerators.
  return kNames[static_cast<int>(action)];
}

Result<void> FakeShell::window_action(std::string_view label, WindowAction action) {
  // A unique_lock so that Close can drop it before calling user_close.
  std::unique_lock lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  // Logged before the failure check, so a failing action still shows in ops().
  record(std::string(label), window_action_name(action));
  if (failing_.contains(Call::WindowActions))
    return murmo::fail(fmt::format("fake: window `{}` operation failed", label));
  FakeWindow& w = it->second;
  switch (action) {
    case WindowAction::Show:
      w.visible = true;
      break;
    case WindowAction::Hide:
      w.visible = false;
      break;
    case WindowAction::SetFocus:
      w.focused = true;
      break;
    case WindowAction::Unminimize:
      w.minimized = false;
      break;
    // Unlike Close, Destroy runs no CloseRequested handlers.
    case WindowAction::Destroy:
      windows_.erase(it);
      std::erase(window_order_, std::string(label));
      break;
    case WindowAction::Close:
      // Unlocked so the close handlers run without the lock; `it` is not used after this point,
      // since user_close may erase the window.
      lock.unlock();
      user_close(std::string(label));
      break;
    case WindowAction::StartDragging:
    // Only logged.
    case WindowAction::ToggleMaximize:
      break;
  }
  return {};
}

Result<void> FakeShell::window_set_position(std::string_view label, LogicalPosition position) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  // E.g. "set_position 380 576". The position is stored only when WindowActions is not failing.
  record(std::string(label), fmt::format("set_position {} {}", position.x, position.y));
  if (failing_.contains(Call::WindowActions))
    return murmo::fail(fmt::format("fake: window `{}` operation failed", label));
  it->second.position = position;
  return {};
}

Result<void> FakeShell::window_set_size(std::string_view label, LogicalSize size) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  record(std::string(label), fmt::format("set_size {} {}", size.width, size.height));
  if (failing_.contains(Call::WindowActions))
    return murmo::fail(fmt::format("fake: window `{}` operation failed", label));
  it->second.size = size;
  return {};
}

Result<bool> FakeShell::window_is_minimized(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  // Read only: no op is logged and the WindowActions failure does not apply.
  return it->second.minimized;
}

Result<bool> FakeShell::window_is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  return it->second.visible;
}

Result<void> FakeShell::window_on_event(std::string_view label, platform::WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(platform::window_not_found(label));
  // Kept in registration order; user_close runs them in that order.
  it->second.handlers.push_back(std::move(handler));
  return {};
}

void RecordingReply::resolve(std::string json_text) {
  std::lock_guard lock(mutex);
  value = std::move(json_text);
  // Each answer bumps `answers`, so a test can check that a call was answered once; after both
  // resolve and reject, `value` and `error` are both kept.
  ++answers;
}

void RecordingReply::reject(std::string message) {
  std::lock_guard lock(mutex);
  error = std::move(message);
  ++answers;
}

}  // namespace murmo::testing
