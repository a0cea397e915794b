// The recorder state machine: one long-lived task that owns the recorder's
// state and the running capture, takes events one at a time and publishes every
// change of state. Only the state-machine task touches a RecorderMachine.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "audio/capture.h"
#include "auth/token_store.h"
#include "base/runtime.h"
#include "paste/injector.h"
#include "platform/audio_host.h"
#include "recorder/types.h"

namespace murmo::recorder {

inline constexpr std::string_view kStateLogTarget = "murmo_desktop_lib::state";
// What the user is told when the microphone goes away during a recording.
inline constexpr std::string_view kInputLostMessage =
    "The microphone was disconnected, so the recording stopped there.";

// Shared and read-only: built once at setup from the settings as loaded then.
struct RecorderContext {
  std::filesystem::path tmp_dir;
  std::string model;
  std::optional<std::string> input_device;
  api::SharedApiClient api;
  std::shared_ptr<auth::TokenStore> token_store;
  std::shared_ptr<paste::Injector> injector;
  std::optional<audio::LevelSender> levels;
  // Where captures open the microphone.
  std::shared_ptr<platform::AudioHost> audio_host;
};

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

  // Enters `next`: logs and publishes it, or does nothing when already there.
  void transition(RecorderState next);
  // Publishes an output; dropped when the pump is gone.
  void emit_output(StateOutput output);
  // Stops a running capture (its samples are dropped) and cancels the running pipeline.
  void abort_active();
  // Applies one event to the current state.
  void handle_event(RecorderEvent event);

 private:
  void start();
  void ignore(const RecorderEvent& event) const;
};

// Stops the capture thread and waits for it; the samples are discarded.
void stop_recording_capture(audio::ActiveRecording recording);

// The task body: announces idle, then handles events until the channel closes.
void run_state_machine(RecorderMachine machine);

}  // namespace murmo::recorder
