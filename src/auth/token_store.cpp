/*
 * Keeps one token in the platform credential vault under a generic credential whose target joins
 * kTokenUser and the service name. save turns the UTF-8 token into UTF-16LE bytes, checks the size
 * limit and writes the credential; load reads the blob back and decodes it to UTF-8, reporting a
 * missing credential as no token; delete_token counts a missing credential as success. Working
 * copies of the secret sit in Wiped so they are cleansed when they go out of scope, and vault
 * failures become text through store_error.
 */
#include "auth/token_store.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include "base/build_config.h"
#include "base/utf8.h"

namespace murmo::auth {

namespace {

// Returned for a blob or a token that is not well-formed, whichever way the conversion runs.
constexpr const char* kNotUtf = "Data is not UTF-8 encoded";

// Clears a working buffer of the token before it is released.
template <class T>
struct Wiped {
  T value;
  // Cleanses the bytes in use (size times element width); an empty value is skipped.
  ~Wiped() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size() * sizeof(value[0]));
  }
};

// The store's own words say more than a code number; the code's text is for a
// store that gave none.
Error store_error(const platform::VaultError& error) {
  const std::string cause = error.message.empty() ? vault_error_text(error.code) : error.message;
  // A missing logon session gets a different opening phrase from every other code.
  if (error.code == platform::kErrorNoSuchLogonSession) {
    return Error(fmt::format("Couldn't access platform secure storage: {}", cause));
  }
  return Error(fmt::format("Platform secure storage failure: {}", cause));
}

// UTF-8 to UTF-16LE bytes; false when the text is not well-formed. The room is
// reserved up front so no unwiped copy is left behind by a reallocation.
bool to_utf16le(std::string_view s, std::vector<std::uint8_t>& out) {
  // Each UTF-8 byte yields at most two output bytes (a four-byte sequence becomes a four-byte
  // surrogate pair), so this room always suffices.
  out.reserve(s.size() * 2);
  // Writes one 16-bit unit low byte first, which makes the output little-endian.
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = base::utf8::sequence_length(s.substr(i));
    if (len == 0) return false;
    std::uint32_t cp = base::utf8::code_point(s.substr(i, len));
    // Above the basic plane the code point becomes a surrogate pair: U+1F600 minus 0x10000 is
    // 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string credential_target(std::string_view service) {
  return std::string(kTokenUser) + "." + std::string(service);
}

Result<std::string> token_service_named(const char* value) {
  if (value == nullptr || *value == '\0') return std::string(kTokenService);
  if (!base::utf8::is_valid(value)) {
    return fail(fmt::format("{} is not valid UTF-8; unset it or give it a UTF-8 name", kTokenServiceEnv));
  }
  return std::string(value);
}

std::string vault_error_text(std::uint32_t code) {
  switch (code) {
    case platform::kErrorInvalidParameter:
      return "Windows ERROR_INVALID_PARAMETER";
    case platform::kErrorInvalidFlags:
      return "Windows ERROR_INVALID_FLAGS";
    case platform::kErrorNotFound:
      return "Windows ERROR_NOT_FOUND";
    case platform::kErrorNoSuchLogonSession:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case platform::kErrorBadUsername:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return fmt::format("Windows error code {}", code);
  }
}

CredentialTokenStore::Entry CredentialTokenStore::open_token_entry() const {
  return Entry{credential_target(service_), std::string(kTokenUser)};
}

Result<std::optional<std::string>> CredentialTokenStore::load() {
  Entry entry = open_token_entry();
  auto read = vault_->read(entry.target, platform::kCredTypeGeneric);
  if (!read) {
    // Only the not-found code maps to an empty result; every other vault error fails.
    if (read.error() == platform::kErrorNotFound) return std::optional<std::string>();
    return fail(store_error(read.error()));
  }
  const platform::SecretBytes& blob = read->blob;
  // UTF-16 is made of two-byte units, so an odd byte count cannot be decoded.
  if (blob.size() % 2 != 0) return fail(kNotUtf);
  Wiped<std::string> text;
  // A single unit becomes at most three UTF-8 bytes and a four-byte pair four, so twice the blob
  // size is enough room and no reallocation leaves an uncleansed copy.
  text.value.reserve(blob.size() * 2);
  const std::uint8_t* b = blob.data();
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    std::uint32_t unit = b[i] | (static_cast<std::uint32_t>(b[i + 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Since i and the size are both even, this fails when no second unit follows the high
      // surrogate.
      if (i + 3 >= blob.size()) return fail(kNotUtf);
      std::uint32_t low = b[i + 2] | (static_cast<std::uint32_t>(b[i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return fail(kNotUtf);
      // The pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      base::utf8::append(text.value, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail(kNotUtf);
    } else {
      base::utf8::append(text.value, unit);
    }
  }
  return std::optional<std::string>(std::string(text.value));
}

Result<void> CredentialTokenStore::save(std::string_view token) {
  Entry entry = open_token_entry();
  Wiped<std::vector<std::uint8_t>> bytes;
  if (!to_utf16le(token, bytes.value)) return fail(kNotUtf);
  // The limit applies to the encoded bytes, so 1,280 basic-plane characters is the most a token
  // can hold.
  if (bytes.value.size() > kMaxSecretBytes) {
    return fail(fmt::format("Attribute '{}' is longer than platform limit of {} chars", "password encoded as UTF-16",
                            kMaxSecretBytes));
  }
  platform::Credential cred;
  cred.type = platform::kCredTypeGeneric;
  cred.target_name = entry.target;
  cred.user_name = entry.user;
  cred.comment = fmt::format("murmo credential store {}", base::build::kVersion);
  cred.persist = platform::kCredPersistEnterprise;
  cred.blob = platform::SecretBytes(bytes.value.data(), bytes.value.size());
  auto written = vault_->write(cred);
  if (!written) return fail(store_error(written.error()));
  return {};
}

Result<void> CredentialTokenStore::delete_token() {
  Entry entry = open_token_entry();
  auto removed = vault_->remove(entry.target, platform::kCredTypeGeneric);
  // A credential that is already gone counts as removed, so deleting twice succeeds.
  if (!removed && removed.error() != platform::kErrorNotFound) return fail(store_error(removed.error()));
  return {};
}

}  // namespace murmo::auth
