// The shared application state that the setup step registers once in the
// shell's state registry (command bodies find it with app_state_arg), and the
// parking place of a browser sign-in code. Every field is safe to use from any thread; no code holds two locks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/client.h"
#include "api/records.h"
#include "auth/token_store.h"
#include "base/runtime.h"
#include "base/rw_lock.h"
#include "hotkey/binder.h"
#include "platform/audio_host.h"
#include "platform/shell.h"
#include "recorder/events_states_outputs.h"
#include "settings/settings.h"

namespace murmo::commands {

enum class ToastLevel : std::uint8_t { Info = 0, Success = 1, Error = 2 };

struct ToastMessage {
  std::uint64_t id = 0;
  ToastLevel level = ToastLevel::Info;
  std::string title;
  std::string body;
  std::uint32_t duration_ms = 0;
  bool operator==(const ToastMessage&) const = default;
};

struct AppState {
  api::SharedApiClient api;
  std::shared_ptr<auth::TokenStore> token_store;
  base::RwLock<settings::Settings> settings;
  std::filesystem::path settings_path;
  base::RwLock<std::optional<api::Account>> account;
  base::Sender<recorder::RecorderEvent> recorder_tx;
  // Written once by the setup step, also when its first bind failed, so that
  // a chord saved later from the settings screen is bound at once.
  base::RwLock<std::optional<hotkey::HotkeyBinder>> hotkey;
  std::filesystem::path tmp_dir;
  std::string device_name;
  platform::LevelSender levels;
  base::RwLock<std::optional<std::string>> latest_transcript;
  base::RwLock<std::optional<ToastMessage>> latest_toast;
};

// How long after `oauth_start` its code may arrive and be exchanged. A browser
// sign-in takes a minute or two; the service's own flow ends sooner than this.
inline constexpr std::chrono::minutes kBrowserSignInWindow{10};

// The browser sign-in this program started, and its code between the deep-link
// handler and the page. A callback counts only while such a sign-in is open:
// the first one of either kind (a code or an error) per `oauth_start`, within
// kBrowserSignInWindow, and a code is exchanged once. Any other callback (a
// link opened by someone else) is refused, so it can neither sign the user in
// to another account nor end the user's sign-in with words of its own.
class PendingOAuthCode {
 public:
  using Clock = std::chrono::steady_clock;

  // oauth_start was answered: a new sign-in opens, an earlier one and its code end.
  void begin() {
    std::lock_guard lock(mutex_);
    opened_ = now_();
    accepted_.reset();
    parked_.reset();
  }
  // A delivered code: parked when a sign-in is open and has had no callback yet.
  bool accept(std::string code) {
    std::lock_guard lock(mutex_);
    if (!open_locked() || accepted_) return false;
    accepted_ = code;
    parked_ = std::move(code);
    return true;
  }
  // A delivered error: counts when a sign-in is open and has had no callback
  // yet, and ends that sign-in.
  bool accept_error() {
    std::lock_guard lock(mutex_);
    if (!open_locked() || accepted_) return false;
    end_locked();
    return true;
  }
  // The page left the browser sign-in (cancelled, reloaded, moved on) or
  // another sign-in succeeded: no callback counts until the next begin().
  // True when one was open.
  bool end() {
    std::lock_guard lock(mutex_);
    const bool was_open = open_locked();
    end_locked();
    return was_open;
  }
  // peek_pending_oauth_code: the parked code, once, while its sign-in is open.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    if (!open_locked()) return std::nullopt;
    return std::exchange(parked_, std::nullopt);
  }
  // oauth_exchange: true once for the code the open sign-in received; that
  // ends the sign-in.
  bool claim(std::string_view code) {
    std::lock_guard lock(mutex_);
    if (!open_locked() || !accepted_ || *accepted_ != code) return false;
    end_locked();
    return true;
  }

  // Tests move time on with a clock of their own.
  void set_clock(std::function<Clock::time_point()> now) {
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
  }

 private:
  // An expired sign-in is forgotten with its code.
  bool open_locked() {
    if (opened_ && now_() - *opened_ > kBrowserSignInWindow) end_locked();
    return opened_.has_value();
  }
  void end_locked() {
    opened_.reset();
    accepted_.reset();
    parked_.reset();
  }

  std::mutex mutex_;
  std::function<Clock::time_point()> now_ = Clock::now;
  std::optional<Clock::time_point> opened_;
  std::optional<std::string> accepted_;
  std::optional<std::string> parked_;
};

// The registered AppState, or the shell's missing-state error naming `param`.
inline Result<std::shared_ptr<AppState>> app_state_arg(const platform::CommandCall& call, std::string_view param) {
  return call.state<AppState>(param);
}

}  // namespace murmo::commands
