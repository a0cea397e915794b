/*
 * Exercises the Linux Secret Service vault both through auth::CredentialTokenStore and directly,
 * against the keyring that scripts/test-env provides. The fixture shares one SecretServiceVault
 * between the store and the test. A test can therefore save through the store and then read or
 * plant raw credentials under the same target. The failure cases instead run the vault_probe
 * program on a private or unreachable session bus and compare the text it prints for load, save
 * and delete.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "auth/token_store.h"
#include "platform/linux/secret_vault.h"
#include "support/command_output.h"
#include "support/private_bus.h"
#include "support/refusing_secret_service.h"
#include "support/test_paths.h"

namespace murmo::platform {
namespace {

class SecretVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here still runs TearDown, which is why TearDown repeats the same check before
    // touching the keyring.
    if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the Secret Service of scripts/test-env";
    // Deleting first leaves the target empty whatever an earlier run left behind. Asserting it
    // fails the test early if the keyring cannot be reached.
    ASSERT_TRUE(store.delete_token().has_value());
  }
  void TearDown() override {
    if (std::getenv("MURMO_TEST_ENV") != nullptr) (void)store.delete_token();
  }
  std::shared_ptr<SecretServiceVault> vault = std::make_shared<SecretServiceVault>();
  // The store gets the same vault pointer the tests use for raw reads and writes, so both sides
  // address one keyring entry.
  auth::CredentialTokenStore store{vault};
};

TEST_F(SecretVaultTest, TokenRoundTripThroughTheKeyring) {
  EXPECT_EQ(store.load().value(), std::nullopt);
  // An empty token is stored and read back as an empty string, distinct from the nullopt that
  // means no entry.
  ASSERT_TRUE(store.save("").has_value());
  EXPECT_EQ(store.load().value(), "");
  // Escaped multi-byte characters check that the token survives the round trip byte for byte.
  const std::string token = "tok-\xF0\x9F\x98\x80-\xC3\xA9";
  ASSERT_TRUE(store.save(token).has_value());
  EXPECT_EQ(store.load().value(), token);

  // Replaced, not added beside the first.
  ASSERT_TRUE(store.save("second").has_value());
  EXPECT_EQ(store.load().value(), "second");
  // The raw credential shows the stored encoding: two bytes per character, low byte first, so the
  // six characters of "second" become 12 bytes.
  auto raw = vault->read("api_token.murmo", kCredTypeGeneric);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->blob.data()), raw->blob.size()),
            std::string("s\0e\0c\0o\0n\0d\0", 12));

  // A 1281-character token is refused, and the refusal must leave the stored value as it was.
  auto refused = store.save(std::string(1281, 'x'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(store.load().value(), "second");

  ASSERT_TRUE(store.delete_token().has_value());
  EXPECT_EQ(store.load().value(), std::nullopt);
  // Deleting when nothing is stored still succeeds through the store, while the raw vault reports
  // kErrorNotFound for the same target.
  EXPECT_TRUE(store.delete_token().has_value());
  EXPECT_EQ(vault->remove("api_token.murmo", kCredTypeGeneric).error(), kErrorNotFound);
}

TEST_F(SecretVaultTest, AnOddBlobWrittenBySomethingElseFailsToLoad) {
  Credential odd;
  odd.target_name = "api_token.murmo";
  odd.user_name = "api_token";
  const std::uint8_t three[] = {'a', 0, 'b'};
  // Three bytes is not a whole number of the two-byte units a save writes, so load fails with the
  // decoding error below; a later save still overwrites the entry.
  odd.blob = SecretBytes(three, 3);
  ASSERT_TRUE(vault->write(odd).has_value());
  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Data is not UTF-8 encoded");
  ASSERT_TRUE(store.save("over").has_value());
  EXPECT_EQ(store.load().value(), "over");
}

TEST_F(SecretVaultTest, ASaveReplacesWhateverIsStoredUnderTheTargetAndType) {
  // Items the keyring holds under the credential's target and type.
  auto items = [] {
    // secret-tool prints each found item starting with a bracketed line, so grep -c gives the item
    // count and a newline; stderr goes through the pipe too, so only lines starting with '['
    // count.
    return testing::command_output("secret-tool search --all target api_token.murmo type 1 2>&1 | grep -c '^\\['");
  };
  struct Case {
    const char* name;
    std::string user;
  };
  // Each case plants a foreign three-byte blob under the same target with a different user name.
  // It then checks that a save leaves exactly one item rather than a second one beside it.
  const Case cases[] = {
      {"another user name", "someone_else"}, {"an empty user name", ""}, {"the same user name", "api_token"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Credential other;
    other.target_name = "api_token.murmo";
    other.user_name = c.user;
    const std::uint8_t three[] = {'b', 0, 'a'};
    other.blob = SecretBytes(three, 3);
    ASSERT_TRUE(vault->write(other).has_value());
    // The planted blob is what load finds, so loading fails until the save.
    EXPECT_FALSE(store.load().has_value());
    ASSERT_TRUE(store.save("fresh").has_value());
    EXPECT_EQ(items(), "1\n");
    EXPECT_EQ(store.load().value(), "fresh");
    auto raw = vault->read("api_token.murmo", kCredTypeGeneric);
    ASSERT_TRUE(raw.has_value());
    // Five characters at two bytes each give 10.
    EXPECT_EQ(raw->blob.size(), 10u);
    ASSERT_TRUE(store.delete_token().has_value());
    // Deleting removes the single item, so the next case starts from an empty keyring.
    EXPECT_EQ(items(), "0\n");
  }
}

// Each failure reads as the Secret Service's own words, or as a sentence naming
// what is missing on this desktop; never as a Windows error.
TEST(SecretVaultFailures, SayWhatTheSecretServiceSaid) {
  if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the session of scripts/test-env";
  struct Case {
    const char* name;
    const char* error;    // what the stand-in service answers; none: no service on the bus
    const char* message;  // the service's own words
    std::string text;     // what load, save and delete each report
  };
  const std::string no_access = "Couldn't access platform secure storage: ";
  const std::string failure = "Platform secure storage failure: ";
  const Case cases[] = {
      {"no Secret Service", nullptr, "", no_access + "no Secret Service is running on the session bus"},
      {"access denied", "org.freedesktop.DBus.Error.AccessDenied", "Rejected send message by policy",
       no_access + "Rejected send message by policy"},
      {"no session", "org.freedesktop.Secret.Error.NoSession", "The session does not exist",
       failure + "The session does not exist"},
      {"locked", "org.freedesktop.Secret.Error.IsLocked", "Cannot unlock the login keyring",
       no_access + "Cannot unlock the login keyring"},
      {"locked, no words", "org.freedesktop.Secret.Error.IsLocked", "", no_access + "the keyring is locked"},
      {"access denied, no words", "org.freedesktop.DBus.Error.AccessDenied", "",
       no_access + "the Secret Service denied access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Left empty when the case's error is null, so nothing owns the Secret Service name on the new
    // bus.
    std::optional<testing::RefusingSecretService> service;
    if (c.error != nullptr) {
      service.emplace(bus.address(), c.error, c.message);
      // owned() must hold before probing; otherwise the probe would see no service instead of the
      // refusal.
      ASSERT_TRUE(service->owned());
    }
    auto probe = testing::run_to_end({testing::test_bin("vault_probe")}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // Exit code 0 with the errors in the output: the probe reports each failure as a line of text.
    EXPECT_EQ(probe.code, 0);
    // Load, save and delete each yield the same text, one line each, in that order.
    EXPECT_EQ(probe.output, "load: " + c.text + "\nsave: " + c.text + "\ndelete: " + c.text + "\n");
  }
}

// Needs no keyring, so it runs without MURMO_TEST_ENV; the address names a socket path that does
// not exist.
TEST(SecretVaultFailures, NoSessionBusIsNamed) {
  auto probe = testing::run_to_end({testing::test_bin("vault_probe")},
                                   {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(probe.code, 0);
  const std::string opening = "load: Couldn't access platform secure storage: no D-Bus session bus is reachable";
  // Only the opening of the load line is fixed, so the rest may carry more detail; no part of the
  // output may mention Windows.
  EXPECT_TRUE(probe.output.starts_with(opening)) << probe.output;
  EXPECT_EQ(probe.output.find("Windows"), std::string::npos) << probe.output;
}

}  // namespace
}  // namespace murmo::platform
