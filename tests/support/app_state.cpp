/*
 * Builds a shared AppState from AppStateParts. When the caller leaves them out, it supplies an
 * in-memory vault, a recorder sender and a level broadcaster. The account and the latest
 * transcript and toast start empty. The settings and the hotkey binder are wrapped in RwLocks.
 */
#include "support/app_state.h"

#include <utility>

#include "api/client.h"
#include "auth/token_store.h"
#include "support/memory_vault.h"

namespace murmo::testing {

std::shared_ptr<commands::AppState> make_app_state(AppStateParts parts) {
  if (!parts.vault) parts.vault = std::make_shared<MemoryVault>();
  // Only the sender half is kept, and the receiver is dropped at once; the levels broadcaster
  // below does the same with its receiving side.
  if (!parts.recorder_tx) parts.recorder_tx = base::channel<recorder::RecorderEvent>().first;
  if (!parts.levels) parts.levels = base::broadcast<float>(16).first;
  return std::shared_ptr<commands::AppState>(new commands::AppState{
      .api = api::SharedApiClient(api::ApiClient(parts.api_url)),
      .token_store = std::make_shared<auth::CredentialTokenStore>(std::move(parts.vault)),
      .settings = base::RwLock(std::move(parts.settings)),
      .settings_path = std::move(parts.settings_path),
      .account = {},
      .recorder_tx = std::move(*parts.recorder_tx),
      .hotkey = base::RwLock(std::move(parts.binder)),
      .tmp_dir = std::move(parts.tmp_dir),
      .device_name = std::move(parts.device_name),
      .levels = std::move(*parts.levels),
      .latest_transcript = {},
      .latest_toast = {},
  });
}

}  // namespace murmo::testing
