// The recorder state machine's record: the state, the running capture and the
// channels, with the steps every event handler takes (dispatch.h applies the
// events). Only the state-machine task touches a RecorderMachine (checked in
// dev builds: MURMO_DCHECK_MACHINE_THREAD).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/capture.h"
#include "base/runtime.h"
#include "base/thread_check.h"
#include "recorder/context.h"
#include "recorder/events_states_outputs.h"

namespace murmo::recorder {

// What the user is told when the microphone goes away during a recording.
inline constexpr std::string_view kInputLostMessage =
    "The microphone was disconnected, so the recording stopped there.";

struct RecorderMachine {
  RecorderMachine(std::shared_ptr<const RecorderContext> ctx, base::Sender<StateOutput> output_tx,
                  base::Receiver<RecorderEvent> event_rx, base::Sender<RecorderEvent> event_tx);
  RecorderMachine(RecorderMachine&&) noexcept = default;
  RecorderMachine& operator=(RecorderMachine&&) noexcept = default;

  // Present exactly while the state is armed or recording.
  std::optional<audio::ActiveRecording> active;
  std::shared_ptr<const RecorderContext> ctx;
  base::Sender<StateOutput> output_tx;
  base::Receiver<RecorderEvent> event_rx;
  base::Sender<RecorderEvent> event_tx;
  // The most recently started pipeline's token; the pipeline holds a copy.
  std::optional<base::CancellationToken> pipeline_cancel;
  // The number of pipelines started; the latest one's reports carry it.
  std::uint64_t pipelines_started = 0;
  // The number of captures started; the latest one's loss report carries it.
  std::uint64_t captures_started = 0;
  RecorderState state = RecorderState::Idle;
  // The thread that first used the machine since it was made or moved.
  base::ThreadChecker owner_thread;

  // Enters `next`: logs and publishes it, or does nothing when already there.
  void transition(RecorderState next);
  // Publishes an output; dropped when the pump is gone.
  void emit_output(StateOutput output);
  // Stops a running capture (its samples are dropped) and cancels the running pipeline.
  void abort_active();
};

// Stops the capture thread and waits for it; the samples are discarded.
void stop_recording_capture(audio::ActiveRecording recording);

}  // namespace murmo::recorder

#define MURMO_DCHECK_MACHINE_THREAD(machine) MURMO_DCHECK_ON_THREAD((machine).owner_thread.called_on_valid_thread())
