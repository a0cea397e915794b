/*
 * Tests the show_toast and get_latest_toast commands through a UI fixture that holds a fake shell
 * and the shared state. A valid call takes an id from a process-wide counter, stores the toast as
 * the latest one, opens or reuses the toast window, and emits toast-shown with the same JSON that
 * get_latest_toast later returns. Arguments are checked before any id is taken, and a missing
 * state makes both commands fail. A window failure still keeps the stored toast. The tests also
 * cover window placement, the default duration for each level, and id uniqueness across threads.
 */
#include "commands/toasts.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/windows.h"
#include "ui_fixture.h"

namespace murmo::commands {
namespace {

using platform::Monitor;
using testing::FakeShell;
using Op = FakeShell::Op;
using ui_test::UiFixture;

// The counter is process-wide: tests look at the ids relative to the next one.
std::uint64_t peek_next_id() {
  // Taking one is the only way to read it; the gap it leaves is harmless.
  return take_next_toast_id() + 1;
}

TEST(Toasts, SerialisedWithKeysInOrder) {
  ToastMessage t{7, ToastLevel::Success, "Saved \"x\"", "", 0};
  // Keys come out in a fixed order, quotes in the title are escaped, and an empty body and a zero
  // duration are still written.
  EXPECT_EQ(serialize_toast(t), R"({"id":7,"level":"success","title":"Saved \"x\"","body":"","duration_ms":0})");
  // The largest 32-bit duration is written in full, not wrapped or clamped.
  EXPECT_EQ(serialize_toast(ToastMessage{1, ToastLevel::Error, "t", "b", 4294967295u}),
            R"({"id":1,"level":"error","title":"t","body":"b","duration_ms":4294967295})");
}

TEST(Toasts, DurationsLevelsAndTheShownEvent) {
  struct Case {
    const char* name;
    nlohmann::json args;
    ToastLevel level;
    std::uint32_t duration;
  } cases[] = {
      {"info default", {{"level", "info"}, {"title", "T"}, {"body", "B"}}, ToastLevel::Info, 4000},
      {"success default", {{"level", "success"}, {"title", "T"}, {"body", ""}}, ToastLevel::Success, 3500},
      {"error default", {{"level", "error"}, {"title", ""}, {"body", "B"}}, ToastLevel::Error, 6000},
      {"null is the default",
       {{"level", "success"}, {"title", "T"}, {"body", ""}, {"durationMs", nullptr}},
       ToastLevel::Success,
       3500},
      {"zero is kept",
       {{"level", "success"}, {"title", "T"}, {"body", ""}, {"durationMs", 0u}},
       ToastLevel::Success,
       0},
      {"largest",
       {{"level", "info"}, {"title", "T"}, {"body", "B"}, {"durationMs", 4294967295u}},
       ToastLevel::Info,
       4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    // peek_next_id took id n and returned n + 1, which is the id the following show_toast call is
    // expected to take.
    const auto id = peek_next_id();
    auto call = f.call("show_toast", c.args);
    show_toast_command(call.call);
    EXPECT_EQ(call.reply->value, "null");
    auto latest = f.state->latest_toast.get();
    ASSERT_TRUE(latest.has_value());
    // The stored toast keeps the title and body unchanged, the parsed level, and either the
    // default or the given duration.
    EXPECT_EQ(*latest, (ToastMessage{id, c.level, c.args["title"], c.args["body"], c.duration}));
    auto shown = f.shell.emits_of("toast-shown");
    ASSERT_EQ(shown.size(), 1u);
    // The event payload and the later get_latest_toast reply must both be this same serialised
    // toast.
    EXPECT_EQ(shown[0].payload, serialize_toast(*latest));

    auto get = f.call("get_latest_toast");
    get_latest_toast_command(get.call);
    EXPECT_EQ(get.reply->value, serialize_toast(*latest));
  }
}

TEST(Toasts, BadArgumentsTakeNoIdAndStoreNothing) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* key;
  } cases[] = {
      {"warning", {{"level", "warning"}, {"title", "T"}, {"body", "B"}}, "level"},
      {"upper case", {{"level", "Info"}, {"title", "T"}, {"body", "B"}}, "level"},
      {"level missing", {{"title", "T"}, {"body", "B"}}, "level"},
      {"title not text", {{"level", "info"}, {"title", 3}, {"body", "B"}}, "title"},
      {"body missing", {{"level", "info"}, {"title", "T"}}, "body"},
      {"negative", {{"level", "info"}, {"title", "T"}, {"body", "B"}, {"durationMs", -1}}, "durationMs"},
      {"fractional", {{"level", "info"}, {"title", "T"}, {"body", "B"}, {"durationMs", 1.5}}, "durationMs"},
      {"too large", {{"level", "info"}, {"title", "T"}, {"body", "B"}, {"durationMs", 4294967296ull}}, "durationMs"},
      {"text", {{"level", "info"}, {"title", "T"}, {"body", "B"}, {"durationMs", "100"}}, "durationMs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    // Trace: this peek takes n and returns n + 1. If show_toast rejects the call without taking an
    // id, the next peek takes n + 1 and returns n + 2, which is before + 1. Had an id been taken,
    // it would return n + 3.
    const auto before = peek_next_id();
    auto call = f.call("show_toast", c.args);
    show_toast_command(call.call);
    ASSERT_TRUE(call.reply->error.has_value());
    // The error names the offending key. Only the exact lower-case levels info, success and error
    // pass, title and body must be strings, and the duration must be a non-negative integer that
    // fits in 32 bits.
    EXPECT_TRUE(call.reply->error->starts_with(fmt::format("invalid argument `{}` of command `show_toast`", c.key)))
        << *call.reply->error;
    EXPECT_FALSE(f.state->latest_toast.get().has_value());
    // A rejected call must leave no trace: no toast window operation, no emit and no stored toast.
    EXPECT_TRUE(f.shell.ops_of("toast").empty());
    EXPECT_TRUE(f.shell.emits().empty());
    EXPECT_EQ(peek_next_id(), before + 1) << "an id was taken";
  }
}

TEST(Toasts, WithoutTheStateNothingIsTaken) {
  // Passing false builds the fixture without registering the state, so both commands fail on their
  // `data` argument.
  UiFixture f(false);
  auto call = f.call("show_toast", {{"level", "info"}, {"title", "T"}, {"body", "B"}});
  show_toast_command(call.call);
  EXPECT_EQ(call.reply->error, "no state registered for `data` of command `show_toast`");
  // The missing state is detected before any window work, so the shell records no operations at
  // all.
  EXPECT_TRUE(f.shell.ops().empty());
  auto get = f.call("get_latest_toast");
  get_latest_toast_command(get.call);
  EXPECT_EQ(get.reply->error, "no state registered for `data` of command `get_latest_toast`");
}

TEST(Toasts, AFailedWindowKeepsTheToastAndItsId) {
  UiFixture f;
  auto none = f.call("get_latest_toast");
  get_latest_toast_command(none.call);
  EXPECT_EQ(none.reply->value, "null");

  // From here on the fake shell fails window creation, so show_toast gets past checking and
  // storing but cannot show the window.
  f.shell.fail(FakeShell::Call::CreateWindow, true);
  const auto id = peek_next_id();
  auto failed = f.call("show_toast", {{"level", "error"}, {"title", "T"}, {"body", "B"}});
  show_toast_command(failed.call);
  // The shell's error is passed back as the reply, and no toast-shown event goes out.
  EXPECT_EQ(failed.reply->error, "fake: cannot create window `toast`");
  EXPECT_TRUE(f.shell.emits().empty());
  auto get = f.call("get_latest_toast");
  get_latest_toast_command(get.call);
  // The toast and its id were stored before the window failed, so get_latest_toast still returns
  // it, with the error-level default of 6000.
  EXPECT_EQ(get.reply->value, serialize_toast(ToastMessage{id, ToastLevel::Error, "T", "B", 6000}));

  f.shell.fail(FakeShell::Call::CreateWindow, false);
  auto next = f.call("show_toast", {{"level", "info"}, {"title", "T2"}, {"body", "B2"}});
  show_toast_command(next.call);
  EXPECT_EQ(next.reply->value, "null");
  // The failed call used up id, so the next successful call gets id + 1.
  EXPECT_EQ(f.state->latest_toast.get()->id, id + 1);
}

TEST(Toasts, TheWindowIsPlacedOnceAndThenOnlyShown) {
  UiFixture f;
  // On this 2560 by 1440 monitor at scale 2.0, the expected x of 876 equals 2560 / 2.0 − 380 − 24,
  // the y is 24, and the size is 380 by 96.
  f.shell.set_primary_monitor(Monitor{0, 0, 2560, 1440, 2.0});
  for (int i = 0; i < 2; ++i) {
    auto call = f.call("show_toast", {{"level", "info"}, {"title", "T"}, {"body", "B"}});
    show_toast_command(call.call);
    EXPECT_EQ(call.reply->value, "null");
  }
  // Create, position and size happen only on the first call; the second call finds the window
  // already there and only shows it again.
  EXPECT_EQ(f.shell.ops_of("toast"), (std::vector<Op>{{"toast", "create"},
                                                      {"toast", "set_position 876 24"},
                                                      {"toast", "set_size 380 96"},
                                                      {"toast", "show"},
                                                      {"toast", "show"}}));
  // Showing a toast must not move the keyboard focus to it.
  EXPECT_FALSE(f.shell.window("toast")->focused);

  // Unknown monitor: made and shown where the shell puts it.
  UiFixture g;
  g.shell.set_primary_monitor(std::nullopt);
  auto call = g.call("show_toast", {{"level", "info"}, {"title", "T"}, {"body", "B"}});
  show_toast_command(call.call);
  EXPECT_EQ(call.reply->value, "null");
  // With no primary monitor known, no position or size is set before showing.
  EXPECT_EQ(g.shell.ops_of("toast"), (std::vector<Op>{{"toast", "create"}, {"toast", "show"}}));
}

TEST(Toasts, ConcurrentToastsGetUniqueIds) {
  UiFixture f;
  // The window exists already so that no task fails on a creation race.
  ASSERT_TRUE(show_toast_window(f.shell).has_value());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&f] {
      for (int j = 0; j < 25; ++j) {
        auto call = f.call("show_toast", {{"level", "info"}, {"title", "T"}, {"body", "B"}});
        show_toast_command(call.call);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> ids;
  for (const auto& e : f.shell.emits_of("toast-shown"))
    ids.insert(nlohmann::json::parse(e.payload)["id"].get<std::uint64_t>());
  // Eight threads of 25 calls give 200 toasts, and the set holds 200 entries only if no two emits
  // share an id.
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
}  // namespace murmo::commands
