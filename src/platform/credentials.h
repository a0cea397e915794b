// The credential vault: generic credentials kept by target name, in the shape
// of the Windows Credential Manager, with its error codes as values. The Linux
// vault keeps them in the Secret Service. Blocking calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmo::platform {

// Error codes a vault reports (the Windows values, so stored formats and
// texts stay one set).
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInvalidFlags = 1004;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;  // no credential store reachable
inline constexpr std::uint32_t kErrorInternal = 1359;
inline constexpr std::uint32_t kErrorBadUsername = 2202;

// A vault's failure: the code, and the store's own description when it gave one.
struct VaultError {
  VaultError(std::uint32_t c, std::string m = {}) : code(c), message(std::move(m)) {}  // NOLINT: codes convert
  std::uint32_t code;
  std::string message;
  friend bool operator==(const VaultError& e, std::uint32_t c) { return e.code == c; }
};

inline constexpr std::uint32_t kCredTypeGeneric = 1;
inline constexpr std::uint32_t kCredPersistEnterprise = 3;

// Bytes that are overwritten with zeros when released or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }
  void wipe();

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Credential {
  std::uint32_t type = kCredTypeGeneric;
  std::string target_name;
  std::string user_name;
  std::string target_alias;
  std::string comment;
  std::uint32_t persist = kCredPersistEnterprise;
  SecretBytes blob;
};

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // kErrorNotFound when there is no such credential.
  [[nodiscard]] virtual std::expected<Credential, VaultError> read(std::string_view target_name,
                                                                   std::uint32_t type) = 0;
  // Creates the credential or replaces the one with the same target name and type.
  [[nodiscard]] virtual std::expected<void, VaultError> write(const Credential& credential) = 0;
  // kErrorNotFound when there is no such credential.
  [[nodiscard]] virtual std::expected<void, VaultError> remove(std::string_view target_name, std::uint32_t type) = 0;
};

}  // namespace murmo::platform
