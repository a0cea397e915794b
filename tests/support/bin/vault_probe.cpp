// Loads, saves and deletes the token through the Secret Service vault and
// prints what each gave ("ok", or the store's display text), one line each,
// so a test can run it against a session bus of its choosing.
#include <cstdio>
#include <memory>

#include "auth/token_store.h"
#include "platform/linux/secret_vault.h"

int main() {
  murmo::auth::CredentialTokenStore store(std::make_shared<murmo::platform::SecretServiceVault>());
  auto loaded = store.load();
  std::printf("load: %s\n", loaded ? "ok" : loaded.error().message().c_str());
  auto saved = store.save("probe-token");
  std::printf("save: %s\n", saved ? "ok" : saved.error().message().c_str());
  auto deleted = store.delete_token();
  std::printf("delete: %s\n", deleted ? "ok" : deleted.error().message().c_str());
  return 0;
}
