/*
 * Page commands that forward recorder events over the AppState's channel, sweep the temporary
 * segment folder and read back the latest transcript. Each one looks up the AppState first and
 * rejects with that lookup's error when it is missing.
 */
#include "commands/recording_commands.h"

#include "commands/app_state.h"
#include "recorder/tmp_dir.h"

namespace murmo::commands {
namespace {

void send_event(const platform::CommandCall& call, recorder::RecorderEvent event) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  // The call resolves once the event is queued, before the recorder has acted on it; a closed
  // channel rejects with "channel closed".
  if (!(*data)->recorder_tx.send(std::move(event))) return call.reject("channel closed");
  call.resolve_null();
}

}  // namespace

// There is no stop event: the recorder's state decides what a toggle does.
void start_recording_command(const platform::CommandCall& call) {
  send_event(call, recorder::RecorderEvent::ToggleRecording{});
}
void stop_recording_command(const platform::CommandCall& call) {
  send_event(call, recorder::RecorderEvent::ToggleRecording{});
}
void cancel_recording_command(const platform::CommandCall& call) {
  send_event(call, recorder::RecorderEvent::Cancel{});
}
void pause_recording_command(const platform::CommandCall& call) {
  send_event(call, recorder::RecorderEvent::Pause{});
}
void resume_recording_command(const platform::CommandCall& call) {
  send_event(call, recorder::RecorderEvent::Resume{});
}

void sweep_tmp_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  auto total = recorder::sweep_tmp_dir((*data)->tmp_dir);
  if (!total) return call.reject(total.error().message());
  // The sweep's total is answered as its decimal text.
  call.resolve(std::to_string(*total));
}

void get_latest_transcript_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  auto text = (*data)->latest_transcript.get();
  // When no transcript is stored, the answer is null.
  if (!text) return call.resolve_null();
  call.resolve_json(*text);
}

}  // namespace murmo::commands
