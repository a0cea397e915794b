#include "commands/output_pump.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "commands/state_output_json.h"
#include "commands/tray_handlers.h"
#include "commands/tray_images.h"
#include "commands/windows.h"
#include "ui_fixture.h"

namespace murmo::commands {
namespace {

using recorder::ErrorKind;
using recorder::RecorderState;
using recorder::StateOutput;
using testing::FakeShell;
using Op = FakeShell::Op;
using ui_test::UiFixture;

struct PumpFixture : UiFixture {
  explicit PumpFixture(bool with_state = true) : UiFixture(with_state) {}
  std::shared_ptr<testing::FakeTray> add_tray() {
    platform::TrayIconSpec spec;
    spec.id = std::string(kTrayId);
    spec.image = tray_images::idle();
    EXPECT_TRUE(host->build(
        spec, [](const platform::MenuEvent&) {}, [](const platform::TrayIconEvent&) {}));
    return host->tray(kTrayId);
  }
  // Events as "name payload", in emit order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.emits()) out.push_back(e.event + " " + e.payload);
    return out;
  }
};

StateOutput done(std::string text) {
  return StateOutput::TranscriptionDone{
      std::move(text), 5, 12, "free", 288, -3, "sess-1", recorder::InjectorKind::Direct};
}

TEST(OutputPump, TransitionsSetTheTrayAndThePopoverPerState) {
  struct Case {
    RecorderState state;
    const platform::TrayImage& (*image)();
    const char* tooltip;
    bool popover_shown;
    bool review_hidden;
  } cases[] = {
      {RecorderState::Idle, tray_images::idle, "Murmo \u2014 idle", false, false},
      {RecorderState::Armed, tray_images::recording, "Murmo \u2014 recording", true, true},
      {RecorderState::Recording, tray_images::recording, "Murmo \u2014 recording", true, true},
      {RecorderState::Encoding, tray_images::working, "Murmo \u2014 encoding", true, false},
      {RecorderState::Uploading, tray_images::working, "Murmo \u2014 transcribing", true, false},
      {RecorderState::Injecting, tray_images::working, "Murmo \u2014 typing", true, false},
      {RecorderState::Paused, tray_images::idle, "Murmo \u2014 paused", false, false},
  };
  for (const Case& c : cases) {
    const std::string name(recorder::recorder_state_name(c.state));
    SCOPED_TRACE(name);
    PumpFixture f;
    auto tray = f.add_tray();
    // Both windows exist and are visible before the transition.
    ASSERT_TRUE(f.shell.create_window(popover_window_config()));
    ASSERT_TRUE(f.shell.create_window(review_window_config()));
    (void)f.shell.window_action("waveform", platform::Shell::WindowAction::Show);
    (void)f.shell.window_action("review", platform::Shell::WindowAction::Show);
    f.shell.clear_records();

    handle_state_output(f.shell, StateOutput::Transition{c.state});

    EXPECT_EQ(f.events(), (std::vector<std::string>{
                              "state-output {\"event\":\"transition\",\"state\":\"" + name + "\"}",
                              "state-changed \"" + name + "\"",
                          }));
    EXPECT_EQ(tray->image(), c.image());
    EXPECT_EQ(tray->tooltip(), c.tooltip);
    EXPECT_EQ(f.shell.window("waveform")->visible, c.popover_shown);
    EXPECT_EQ(f.shell.window("review")->visible, !c.review_hidden);
    EXPECT_FALSE(f.shell.window("waveform")->focused);
    std::vector<Op> expected{{"waveform", c.popover_shown ? "show" : "hide"}};
    if (c.review_hidden) expected.push_back({"review", "hide"});
    EXPECT_EQ(f.shell.ops(), expected);
  }
}

TEST(OutputPump, FirstIdleBeforeTheTrayAndWithoutWindowsChangesNothingElse) {
  PumpFixture f;
  handle_state_output(f.shell, StateOutput::Transition{RecorderState::Idle});
  EXPECT_EQ(f.events().size(), 2u);
  EXPECT_TRUE(f.shell.ops().empty());
  // Without a tray, active states still emit and show the popover.
  handle_state_output(f.shell, StateOutput::Transition{RecorderState::Armed});
  EXPECT_EQ(f.events().size(), 4u);
  EXPECT_TRUE(f.shell.window("waveform")->visible);
  // The tray removed later: the same.
  auto tray = f.add_tray();
  ASSERT_TRUE(f.host->remove_tray(kTrayId));
  handle_state_output(f.shell, StateOutput::Transition{RecorderState::Idle});
  EXPECT_EQ(f.events().size(), 6u);
  EXPECT_FALSE(f.shell.window("waveform")->visible);
  EXPECT_EQ(tray->image_changes(), 0);
}

TEST(OutputPump, AnImageTheTrayRefusesKeepsTheOldOneButSetsTheTooltip) {
  PumpFixture f;
  auto tray = f.add_tray();
  f.host->fail_images(true);
  handle_state_output(f.shell, StateOutput::Transition{RecorderState::Recording});
  EXPECT_EQ(tray->image_changes(), 0);
  EXPECT_EQ(tray->tooltip(), "Murmo \u2014 recording");
}

TEST(OutputPump, ErrorsSendStateOutputThenErrorAndTouchNothingElse) {
  struct Case {
    const char* name;
    StateOutput::Error error;
    const char* json;
  } cases[] = {
      {"reason and link",
       {ErrorKind::Quota, "free_tier_exhausted", "Out of minutes", "https://murmo.example/pricing"},
       R"({"event":"error","kind":"quota","reason":"free_tier_exhausted","message":"Out of minutes","actionable_url":"https://murmo.example/pricing"})"},
      {"neither", recorder::plain_error(ErrorKind::Audio, "no microphone"),
       R"({"event":"error","kind":"audio","message":"no microphone","actionable_url":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PumpFixture f;
    auto tray = f.add_tray();
    handle_state_output(f.shell, c.error);
    EXPECT_EQ(f.events(),
              (std::vector<std::string>{std::string("state-output ") + c.json, std::string("error ") + c.json}));
    EXPECT_TRUE(f.shell.ops().empty());
    EXPECT_EQ(tray->image_changes(), 0);
    EXPECT_TRUE(f.shell.clipboard().empty());
  }
}

TEST(OutputPump, ARejectedTokenSignsThePagesOut) {
  struct Case {
    const char* name;
    StateOutput::Error error;
    std::optional<std::string> token;  // what the client holds when the error arrives
    bool signed_out;
  } cases[] = {
      // The pipeline has cleared the token; the greeting by name must go too.
      {"rejected", recorder::plain_error(ErrorKind::Auth, "Please sign in again."), std::nullopt, true},
      {"signed in again meanwhile", recorder::plain_error(ErrorKind::Auth, "Please sign in again."), "tok-new", false},
      {"another failure", recorder::plain_error(ErrorKind::Network, "offline"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PumpFixture f;
    api::Account account;
    account.user.email = "ada@murmo.example";
    f.state->account.set(account);
    f.state->api.lock()->token = c.token;
    handle_state_output(f.shell, c.error);
    auto events = f.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("error ", 0), 0u) << events[1];
    if (c.signed_out) {
      EXPECT_EQ(events.size(), 3u);
      EXPECT_EQ(events.back(), "account-updated null");
      EXPECT_FALSE(f.state->account.get().has_value());
    } else {
      EXPECT_EQ(events.size(), 2u);
      EXPECT_TRUE(f.state->account.get().has_value());
    }
  }
}

TEST(OutputPump, ATranscriptGoesToClipboardLatestTranscriptAndReview) {
  struct Case {
    const char* name;
    std::string text;
    bool clipboard_fails;
    bool review_fails;
  } cases[] = {
      {"text", "Hello there.", false, false},
      {"empty text", "", false, false},
      {"clipboard fails", "kept anyway", true, false},
      {"review fails", "still done", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PumpFixture f;
    f.shell.fail(FakeShell::Call::Clipboard, c.clipboard_fails);
    f.shell.fail(FakeShell::Call::CreateWindow, c.review_fails);
    base::log::Capture capture;
    const StateOutput output = done(c.text);
    handle_state_output(f.shell, output);

    const std::string json = serialize_state_output(output);
    std::string text_json;
    base::json::write_string(text_json, c.text);
    std::vector<std::string> expected{"state-output " + json};
    if (!c.review_fails) expected.push_back("review-text " + text_json);
    expected.push_back("transcription-done " + json);
    EXPECT_EQ(f.events(), expected);

    if (c.clipboard_fails)
      EXPECT_TRUE(f.shell.clipboard().empty());
    else
      EXPECT_EQ(f.shell.clipboard(), std::vector<std::string>{c.text});
    EXPECT_EQ(f.state->latest_transcript.get(), std::optional<std::string>(c.text));
    EXPECT_EQ(f.shell.window("review").has_value(), !c.review_fails);
    if (!c.review_fails) {
      EXPECT_TRUE(f.shell.window("review")->visible);
    }

    std::vector<std::string> warnings;
    for (const auto& r : capture.records()) {
      if (r.level != base::log::Level::Warn) continue;
      EXPECT_EQ(r.target, "murmo_desktop_lib::commands");
      EXPECT_TRUE(r.field("err").has_value());
      warnings.push_back(r.message);
    }
    std::vector<std::string> expected_warnings;
    if (c.clipboard_fails) expected_warnings.push_back("clipboard write failed");
    if (c.review_fails) expected_warnings.push_back("review window open failed");
    EXPECT_EQ(warnings, expected_warnings);
  }
}

TEST(OutputPump, WithoutTheApplicationStateTheTranscriptStillReachesTheScreen) {
  PumpFixture f(false);
  handle_state_output(f.shell, done("text"));
  EXPECT_EQ(f.shell.clipboard(), std::vector<std::string>{"text"});
  EXPECT_TRUE(f.shell.window("review")->visible);
  EXPECT_EQ(f.shell.emits_of("transcription-done").size(), 1u);
}

TEST(OutputPump, HandlesTheChannelInOrderAndEndsWhenItCloses) {
  PumpFixture f;
  auto tray = f.add_tray();
  auto [tx, rx] = base::channel<StateOutput>();
  const std::vector<StateOutput> outputs{
      StateOutput::Transition{RecorderState::Idle},
      StateOutput::Transition{RecorderState::Armed},
      StateOutput::Transition{RecorderState::Recording},
      StateOutput::Transition{RecorderState::Encoding},
      StateOutput::Transition{RecorderState::Uploading},
      StateOutput::Transition{RecorderState::Injecting},
      done("typed text"),
      StateOutput::Transition{RecorderState::Idle},
  };
  for (const auto& o : outputs) ASSERT_TRUE(tx.send(o));
  auto pump = base::spawn([&f, rx = std::move(rx)]() mutable { run_ui_output_pump(f.shell, std::move(rx)); });
  { auto drop = std::move(tx); }
  ASSERT_TRUE(pump.join_for(std::chrono::seconds(30)).has_value()) << "the pump did not end";

  std::vector<std::string> names;
  for (const auto& e : f.shell.emits()) names.push_back(e.event);
  std::vector<std::string> expected;
  for (const auto& o : outputs) {
    expected.push_back("state-output");
    if (o.is<StateOutput::Transition>())
      expected.push_back("state-changed");
    else {
      expected.push_back("review-text");
      expected.push_back("transcription-done");
    }
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(tray->tooltip(), "Murmo \u2014 idle");
  EXPECT_FALSE(f.shell.window("waveform")->visible);
  EXPECT_TRUE(f.shell.window("review")->visible);
  EXPECT_EQ(f.shell.clipboard(), std::vector<std::string>{"typed text"});
  EXPECT_EQ(f.state->latest_transcript.get(), "typed text");
  // The popover is made once and then only shown again; it never takes the focus.
  int creates = 0;
  for (const auto& op : f.shell.ops_of("waveform")) {
    EXPECT_NE(op.op, "set_focus");
    if (op.op == "create") ++creates;
  }
  EXPECT_EQ(creates, 1);
}

}  // namespace
}  // namespace murmo::commands
