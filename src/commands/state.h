// The shared application state that the setup step registers once in the
// shell's state registry (command bodies find it with app_state_arg), and the
// parking place of a browser sign-in code. Every field is safe to use from any thread; no code holds two locks at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/client.h"
#include "api/records.h"
#include "audio/capture.h"
#include "auth/token_store.h"
#include "base/runtime.h"
#include "base/rw_lock.h"
#include "hotkey/binder.h"
#include "platform/shell.h"
#include "recorder/types.h"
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
  audio::LevelSender levels;
  base::RwLock<std::optional<std::string>> latest_transcript;
  base::RwLock<std::optional<ToastMessage>> latest_toast;
};

// Holds a browser sign-in code between the deep-link handler and the page.
struct PendingOAuthCode {
  std::mutex mutex;
  std::optional<std::string> code;

  void park(std::string value) {
    std::lock_guard lock(mutex);
    code = std::move(value);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(code, std::nullopt);
  }
};

// The registered AppState, or the shell's missing-state error naming `param`.
inline Result<std::shared_ptr<AppState>> app_state_arg(const platform::CommandCall& call, std::string_view param) {
  return call.state<AppState>(param);
}

}  // namespace murmo::commands
