/*
 * Checks the recorder's shared types by their text forms. Each state and each error kind has a
 * lower-case wire name and a capitalised log name. Events and outputs have log forms that keep
 * token values and transcribed text out. The tests also pin that a sign-out, which carries no
 * token, compares unequal to an update carrying an empty token.
 */
#include "recorder/events_states_outputs.h"

#include <gtest/gtest.h>

#include <string>

namespace murmo::recorder {
namespace {

TEST(RecorderTypes, StatesHaveTheirLowerCaseNames) {
  // The names on the wire and in the log, state by state in this order.
  const RecorderState states[] = {RecorderState::Idle,     RecorderState::Armed,     RecorderState::Recording,
                                  RecorderState::Encoding, RecorderState::Uploading, RecorderState::Injecting,
                                  RecorderState::Paused};
  // Each name is joined with a trailing space, so one comparison covers both the names and their
  // order, and a swapped or missing name changes the whole string.
  std::string wire, logged;
  for (RecorderState s : states) {
    wire += std::string(recorder_state_name(s)) + " ";
    logged += std::string(log_form(s)) + " ";
  }
  EXPECT_EQ(wire, "idle armed recording encoding uploading injecting paused ");
  EXPECT_EQ(logged, "Idle Armed Recording Encoding Uploading Injecting Paused ");
  // Paused is the seventh state listed, so this pins its underlying value at 6.
  EXPECT_EQ(static_cast<int>(RecorderState::Paused), 6);
}

TEST(RecorderTypes, EventLogForms) {
  struct Case {
    RecorderEvent event;
    const char* log;
  };
  // The expected text for the token case holds a placeholder in place of the value, so the token
  // string itself must not appear in the log form.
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
    // The expected log text labels any failure, so a mismatch shows which event it came from.
    SCOPED_TRACE(c.log);
    EXPECT_EQ(log_form(c.event), c.log);
  }
}

TEST(RecorderTypes, SignOutDiffersFromAnEmptyToken) {
  RecorderEvent signed_out = RecorderEvent::TokenUpdated{std::nullopt};
  RecorderEvent empty = RecorderEvent::TokenUpdated{std::string()};
  // nullopt means signed out, while an empty string is still a token, so the two TokenUpdated
  // events must stay distinct under equality.
  EXPECT_NE(signed_out, empty);
  ASSERT_TRUE(empty.is<RecorderEvent::TokenUpdated>());
  EXPECT_EQ(empty.get_if<RecorderEvent::TokenUpdated>()->token, std::string());
}

TEST(RecorderTypes, EveryErrorKindHasItsName) {
  // The names on the wire and in the log, kind by kind in this order.
  const ErrorKind kinds[] = {ErrorKind::Auth,   ErrorKind::Quota, ErrorKind::Network, ErrorKind::Server,
                             ErrorKind::Client, ErrorKind::Audio, ErrorKind::Injector};
  std::string wire, logged;
  for (ErrorKind k : kinds) {
    wire += std::string(error_kind_name(k)) + " ";
    logged += std::string(log_form(k)) + " ";
  }
  EXPECT_EQ(wire, "auth quota network server client audio injector ");
  EXPECT_EQ(logged, "Auth Quota Network Server Client Audio Injector ");
  EXPECT_EQ(injector_kind_name(InjectorKind::Direct), "direct");
}

TEST(RecorderTypes, OutputLogFormLeavesTheTextOut) {
  StateOutput out = StateOutput::TranscriptionDone{"private words", 13, 2, "free", 10, 5, "sid", InjectorKind::Direct};
  std::string log = log_form(out);
  // The transcript must appear nowhere in the log line; only the variant's name is checked, as a
  // prefix.
  EXPECT_EQ(log.find("private words"), std::string::npos);
  EXPECT_TRUE(log.starts_with("TranscriptionDone("));
  EXPECT_EQ(log_form(StateOutput::Transition{RecorderState::Armed}), "Transition(Armed)");
}

}  // namespace
}  // namespace murmo::recorder
