/*
 * Keeps credentials in a map keyed by target name and type, under one mutex. Each read, write and
 * remove is counted before the check for an injected failure. A failure set by fail() is returned
 * by every later call of that operation until it is cleared with an empty code. Otherwise reads
 * and removes of an absent key return kErrorNotFound. put_blob, get and calls let a test seed and
 * inspect the store without touching the counters or the failures.
 */
#include "support/memory_vault.h"

namespace murmo::testing {

std::expected<platform::Credential, platform::VaultError> MemoryVault::read(std::string_view target,
                                                                            std::uint32_t type) {
  std::lock_guard lock(mutex_);
  // The count is taken before the failure check, so calls() counts attempts, failed ones included.
  ++calls_[Op::Read];
  if (auto f = failures_.find(Op::Read); f != failures_.end()) return std::unexpected(f->second);
  auto it = items_.find({std::string(target), type});
  if (it == items_.end()) return std::unexpected(platform::kErrorNotFound);
  return it->second;
}

std::expected<void, platform::VaultError> MemoryVault::write(const platform::Credential& credential) {
  std::lock_guard lock(mutex_);
  ++calls_[Op::Write];
  if (auto f = failures_.find(Op::Write); f != failures_.end()) return std::unexpected(f->second);
  // Overwrites any credential with the same target and type.
  items_[{credential.target_name, credential.type}] = credential;
  return {};
}

std::expected<void, platform::VaultError> MemoryVault::remove(std::string_view target, std::uint32_t type) {
  std::lock_guard lock(mutex_);
  ++calls_[Op::Remove];
  if (auto f = failures_.find(Op::Remove); f != failures_.end()) return std::unexpected(f->second);
  if (items_.erase({std::string(target), type}) == 0) return std::unexpected(platform::kErrorNotFound);
  return {};
}

void MemoryVault::fail(Op op, std::optional<std::uint32_t> code, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (code) {
    failures_.insert_or_assign(op, platform::VaultError(*code, message));
  } else {
    failures_.erase(op);
  }
}

void MemoryVault::put_blob(const std::string& target, const std::vector<std::uint8_t>& blob) {
  std::lock_guard lock(mutex_);
  platform::Credential c;
  c.target_name = target;
  c.blob = platform::SecretBytes(blob.data(), blob.size());
  // Only the target and the blob are set, under the generic type, so a read finds it only when it
  // asks for kCredTypeGeneric.
  items_[{target, platform::kCredTypeGeneric}] = c;
}

std::optional<platform::Credential> MemoryVault::get(const std::string& target, std::uint32_t type) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({target, type});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryVault::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  // An operation that was never called reports 0 without adding a map entry.
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace murmo::testing
