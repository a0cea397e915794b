#include "recorder/types.h"

#include <gtest/gtest.h>

namespace murmo::recorder {
namespace {

TEST(RecorderTypes, StatesSerialiseToTheirLowerCaseNames) {
  struct Case {
    RecorderState state;
    const char* json;
    const char* log;
  };
  const Case cases[] = {
      {RecorderState::Idle, "\"idle\"", "Idle"},
      {RecorderState::Armed, "\"armed\"", "Armed"},
      {RecorderState::Recording, "\"recording\"", "Recording"},
      {RecorderState::Encoding, "\"encoding\"", "Encoding"},
      {RecorderState::Uploading, "\"uploading\"", "Uploading"},
      {RecorderState::Injecting, "\"injecting\"", "Injecting"},
      {RecorderState::Paused, "\"paused\"", "Paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(serialize_recorder_state(c.state), c.json);
    EXPECT_EQ(log_form(c.state), c.log);
    EXPECT_EQ(serialize_state_output(StateOutput::Transition{c.state}),
              std::string(R"({"event":"transition","state":)") + c.json + "}");
  }
  EXPECT_EQ(static_cast<int>(RecorderState::Paused), 6);
}

TEST(RecorderTypes, EventLogForms) {
  struct Case {
    RecorderEvent event;
    const char* log;
  };
  const Case cases[] = {
      {RecorderEvent::Hotkey{HotkeyEdge::Pressed}, "Hotkey(Pressed)"},
      {RecorderEvent::Hotkey{HotkeyEdge::Released}, "Hotkey(Released)"},
      {RecorderEvent::ToggleRecording{}, "ToggleRecording"},
      {RecorderEvent::Cancel{}, "Cancel"},
      {RecorderEvent::Pause{}, "Pause"},
      {RecorderEvent::Resume{}, "Resume"},
      {RecorderEvent::PipelineProgress{RecorderState::Uploading}, "PipelineProgress(Uploading)"},
      {RecorderEvent::TokenUpdated{std::nullopt}, "TokenUpdated(None)"},
      {RecorderEvent::TokenUpdated{"secret-token"}, "TokenUpdated(Some(<redacted>))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(log_form(c.event), c.log);
  }
}

TEST(RecorderTypes, SignOutDiffersFromAnEmptyToken) {
  RecorderEvent signed_out = RecorderEvent::TokenUpdated{std::nullopt};
  RecorderEvent empty = RecorderEvent::TokenUpdated{std::string()};
  EXPECT_NE(signed_out, empty);
  ASSERT_TRUE(empty.is<RecorderEvent::TokenUpdated>());
  EXPECT_EQ(empty.get_if<RecorderEvent::TokenUpdated>()->token, std::string());
}

TEST(RecorderTypes, OutputJsonKeepsKeyOrder) {
  struct Case {
    const char* name;
    StateOutput output;
    const char* json;
  };
  const Case cases[] = {
      {"done",
       StateOutput::TranscriptionDone{"hello \"world\"", 13, 7, "pro", -1, 1234567890123, "0f0e-uuid",
                                      InjectorKind::Direct},
       R"({"event":"transcription_done","text":"hello \"world\"","chars":13,"seconds":7,"tier":"pro",)"
       R"("remaining_free_seconds":-1,"balance_cents":1234567890123,"session_id":"0f0e-uuid","injector":"direct"})"},
      {"error without reason or link",
       StateOutput::Error{ErrorKind::Client, std::nullopt, "Recording too short", std::nullopt},
       R"({"event":"error","kind":"client","message":"Recording too short","actionable_url":null})"},
      {"error with both",
       StateOutput::Error{ErrorKind::Quota, "team_limit", "Limit reached", "https://murmo.example/billing"},
       R"({"event":"error","kind":"quota","reason":"team_limit","message":"Limit reached",)"
       R"("actionable_url":"https://murmo.example/billing"})"},
      {"empty reason is still a reason", StateOutput::Error{ErrorKind::Server, "", "x", std::nullopt},
       R"({"event":"error","kind":"server","reason":"","message":"x","actionable_url":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_state_output(c.output), c.json);
  }
}

TEST(RecorderTypes, EveryErrorKindHasItsName) {
  struct Case {
    ErrorKind kind;
    const char* name;
    const char* log;
  };
  const Case cases[] = {
      {ErrorKind::Auth, "auth", "Auth"},
      {ErrorKind::Quota, "quota", "Quota"},
      {ErrorKind::Network, "network", "Network"},
      {ErrorKind::Server, "server", "Server"},
      {ErrorKind::Client, "client", "Client"},
      {ErrorKind::Audio, "audio", "Audio"},
      {ErrorKind::Injector, "injector", "Injector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_kind_name(c.kind), c.name);
    EXPECT_EQ(log_form(c.kind), c.log);
    EXPECT_NE(serialize_state_output(StateOutput::Error{c.kind, std::nullopt, "m", std::nullopt})
                  .find(std::string("\"kind\":\"") + c.name + "\""),
              std::string::npos);
  }
  EXPECT_EQ(injector_kind_name(InjectorKind::Direct), "direct");
}

TEST(RecorderTypes, BrokenUtf8InATranscriptDoesNotFailTheOutput) {
  StateOutput out = StateOutput::TranscriptionDone{"ok \xff end", 8, 1, "free", 0, 0, "s", InjectorKind::Direct};
  std::string json = serialize_state_output(out);
  EXPECT_NE(json.find("ok \xEF\xBF\xBD end"), std::string::npos);
}

TEST(RecorderTypes, OutputLogFormLeavesTheTextOut) {
  StateOutput out = StateOutput::TranscriptionDone{"private words", 13, 2, "free", 10, 5, "sid", InjectorKind::Direct};
  std::string log = log_form(out);
  EXPECT_EQ(log.find("private words"), std::string::npos);
  EXPECT_TRUE(log.starts_with("TranscriptionDone("));
  EXPECT_EQ(log_form(StateOutput::Transition{RecorderState::Armed}), "Transition(Armed)");
}

}  // namespace
}  // namespace murmo::recorder
