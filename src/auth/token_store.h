// The service token kept between runs in the credential vault, as UTF-16LE
// under the generic credential api_token.murmo. Blocking calls; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"

namespace murmo::auth {

inline constexpr std::string_view kTokenService = "murmo";
inline constexpr std::string_view kTokenUser = "api_token";
// Names another service for the credential when set and not empty, so that a
// development run against a local service keeps its token apart from the
// real service's.
inline constexpr const char* kTokenServiceEnv = "MURMO_CREDENTIAL_SERVICE";
// The service name for the credential given that variable's value (null when
// unset); a value that is not UTF-8 cannot name a credential and is refused.
Result<std::string> token_service_named(const char* value);
// The most UTF-16 bytes a generic credential's secret may hold.
inline constexpr std::size_t kMaxSecretBytes = 2560;

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token, or nothing when none is stored.
  virtual Result<std::optional<std::string>> load() = 0;
  // Creates or replaces the stored token.
  virtual Result<void> save(std::string_view token) = 0;
  // Removes the stored token; nothing stored counts as success.
  virtual Result<void> delete_token() = 0;
};

// "api_token.murmo"
std::string credential_target(std::string_view service = kTokenService);

// The display text of a vault error code, as the store reports it.
std::string vault_error_text(std::uint32_t code);

class CredentialTokenStore : public TokenStore {
 public:
  explicit CredentialTokenStore(std::shared_ptr<platform::CredentialVault> vault,
                                std::string service = std::string(kTokenService))
      : vault_(std::move(vault)), service_(std::move(service)) {}

  Result<std::optional<std::string>> load() override;
  Result<void> save(std::string_view token) override;
  Result<void> delete_token() override;

 private:
  struct Entry {
    std::string target;
    std::string user;
  };
  // Opened anew for every operation; nothing is cached.
  Entry open_token_entry() const;

  std::shared_ptr<platform::CredentialVault> vault_;
  std::string service_;
};

}  // namespace murmo::auth
