// The application state that command tests and test hosts start from: every
// field has a harmless default (a client of a closed port, an in-memory vault,
// default settings, paths that do not exist), so a caller names only what it
// needs. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "commands/app_state.h"
#include "platform/credentials.h"

namespace murmo::testing {

struct AppStateParts {
  std::string api_url = "http://127.0.0.1:9";
  std::shared_ptr<platform::CredentialVault> vault{};  // none: an in-memory vault
  settings::Settings settings{};
  std::filesystem::path settings_path = "/nonexistent/settings.json";
  std::optional<base::Sender<recorder::RecorderEvent>> recorder_tx{};  // none: nobody receives
  std::optional<hotkey::HotkeyBinder> binder{};
  std::filesystem::path tmp_dir = "/nonexistent/tmp";
  std::string device_name = "test";
  std::optional<audio::LevelSender> levels{};  // none: nobody listens
};

std::shared_ptr<commands::AppState> make_app_state(AppStateParts parts = {});

}  // namespace murmo::testing
