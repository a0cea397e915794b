/*
 * Tests shell state registration, where the first manage() of a type wins and later ones are
 * refused. Also covers the one-shot take of a parked OAuth code, and checks that RwLock stays
 * usable after a writer throws while holding its guard.
 */
#include "commands/app_state.h"

#include <gtest/gtest.h>

#include "commands/ui_fixture.h"
#include "support/fake_shell.h"

namespace murmo::commands {
namespace {

std::shared_ptr<AppState> make_state(std::string device) {
  // Only the first element of the broadcast pair is passed to the state.
  auto state = ui_test::make_state(base::broadcast<float>(16).first);
  state->device_name = std::move(device);
  return state;
}

TEST(AppStateTest, NothingBeforeRegistrationAndTheFirstRecordStays) {
  testing::FakeShell shell;
  EXPECT_EQ(shell.try_state<AppState>(), nullptr);
  EXPECT_EQ(shell.try_state<PendingOAuthCode>(), nullptr);

  ASSERT_TRUE(shell.manage(make_state("first")));
  // Refused: the first record stays, as its device name shows.
  EXPECT_FALSE(shell.manage(make_state("second")));
  EXPECT_EQ(shell.try_state<AppState>()->device_name, "first");

  auto pending = std::make_shared<PendingOAuthCode>();
  pending->begin();
  ASSERT_TRUE(pending->accept("abc"));
  ASSERT_TRUE(shell.manage(pending));
  EXPECT_FALSE(shell.manage(std::make_shared<PendingOAuthCode>()));
  // take() empties the slot, so a second take gives nullopt.
  EXPECT_EQ(shell.try_state<PendingOAuthCode>()->take(), "abc");
  EXPECT_EQ(shell.try_state<PendingOAuthCode>()->take(), std::nullopt);
}

TEST(AppStateTest, AFailedWriterLeavesTheLockUsable) {
  base::RwLock<std::optional<std::string>> transcript;
  EXPECT_THROW(
      {
        auto guard = transcript.write();
        *guard = "half";
        throw std::runtime_error("writer failed");
      },
      std::runtime_error);
  // The write made before the throw is kept, not rolled back. The guard released the lock during
  // unwinding, so get() does not block.
  EXPECT_EQ(transcript.get(), "half");
  transcript.set("whole");
  EXPECT_EQ(*transcript.read(), "whole");
}

}  // namespace
}  // namespace murmo::commands
