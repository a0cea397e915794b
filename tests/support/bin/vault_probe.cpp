// Reads the token credential through the Secret Service vault and prints the
// vault's error code (0 when found), so a test can run it against a session
// without a Secret Service.
#include <cstdio>

#include "platform/linux/secret_vault.h"

int main() {
  murmo::platform::SecretServiceVault vault;
  auto read = vault.read("api_token.murmo", murmo::platform::kCredTypeGeneric);
  std::printf("%u\n", read ? 0u : read.error().code);
  return 0;
}
