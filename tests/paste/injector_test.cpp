/*
 * Checks the direct injector against fake keyboards, and spawn_inject, which runs an injector off
 * the caller's thread and hands back a joinable handle. The fake factory counts synthesisers
 * created and still alive, records each typed text, and can be told to fail creation or typing, or
 * to hold typing until released, so each test reads its outcome from those counters.
 */
#include "paste/injector.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fake_keyboard.h"

namespace murmo::paste {
namespace {

using murmo::testing::FakeKeyboards;

// created() reaching 3 after three calls on one injector shows that each call builds its own
// synthesiser; the third text mixes multi-byte UTF-8, an emoji, a newline and a tab.
TEST(DirectInjector, TypesTheWholeTextWithAFreshSynthesiserEachCall) {
  FakeKeyboards keyboards;
  DirectInjector injector(keyboards.factory());
  for (std::string text : {"a", "hello world", "é 日本 😀\n\tend"}) {
    SCOPED_TRACE(text);
    auto kind = injector.inject(text);
    ASSERT_TRUE(kind.has_value()) << kind.error().chain();
    EXPECT_EQ(*kind, InjectorKind::Direct);
    EXPECT_EQ(keyboards.typed().back(), text);
    EXPECT_EQ(keyboards.alive(), 0);  // released before returning
  }
  EXPECT_EQ(keyboards.created(), 3);
}

TEST(DirectInjector, EmptyTextTypesNothingAndMakesNoSynthesiser) {
  FakeKeyboards keyboards;
  // Creation is set to fail, so success here proves that an empty text never tries to make a
  // synthesiser.
  keyboards.fail_create("would fail");
  DirectInjector injector(keyboards.factory());
  auto kind = injector.inject("");
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, InjectorKind::Direct);
  EXPECT_EQ(keyboards.created(), 0);
  EXPECT_TRUE(keyboards.typed().empty());
}

// Each failure must keep the synthesiser's own message behind its prefix, and alive() of 0 shows
// that no synthesiser outlives a failed call.
TEST(DirectInjector, FailuresCarryTheSynthesiserText) {
  struct Case {
    const char* name;
    bool fail_create;
    const char* expected;
  };
  const Case cases[] = {
      {"the text operation fails", false, "keyboard text input failed: the server said no"},
      {"no synthesiser can be made", true, "could not start keyboard input: the server said no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeyboards keyboards;
    if (c.fail_create) {
      keyboards.fail_create("the server said no");
    } else {
      keyboards.fail_type("the server said no");
    }
    DirectInjector injector(keyboards.factory());
    auto kind = injector.inject("text");
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error().message(), c.expected);
    EXPECT_EQ(keyboards.alive(), 0);
  }
}

TEST(DirectInjector, CreatingItLogsItsKind) {
  base::log::Capture cap;
  FakeKeyboards keyboards;
  auto injector = create_direct_injector(keyboards.factory());
  ASSERT_NE(injector, nullptr);
  auto records = cap.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Info);
  EXPECT_EQ(records[0].target, "murmo_desktop_lib::paste");
  EXPECT_EQ(records[0].message, "injector: direct");
}

TEST(SpawnInject, RunsOnThePoolAndYieldsTheResult) {
  FakeKeyboards keyboards;
  // hold() blocks typing until release(), so the handle can be seen unfinished while the task is
  // mid-way.
  keyboards.hold();
  std::shared_ptr<Injector> injector = std::make_shared<DirectInjector>(keyboards.factory());
  auto handle = spawn_inject(injector, "typed later");
  keyboards.wait_until_typing();  // the caller was not blocked while typing runs
  EXPECT_FALSE(handle.is_finished());
  keyboards.release();
  auto joined = handle.join();
  ASSERT_TRUE(joined.has_value()) << joined.error().chain();
  ASSERT_TRUE(joined->has_value()) << joined->error().chain();
  // First dereference unwraps the join result, the second the injection result.
  EXPECT_EQ(**joined, InjectorKind::Direct);
  EXPECT_EQ(keyboards.typed(), std::vector<std::string>{"typed later"});
  EXPECT_EQ(injector.use_count(), 1);  // the task let go of its handle
}

TEST(SpawnInject, ATaskThatThrowsIsAJoinFailure) {
  struct Throwing final : Injector {
    Result<InjectorKind> inject(std::string_view) override { throw std::runtime_error("boom"); }
  };
  // An exception thrown inside the task surfaces as the outer join error, with the exception's
  // text kept in its message.
  auto joined = spawn_inject(std::make_shared<Throwing>(), "x").join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_NE(joined.error().message().find("boom"), std::string::npos) << joined.error().message();
}

}  // namespace
}  // namespace murmo::paste
