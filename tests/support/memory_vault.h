// An in-memory credential vault for unit tests: holds credentials by target
// name and type, can be given any blob, and can be told to fail with any code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.h"

namespace murmo::testing {

class MemoryVault : public platform::CredentialVault {
 public:
  enum class Op { Read, Write, Remove };

  std::expected<platform::Credential, platform::VaultError> read(std::string_view target, std::uint32_t type) override;
  std::expected<void, platform::VaultError> write(const platform::Credential& credential) override;
  std::expected<void, platform::VaultError> remove(std::string_view target, std::uint32_t type) override;

  // Every later call of `op` fails with `code` and the store's `message`
  // (nothing: works again).
  void fail(Op op, std::optional<std::uint32_t> code, const std::string& message = {});
  // Stores a generic credential with exactly these secret bytes.
  void put_blob(const std::string& target, const std::vector<std::uint8_t>& blob);
  std::optional<platform::Credential> get(const std::string& target, std::uint32_t type) const;
  std::size_t calls(Op op) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::uint32_t>, platform::Credential> items_;
  std::map<Op, platform::VaultError> failures_;
  std::map<Op, std::size_t> calls_;
};

}  // namespace murmo::testing
