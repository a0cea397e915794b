#include "commands/output_pump.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "commands/account.h"
#include "commands/state.h"
#include "commands/state_output_json.h"
#include "commands/tray_handlers.h"
#include "commands/windows.h"

namespace murmo::commands {

namespace {

using recorder::RecorderState;
using recorder::StateOutput;

bool shows_popover(RecorderState s) {
  switch (s) {
    case RecorderState::Armed:
    case RecorderState::Recording:
    case RecorderState::Encoding:
    case RecorderState::Uploading:
    case RecorderState::Injecting:
      return true;
    case RecorderState::Idle:
    case RecorderState::Paused:
      return false;
  }
  return false;
}

void on_transition(platform::Shell& app, RecorderState state) {
  (void)app.emit("state-changed", serialize_recorder_state(state));
  show_state_in_tray(app, state);
  if (shows_popover(state))
    (void)show_popover_window(app);
  else
    (void)hide_window_if_open(app, kPopoverLabel);
  // A new recording puts the last transcript's review away.
  if (state == RecorderState::Armed || state == RecorderState::Recording) (void)hide_window_if_open(app, kReviewLabel);
}

void on_transcription_done(platform::Shell& app, const StateOutput& output, const std::string& text) {
  if (auto written = app.write_clipboard_text(text); !written)
    log::warn(log::target::kCommands, "clipboard write failed", {log::display("err", written.error().chain())});
  if (auto state = app.try_state<AppState>()) state->latest_transcript.set(text);
  if (auto opened = open_review_window(app, text); !opened)
    log::warn(log::target::kCommands, "review window open failed", {log::display("err", opened.error().chain())});
  (void)emit_state_output(app, "transcription-done", output);
}

}  // namespace

Result<void> emit_state_output(platform::Shell& app, std::string_view event, const StateOutput& output) {
  return app.emit(event, serialize_state_output(output));
}

void handle_state_output(platform::Shell& app, const StateOutput& output) {
  (void)emit_state_output(app, "state-output", output);
  if (const auto* t = output.get_if<StateOutput::Transition>()) {
    on_transition(app, t->state);
  } else if (const auto* done = output.get_if<StateOutput::TranscriptionDone>()) {
    on_transcription_done(app, output, done->text);
  } else if (const auto* error = output.get_if<StateOutput::Error>()) {
    (void)emit_state_output(app, "error", output);
    // Only a rejected token gives an auth error; the home screen must not stay signed in.
    if (error->kind == recorder::ErrorKind::Auth) forget_rejected_account(app);
  }
}

void run_ui_output_pump(platform::Shell& app, base::Receiver<recorder::StateOutput> outputs) {
  while (auto output = outputs.recv()) handle_state_output(app, *output);
}

}  // namespace murmo::commands
