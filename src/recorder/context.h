// What every part of the recorder shares: the context built once by the setup
// step and read by the state machine and each pipeline. Read-only; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "auth/token_store.h"
#include "platform/audio_host.h"

// Held here, typed in the sources that use it: the recorder's interface does
// not carry the paste layer.
namespace murmo::paste {
class Injector;
}  // namespace murmo::paste

namespace murmo::recorder {

// Shared and read-only: built once at setup from the settings as loaded then.
struct RecorderContext {
  std::filesystem::path tmp_dir;
  std::string model;
  std::optional<std::string> input_device;
  api::SharedApiClient api;
  std::shared_ptr<auth::TokenStore> token_store;
  std::shared_ptr<paste::Injector> injector;
  std::optional<platform::LevelSender> levels;
  // Where captures open the microphone.
  std::shared_ptr<platform::AudioHost> audio_host;
};

}  // namespace murmo::recorder
