/*
 * Pins the names and log forms of recorder states, events, error kinds and outputs: lower-case
 * names for display and capitalised forms for logs, with token values and transcript text kept out
 * of the log forms.
 */
#include "recorder/types.h"

#include <gtest/gtest.h>

namespace murmo::recorder {
namespace {

TEST(RecorderTypes, StatesHaveTheirLowerCaseNames) {
  struct Case {
    RecorderState state;
    const char* name;
    const char* log;
  };
  const Case cases[] = {
      {RecorderState::Idle, "idle", "Idle"},
      {RecorderState::Armed, "armed", "Armed"},
      {RecorderState::Recording, "recording", "Recording"},
      {RecorderState::Encoding, "encoding", "Encoding"},
      {RecorderState::Uploading, "uploading", "Uploading"},
      {RecorderState::Injecting, "injecting", "Injecting"},
      {RecorderState::Paused, "paused", "Paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(recorder_state_name(c.state), c.name);
    EXPECT_EQ(log_form(c.state), c.log);
  }
  // Pins the numbering of the enum, with Paused last of the seven states at 6.
  EXPECT_EQ(static_cast<int>(RecorderState::Paused), 6);
}

// TokenUpdated logs whether a token is present as None or Some, but replaces its value with
// "<redacted>".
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

// Signing out (no token) and an empty-string token are distinct events.
TEST(RecorderTypes, SignOutDiffersFromAnEmptyToken) {
  RecorderEvent signed_out = RecorderEvent::TokenUpdated{std::nullopt};
  RecorderEvent empty = RecorderEvent::TokenUpdated{std::string()};
  EXPECT_NE(signed_out, empty);
  ASSERT_TRUE(empty.is<RecorderEvent::TokenUpdated>());
  EXPECT_EQ(empty.get_if<RecorderEvent::TokenUpdated>()->token, std::string());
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
  }
  EXPECT_EQ(injector_kind_name(InjectorKind::Direct), "direct");
}

// The log form of a finished transcription starts with its kind but never includes the transcript.
TEST(RecorderTypes, OutputLogFormLeavesTheTextOut) {
  StateOutput out = StateOutput::TranscriptionDone{"private words", 13, 2, "free", 10, 5, "sid", InjectorKind::Direct};
  std::string log = log_form(out);
  EXPECT_EQ(log.find("private words"), std::string::npos);
  EXPECT_TRUE(log.starts_with("TranscriptionDone("));
  EXPECT_EQ(log_form(StateOutput::Transition{RecorderState::Armed}), "Transition(Armed)");
}

}  // namespace
}  // namespace murmo::recorder
