/*
 * Checks the exact JSON text that serialize_state_output and serialize_recorder_state produce for
 * recorder outputs. Whole strings are compared, so key order, quoting and null handling are all
 * pinned down. The cases cover transitions, finished transcriptions and errors, every state and
 * error-kind name, and an invalid byte inside a transcript.
 */
#include "commands/state_output_json.h"

#include <gtest/gtest.h>

#include <string>

namespace murmo::commands {
namespace {

using recorder::ErrorKind;
using recorder::InjectorKind;
using recorder::RecorderState;
using recorder::StateOutput;

TEST(StateOutputJson, StatesSerialiseToTheirLowerCaseNames) {
  struct Case {
    RecorderState state;
    const char* json;
  };
  const Case cases[] = {
      {RecorderState::Idle, "\"idle\""},           {RecorderState::Armed, "\"armed\""},
      {RecorderState::Recording, "\"recording\""}, {RecorderState::Encoding, "\"encoding\""},
      {RecorderState::Uploading, "\"uploading\""}, {RecorderState::Injecting, "\"injecting\""},
      {RecorderState::Paused, "\"paused\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(serialize_recorder_state(c.state), c.json);
    // A transition wraps the bare state string, so each state's name is checked both on its own
    // and inside the event object.
    EXPECT_EQ(serialize_state_output(StateOutput::Transition{c.state}),
              std::string(R"({"event":"transition","state":)") + c.json + "}");
  }
}

TEST(StateOutputJson, OutputJsonKeepsKeyOrder) {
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

TEST(StateOutputJson, EveryErrorKindHasItsName) {
  struct Case {
    ErrorKind kind;
    const char* name;
  };
  const Case cases[] = {
      {ErrorKind::Auth, "auth"},         {ErrorKind::Quota, "quota"},   {ErrorKind::Network, "network"},
      {ErrorKind::Server, "server"},     {ErrorKind::Client, "client"}, {ErrorKind::Audio, "audio"},
      {ErrorKind::Injector, "injector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the kind field is searched for, because the rest of the error object is fixed by the
    // key-order test.
    EXPECT_NE(serialize_state_output(StateOutput::Error{c.kind, std::nullopt, "m", std::nullopt})
                  .find(std::string("\"kind\":\"") + c.name + "\""),
              std::string::npos);
  }
}

TEST(StateOutputJson, BrokenUtf8InATranscriptDoesNotFailTheOutput) {
  StateOutput out = StateOutput::TranscriptionDone{"ok \xff end", 8, 1, "free", 0, 0, "s", InjectorKind::Direct};
  std::string json = serialize_state_output(out);
  // Serialisation still returns text: the invalid byte is swapped for the sequence searched for
  // here, and the words on both sides of it are kept.
  EXPECT_NE(json.find("ok \xEF\xBF\xBD end"), std::string::npos);
}

}  // namespace
}  // namespace murmo::commands
