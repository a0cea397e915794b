// The credential vault over the Secret Service (libsecret): one item per
// credential, found by its target name and type; the blob is a binary secret.
// A failure carries the Secret Service's own words, or names what is missing.
// Blocking D-Bus calls; any thread.
#pragma once

#include "platform/credentials.h"

namespace murmo::platform {

class SecretServiceVault : public CredentialVault {
 public:
  [[nodiscard]] std::expected<Credential, VaultError> read(std::string_view target_name, std::uint32_t type) override;
  [[nodiscard]] std::expected<void, VaultError> write(const Credential& credential) override;
  [[nodiscard]] std::expected<void, VaultError> remove(std::string_view target_name, std::uint32_t type) override;
};

}  // namespace murmo::platform
