/*
 * Turns each recorder output into what the user sees. run_ui_output_pump drains the channel and
 * hands each output to handle_state_output, which first emits it as "state-output" and then acts
 * on its variant. A transition drives the "state-changed" event, the tray, the popover and the
 * review window. A finished transcription goes to the clipboard, the latest-transcript slot, the
 * review window and a "transcription-done" event. An error is sent again as "error", and an auth
 * error forgets the account.
 */
#include "commands/output_pump.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "commands/account.h"
#include "commands/app_state.h"
#include "commands/state_output_json.h"
#include "commands/tray_handlers.h"
#include "commands/windows.h"

namespace murmo::commands {

namespace {

using recorder::RecorderState;
using recorder::StateOutput;

// Each enumerator is listed, so every state is decided explicitly: the five active states keep the
// popover up, while Idle and Paused hide it.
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
  // Reached only for a value outside the listed enumerators, which then hides the popover.
  return false;
}

void on_transition(platform::Shell& shell, RecorderState state) {
  (void)shell.emit("state-changed", serialize_recorder_state(state));
  show_state_in_tray(shell, state);
  if (shows_popover(state))
    (void)show_popover_window(shell);
  else
    (void)hide_window_if_open(shell, kPopoverLabel);
  // A new recording puts the last transcript's review away.
  if (state == RecorderState::Armed || state == RecorderState::Recording)
    (void)hide_window_if_open(shell, kReviewLabel);
}

void on_transcription_done(platform::Shell& shell, const StateOutput& output, const std::string& text) {
  // Each step's failure is logged or ignored and the next step still runs, so a failed clipboard
  // write still lets the review window and the event go out.
  if (auto written = shell.write_clipboard_text(text); !written)
    base::log::warn(base::log::target::kCommands, "clipboard write failed",
                    {base::log::display("err", written.error().chain())});
  // Skipped when no AppState is registered in the shell.
  if (auto state = shell.try_state<AppState>()) state->latest_transcript.set(text);
  if (auto opened = open_review_window(shell, text); !opened)
    base::log::warn(base::log::target::kCommands, "review window open failed",
                    {base::log::display("err", opened.error().chain())});
  (void)emit_state_output(shell, "transcription-done", output);
}

}  // namespace

Result<void> emit_state_output(platform::Shell& shell, std::string_view event, const StateOutput& output) {
  return shell.emit(event, serialize_state_output(output));
}

void handle_state_output(platform::Shell& shell, const StateOutput& output) {
  (void)emit_state_output(shell, "state-output", output);
  if (const auto* t = output.get_if<StateOutput::Transition>()) {
    on_transition(shell, t->state);
  } else if (const auto* done = output.get_if<StateOutput::TranscriptionDone>()) {
    on_transcription_done(shell, output, done->text);
  } else if (const auto* error = output.get_if<StateOutput::Error>()) {
    (void)emit_state_output(shell, "error", output);
    // Only a rejected token gives an auth error; the home screen must not stay signed in.
    if (error->kind == recorder::ErrorKind::Auth) forget_rejected_account(shell);
  }
}

// recv returns empty only once the channel is closed and drained, which ends the loop; outputs are
// handled one at a time in arrival order.
void run_ui_output_pump(platform::Shell& shell, base::Receiver<recorder::StateOutput> outputs) {
  while (auto output = outputs.recv()) handle_state_output(shell, *output);
}

}  // namespace murmo::commands
