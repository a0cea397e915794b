/*
 * Tests CredentialTokenStore against a MemoryVault that the store and the test share, so a test
 * can read, plant or break the vault's credential directly while it drives the store through save,
 * load and delete_token. load yields an expected holding an optional string: an empty optional
 * means no credential is stored, and an error carries a message text. The token is kept as
 * UTF-16LE bytes under the target "api_token.murmo". The tests pin the length limit, the refusal
 * of malformed blobs, the error text for each vault failure code, and that each call goes back to
 * the vault.
 */
#include "auth/token_store.h"

#include <gtest/gtest.h>

#include "support/memory_vault.h"

namespace murmo::auth {
namespace {

using testing::MemoryVault;
using Op = MemoryVault::Op;

// Copies the credential's blob into a vector so that a whole byte sequence can be compared in one
// EXPECT_EQ.
std::vector<std::uint8_t> blob_of(const platform::Credential& c) {
  return std::vector<std::uint8_t>(c.blob.data(), c.blob.data() + c.blob.size());
}

// Each test builds its own Fixture, so vault contents and armed failures never carry over between
// cases; the store holds the same shared_ptr that the test reaches through f.vault.
struct Fixture {
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  CredentialTokenStore store{vault};
};

// An empty vault loads as a present result holding nullopt, not as an error, and deleting a token
// that is absent also succeeds.
TEST(TokenStore, NothingStoredLoadsAsNothingAndDeletesFine) {
  Fixture f;
  auto loaded = f.store.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::nullopt);
  EXPECT_TRUE(f.store.delete_token().has_value());
}

TEST(TokenStore, SaveAndLoadRoundTrip) {
  // The empty string must round-trip as a present empty token rather than as nullopt; each save in
  // the loop replaces the previous token in the same fixture.
  const char* tokens[] = {"plain-token", "", "caf\xC3\xA9", "\xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"};
  Fixture f;
  for (const char* t : tokens) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(f.store.save(t).has_value());
    auto loaded = f.store.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(*loaded, std::optional<std::string>(t));
  }
  // After delete_token the next load finds nothing again.
  ASSERT_TRUE(f.store.delete_token().has_value());
  EXPECT_EQ(f.store.load().value(), std::nullopt);
}

TEST(TokenStore, TheCredentialKeepsItsStoredForm) {
  Fixture f;
  ASSERT_TRUE(f.store.save("A\xF0\x9F\x98\x80").has_value());
  // Reads the raw credential without going through the store, to check the exact fields that save
  // writes.
  auto c = f.vault->get("api_token.murmo", platform::kCredTypeGeneric);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->type, 1u);
  EXPECT_EQ(c->target_name, "api_token.murmo");
  EXPECT_EQ(c->user_name, "api_token");
  EXPECT_EQ(c->target_alias, "");
  EXPECT_EQ(c->persist, 3u);
  // UTF-16LE without a terminator: 'A', then the surrogate pair D83D DE00.
  EXPECT_EQ(blob_of(*c), (std::vector<std::uint8_t>{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
}

// The limit counts 1280 UTF-16 units, so 1280 ASCII letters and 640 four-byte UTF-8 characters
// both fit even though their UTF-8 lengths differ by a factor of two; the 2560 in the message is
// twice 1280.
TEST(TokenStore, TheLengthLimitIsInUtf16Units) {
  Fixture f;
  const std::string max_ascii(1280, 'a');
  std::string max_pairs;
  for (int i = 0; i < 640; ++i) max_pairs += "\xF0\x9F\x98\x80";  // 640 pairs = 1280 units
  for (const auto& ok : {max_ascii, max_pairs}) {
    ASSERT_TRUE(f.store.save(ok).has_value());
    EXPECT_EQ(f.store.load().value(), ok);
  }
  const std::string limit_text = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // 1281 letters is 1281 units, and max_pairs plus one letter is 1281 units, so each is one unit
  // over; a refused save leaves the previous max_pairs token in place.
  for (const auto& too_long : {std::string(1281, 'b'), max_pairs + "c"}) {
    auto saved = f.store.save(too_long);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), limit_text);
    EXPECT_EQ(f.store.load().value(), max_pairs);  // untouched
  }
}

// Each planted blob is not valid UTF-16: it has an odd byte count or a surrogate without its
// partner. load fails with the message shown, and a later save still overwrites the bad
// credential.
TEST(TokenStore, BlobsThatAreNotUtf16FailToLoadAndASaveReplacesThem) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
  };
  const Case cases[] = {
      {"odd length", {0x41, 0x00, 0x42}},
      {"lone high surrogate", {0x3D, 0xD8}},
      {"high surrogate then a letter", {0x3D, 0xD8, 0x41, 0x00}},
      {"lone low surrogate", {0x00, 0xDE, 0x41, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.vault->put_blob("api_token.murmo", c.blob);
    auto loaded = f.store.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "Data is not UTF-8 encoded");
    ASSERT_TRUE(f.store.save("fresh").has_value());
    EXPECT_EQ(f.store.load().value(), "fresh");
  }
}

// Each code is armed for read, write and remove at once. The rows that carry a message show that
// the vault's own words replace the Windows code name, while the prefix still follows the code.
TEST(TokenStore, VaultErrorsHaveTheirTexts) {
  struct Case {
    std::uint32_t code;
    const char* text;
    const char* message = "";  // the store's own words
  };
  const Case cases[] = {
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {1312, "Couldn't access platform secure storage: no Secret Service is running on the session bus",
       "no Secret Service is running on the session bus"},
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {1168, "Platform secure storage failure: Windows ERROR_NOT_FOUND"},
      {5, "Platform secure storage failure: Windows error code 5"},
      {1359, "Platform secure storage failure: Windows error code 1359"},
      // The Secret Service says what went wrong; a Windows code number would not.
      {1359, "Platform secure storage failure: Cannot create an item in a locked collection",
       "Cannot create an item in a locked collection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Fixture f;
    ASSERT_TRUE(f.store.save("before").has_value());
    for (Op op : {Op::Read, Op::Write, Op::Remove}) f.vault->fail(op, c.code, c.message);
    auto loaded = f.store.load();
    auto saved = f.store.save("after");
    auto deleted = f.store.delete_token();
    // Only the not-found code turns into success, and only for load and delete_token; save still
    // reports it as a failure.
    if (c.code == platform::kErrorNotFound) {
      // Absent is no error for reading and deleting.
      EXPECT_EQ(loaded.value(), std::nullopt);
      EXPECT_TRUE(deleted.has_value());
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message(), c.text);
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error().message(), c.text);
    }
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), c.text);
    // Disarming every failure shows that the failed save left "before" in the vault.
    for (Op op : {Op::Read, Op::Write, Op::Remove}) f.vault->fail(op, std::nullopt);
    EXPECT_EQ(f.store.load().value(), "before");
  }
}

TEST(TokenStore, EveryOperationOpensTheEntryAnew) {
  Fixture f;
  ASSERT_TRUE(f.store.save("one").has_value());
  // Something else replaces the credential between two loads.
  platform::Credential other;
  // Replaces the credential directly in the vault, with only target_name and blob set.
  other.target_name = "api_token.murmo";
  const std::uint8_t two[] = {'t', 0, 'w', 0, 'o', 0};
  other.blob = platform::SecretBytes(two, sizeof two);
  ASSERT_TRUE(f.vault->write(other).has_value());
  EXPECT_EQ(f.store.load().value(), "two");
  // The one load was the only read of the vault, so save does no read of its own and load returns
  // no copy the store kept from save.
  EXPECT_EQ(f.vault->calls(Op::Read), 1u);
}

// A copy of SecretBytes owns separate bytes: wiping the copy empties it but leaves the original at
// size 3, and assigning the wiped copy back empties the original too.
TEST(SecretBytes, WipeClearsTheBytes) {
  const std::uint8_t raw[] = {1, 2, 3};
  platform::SecretBytes a(raw, 3);
  platform::SecretBytes b = a;
  b.wipe();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(a.size(), 3u);
  a = b;
  EXPECT_EQ(a.size(), 0u);
}

}  // namespace
}  // namespace murmo::auth
