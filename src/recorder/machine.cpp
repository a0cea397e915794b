#include "recorder/machine.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "base/log.h"
#include "recorder/finish.h"

namespace murmo::recorder {

namespace {

bool is_capturing(RecorderState s) {
  return s == RecorderState::Armed || s == RecorderState::Recording;
}
bool is_pipeline_running(RecorderState s) {
  return s == RecorderState::Encoding || s == RecorderState::Uploading || s == RecorderState::Injecting;
}

}  // namespace

RecorderMachine::RecorderMachine(std::shared_ptr<const RecorderContext> ctx_, base::Sender<StateOutput> output_tx_,
                                 base::Receiver<RecorderEvent> event_rx_, base::Sender<RecorderEvent> event_tx_)
    : ctx(std::move(ctx_)),
      output_tx(std::move(output_tx_)),
      event_rx(std::move(event_rx_)),
      event_tx(std::move(event_tx_)) {}

void RecorderMachine::transition(RecorderState next) {
  if (next == state) return;
  log::info(kStateLogTarget, "state transition",
            {log::display("from", log_form(state)), log::display("to", log_form(next))});
  state = next;
  emit_output(StateOutput::Transition{next});
}

void RecorderMachine::emit_output(StateOutput output) {
  (void)output_tx.send(std::move(output));
}

void stop_recording_capture(audio::ActiveRecording recording) {
  if (recording.stop_flag) recording.stop_flag->store(true, std::memory_order_release);
  // What the thread returned does not matter: the samples are thrown away.
  (void)recording.capture_thread.join();
}

void RecorderMachine::abort_active() {
  if (active) {
    audio::ActiveRecording recording = std::move(*active);
    active.reset();
    stop_recording_capture(std::move(recording));
  }
  if (pipeline_cancel) {
    base::CancellationToken token = std::move(*pipeline_cancel);
    pipeline_cancel.reset();
    token.cancel();
  }
}

void RecorderMachine::ignore(const RecorderEvent& event) const {
  log::trace(kStateLogTarget, "ignoring event in current state",
             {log::display("state", log_form(state)), log::display("event", log_form(event))});
}

void RecorderMachine::start() {
  const std::uint64_t capture = ++captures_started;
  audio::InputLostHandler on_lost = [events = event_tx, capture](const Error& e) {
    (void)events.send(RecorderEvent::InputLost{capture, e.message()});
  };
  auto opener = base::spawn_blocking([host = ctx->audio_host, device = ctx->input_device, levels = ctx->levels,
                                      on_lost = std::move(on_lost)]() mutable {
    return audio::start_capture_stream(*host, device, std::move(levels), std::move(on_lost));
  });
  Result<Result<audio::ActiveRecording>> joined = opener.join();
  if (!joined) {
    log::error(kStateLogTarget, "audio start join failed", {log::display("err", joined.error().chain())});
    emit_output(plain_error(ErrorKind::Audio, fmt::format("audio start: {}", joined.error().message())));
    transition(RecorderState::Idle);
    return;
  }
  Result<audio::ActiveRecording> opened = std::move(*joined);
  if (!opened) {
    log::error(kStateLogTarget, "audio start failed", {log::display("err", opened.error().chain())});
    emit_output(plain_error(ErrorKind::Audio, opened.error().message()));
    transition(RecorderState::Idle);
    return;
  }
  active = std::move(*opened);
  transition(RecorderState::Armed);
  transition(RecorderState::Recording);
}

void RecorderMachine::handle_event(RecorderEvent event) {
  const RecorderState s = state;
  std::visit(
      [&](const auto& ev) {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, RecorderEvent::Hotkey> || std::is_same_v<E, RecorderEvent::ToggleRecording>) {
          if constexpr (std::is_same_v<E, RecorderEvent::Hotkey>) {
            if (ev.edge != HotkeyEdge::Pressed) return;
          }
          if (s == RecorderState::Idle) {
            start();
          } else if (is_capturing(s)) {
            finish_recording(*this, false);
          } else {
            ignore(event);
          }
        } else if constexpr (std::is_same_v<E, RecorderEvent::Cancel>) {
          if (is_capturing(s)) {
            finish_recording(*this, true);
          } else if (s == RecorderState::Encoding || s == RecorderState::Uploading) {
            abort_active();
            transition(RecorderState::Idle);
          } else {
            ignore(event);
          }
        } else if constexpr (std::is_same_v<E, RecorderEvent::Pause>) {
          abort_active();
          transition(RecorderState::Paused);
        } else if constexpr (std::is_same_v<E, RecorderEvent::Resume>) {
          if (s == RecorderState::Paused) transition(RecorderState::Idle);
        } else if constexpr (std::is_same_v<E, RecorderEvent::TokenUpdated>) {
          // The previous token goes with the assignment; the next request uses the new one.
          auto client = ctx->api.lock();
          client->token = ev.token;
        } else if constexpr (std::is_same_v<E, RecorderEvent::PipelineProgress>) {
          // Only the current pipeline moves the state: one that Cancel or Pause
          // let go may still report while a newer one runs.
          if (!is_pipeline_running(s) || !pipeline_cancel || ev.pipeline != pipelines_started) {
            ignore(event);
            return;
          }
          transition(ev.state);
          // The pipeline is done; its token is let go without cancelling it.
          if (ev.state == RecorderState::Idle) pipeline_cancel.reset();
        } else if constexpr (std::is_same_v<E, RecorderEvent::InputLost>) {
          // A loss reported after its capture ended changes nothing.
          if (!is_capturing(s) || ev.recording != captures_started) {
            ignore(event);
            return;
          }
          log::warn(kStateLogTarget, "microphone lost, recording stopped", {log::str("reason", ev.reason)});
          // As a stop would: what was captured until then is transcribed.
          finish_recording(*this, false);
          emit_output(plain_error(ErrorKind::Audio, std::string(kInputLostMessage)));
        }
      },
      event.value);
}

void run_state_machine(RecorderMachine machine) {
  // Announced without a log line: the pump learns the initial state.
  machine.emit_output(StateOutput::Transition{machine.state});
  for (;;) {
    std::optional<RecorderEvent> event = machine.event_rx.recv();
    if (!event) break;
    machine.handle_event(std::move(*event));
  }
  log::info(kStateLogTarget, "state machine shutting down");
}

}  // namespace murmo::recorder
