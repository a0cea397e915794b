// A shell without a desktop for unit tests of the logic above it: records every
// emit, window operation and service call; "main thread" work runs at once on
// the calling thread. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace murmo::testing {

// "show", "set_focus", … as the fakes record and print them.
const char* window_action_name(platform::Shell::WindowAction action);

class FakeShell : public platform::Shell {
 public:
  struct Emit {
    std::string event;
    std::string payload;  // JSON text
  };
  // One window operation, e.g. {"main", "show"}, {"waveform", "set_position 380 576"},
  // {"review", "create"}.
  struct Op {
    std::string label;
    std::string op;
    bool operator==(const Op&) const = default;
  };
  struct FakeWindow {
    platform::WindowConfig config;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::optional<platform::LogicalPosition> position;
    std::optional<platform::LogicalSize> size;
    std::vector<platform::WindowEventHandler> handlers;
  };

  FakeShell();

  // ---- set-up of the fake
  void add_window(platform::WindowConfig config);  // as the shell does at start (recorded as no op)
  void set_primary_monitor(std::optional<platform::Monitor> monitor);
  // The calls a test can make fail.
  enum class Call {
    PrimaryMonitor,
    WindowActions,  // every action, move and resize of a window
    CreateWindow,
    Clipboard,
    DeepLinkRegister,
  };
  // From now on `call` fails (with `on` false, works again).
  void fail(Call call, bool on = true);
  void set_minimized(const std::string& label, bool minimized);

  // ---- driving
  // The user closes the window: CloseRequested, then destroy unless prevented.
  // Returns whether the close was prevented.
  bool user_close(const std::string& label);
  void run_event(const platform::RunEvent& event, const platform::ShellHooks& hooks);
  // The shell's own delivery of deep links, as a later launch brings them.
  using platform::Shell::deliver_deep_links;
  using platform::Shell::deliver_page_loaded;

  // ---- what happened
  std::vector<Emit> emits() const;
  std::vector<Emit> emits_of(const std::string& event) const;
  std::vector<Op> ops() const;
  std::vector<Op> ops_of(const std::string& label) const;
  std::vector<std::string> clipboard() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> opened_folders() const;
  std::vector<int> exit_requests() const;
  int deep_link_registrations() const;
  std::optional<FakeWindow> window(const std::string& label) const;
  void clear_records();

  // ---- platform::Shell
  std::optional<platform::Window> get_window(std::string_view label) override;
  Result<platform::Window> create_window(const platform::WindowConfig& config) override;
  std::vector<platform::Window> webview_windows() override;
  Result<std::optional<platform::Monitor>> primary_monitor() override;
  Result<void> emit(std::string_view event, std::string payload_json) override;
  platform::ListenerId listen(std::string event, platform::EventListener listener) override;
  void unlisten(platform::ListenerId id) override;
  Result<void> write_clipboard_text(std::string text) override;
  Result<void> open_url(std::string url) override;
  Result<void> open_folder(std::filesystem::path folder) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_local_data_dir() override;
  Result<std::filesystem::path> app_log_dir() override;
  Result<void> deep_link_register_all() override;
  std::optional<std::string> deep_link_current() override;
  Result<void> autostart_enable() override;
  Result<void> autostart_disable() override;
  Result<bool> autostart_is_enabled() override;
  // The real (GLib) parser: URL handling is logic, not desktop.
  Result<platform::Url> parse_url(std::string_view text) const override;
  // Kept in `notifications` and `dialogs`; a dialog answers `dialog_choice`.
  void notify(platform::Notification notification, platform::NotifyDone done) override;
  void message_dialog(std::string_view parent_label, platform::MessageDialog dialog,
                      platform::DialogAnswer answer) override;
  void exit(int code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override { return true; }
  Result<void> window_action(std::string_view label, WindowAction action) override;
  Result<void> window_set_position(std::string_view label, platform::LogicalPosition position) override;
  Result<void> window_set_size(std::string_view label, platform::LogicalSize size) override;
  Result<bool> window_is_minimized(std::string_view label) override;
  Result<bool> window_is_visible(std::string_view label) override;
  Result<void> window_on_event(std::string_view label, platform::WindowEventHandler handler) override;

  std::vector<std::string> opener_scope{"mailto:*", "tel:*", "http://*", "https://*"};
  std::filesystem::path data_dir = "/fake/data/app.murmo.desktop";
  std::filesystem::path local_data_dir = "/fake/local/app.murmo.desktop";
  std::optional<std::string> current_deep_link;
  std::vector<platform::Notification> notifications;
  std::vector<std::pair<std::string, platform::MessageDialog>> dialogs;  // parent label, dialog
  std::string dialog_choice = "Ok";

 private:
  void record(std::string label, std::string op);

  mutable std::recursive_mutex mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::vector<Emit> emits_;
  std::vector<Op> ops_;
  std::vector<std::string> clipboard_;
  std::vector<std::string> urls_;
  std::vector<std::string> folders_;
  std::vector<int> exits_;
  std::map<platform::ListenerId, std::pair<std::string, platform::EventListener>> listeners_;
  platform::ListenerId next_listener_ = 1;
  std::optional<platform::Monitor> monitor_ = platform::Monitor{0, 0, 1920, 1080, 1.0};
  std::set<Call> failing_;
  bool autostart_ = false;
  int deep_link_registrations_ = 0;
};

// A reply sink that keeps what the call was answered with.
struct RecordingReply : platform::ReplySink {
  std::mutex mutex;
  std::optional<std::string> value;  // JSON text
  std::optional<std::string> error;
  int answers = 0;
  void resolve(std::string json_text) override;
  void reject(std::string message) override;
};

}  // namespace murmo::testing
