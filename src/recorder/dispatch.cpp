/*
 * Runs the recorder's state machine. run_state_machine announces the initial state, then takes
 * events from the machine's channel one at a time and hands each to handle_event. handle_event
 * branches on the event type and the current state: it starts, finishes or cancels captures,
 * pauses, swaps the API token and applies pipeline progress. Capture and pipeline reports carry
 * the counter value they started under. Comparing that value with captures_started or
 * pipelines_started drops late reports from earlier runs. Events that mean nothing in the current
 * state are logged at trace level and dropped.
 */
#include "recorder/dispatch.h"

#include <fmt/format.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/log_targets.h"
#include "recorder/finish.h"

namespace murmo::recorder {

namespace {

bool is_capturing(RecorderState s) {
  return s == RecorderState::Armed || s == RecorderState::Recording;
}
bool is_pipeline_running(RecorderState s) {
  return s == RecorderState::Encoding || s == RecorderState::Uploading || s == RecorderState::Injecting;
}

void ignore(const RecorderMachine& m, const RecorderEvent& event) {
  base::log::trace(base::log::target::kState, "ignoring event in current state",
                   {base::log::display("state", log_form(m.state)), base::log::display("event", log_form(event))});
}

void start(RecorderMachine& m) {
  // The counter is raised before opening, so a loss report from this capture carries its own
  // number and later captures can tell it apart.
  const std::uint64_t capture = ++m.captures_started;
  // The handler only sends an InputLost event through the machine's channel, using a copy of the
  // sender, and never touches the machine directly.
  audio::InputLostHandler on_lost = [events = m.event_tx, capture](const Error& e) {
    (void)events.send(RecorderEvent::InputLost{capture, e.message()});
  };
  // Opening runs as a blocking task, and join waits for it, so no other event is handled until the
  // microphone is open or has failed.
  auto opener = base::spawn_blocking([host = m.ctx->audio_host, device = m.ctx->input_device, levels = m.ctx->levels,
                                      on_lost = std::move(on_lost)]() mutable {
    return audio::start_capture_stream(*host, device, std::move(levels), std::move(on_lost));
  });
  // A failed join and a failed open are both logged. Only the join error gets the "audio start"
  // context.
  Result<audio::ActiveRecording> opened = base::flatten_join(
      opener.join(),
      [](const Error& e) {
        base::log::error(base::log::target::kState, "audio start join failed", {base::log::display("err", e.chain())});
        return base::with_context("audio start")(e);
      },
      [](Error e) {
        base::log::error(base::log::target::kState, "audio start failed", {base::log::display("err", e.chain())});
        return e;
      });
  if (!opened) {
    // The audio error is emitted before the machine returns to Idle.
    m.emit_output(plain_error(ErrorKind::Audio, opened.error().message()));
    m.transition(RecorderState::Idle);
    return;
  }
  m.active = std::move(*opened);
  // Passes through Armed to Recording in two separate transitions, so both states are reported in
  // order.
  m.transition(RecorderState::Armed);
  m.transition(RecorderState::Recording);
}

}  // namespace

void handle_event(RecorderMachine& m, RecorderEvent event) {
  MURMO_DCHECK_MACHINE_THREAD(m);
  const RecorderState s = m.state;
  std::visit(
      [&](const auto& ev) {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, RecorderEvent::Hotkey> || std::is_same_v<E, RecorderEvent::ToggleRecording>) {
          if constexpr (std::is_same_v<E, RecorderEvent::Hotkey>) {
            // Key releases are dropped; only a press toggles.
            if (ev.edge != HotkeyEdge::Pressed) return;
          }
          // Idle starts a capture, and a capture in progress is finished for transcription. Any
          // other state, Paused included, ignores the event.
          if (s == RecorderState::Idle) {
            start(m);
          } else if (is_capturing(s)) {
            finish_recording(m, false);
          } else {
            ignore(m, event);
          }
        } else if constexpr (std::is_same_v<E, RecorderEvent::Cancel>) {
          if (is_capturing(s)) {
            // Cancel during a capture finishes it with the cancel flag set.
            finish_recording(m, true);
          } else if (s == RecorderState::Encoding || s == RecorderState::Uploading) {
            // During Encoding or Uploading the pipeline is aborted and the machine goes to Idle.
            // Cancel during Injecting is ignored.
            m.abort_active();
            m.transition(RecorderState::Idle);
          } else {
            ignore(m, event);
          }
        } else if constexpr (std::is_same_v<E, RecorderEvent::Pause>) {
          // Pause applies in every state, Paused and Idle included.
          m.abort_active();
          m.transition(RecorderState::Paused);
        } else if constexpr (std::is_same_v<E, RecorderEvent::Resume>) {
          // Resume only leaves Paused, and it goes to Idle.
          if (s == RecorderState::Paused) m.transition(RecorderState::Idle);
        } else if constexpr (std::is_same_v<E, RecorderEvent::TokenUpdated>) {
          // The previous token goes with the assignment; the next request uses the new one.
          auto client = m.ctx->api.lock();
          client->token = ev.token;
        } else if constexpr (std::is_same_v<E, RecorderEvent::PipelineProgress>) {
          // Only the current pipeline moves the state: one that Cancel or Pause
          // let go may still report while a newer one runs.
          if (!is_pipeline_running(s) || !m.pipeline_cancel || ev.pipeline != m.pipelines_started) {
            ignore(m, event);
            return;
          }
          // The state the pipeline reports is applied as given.
          m.transition(ev.state);
          // The pipeline is done; its token is let go without cancelling it.
          if (ev.state == RecorderState::Idle) m.pipeline_cancel.reset();
        } else if constexpr (std::is_same_v<E, RecorderEvent::InputLost>) {
          // A loss reported after its capture ended changes nothing.
          if (!is_capturing(s) || ev.recording != m.captures_started) {
            ignore(m, event);
            return;
          }
          base::log::warn(base::log::target::kState, "microphone lost, recording stopped",
                          {base::log::str("reason", ev.reason)});
          // As a stop would: what was captured until then is transcribed.
          finish_recording(m, false);
          // The error is emitted after finish_recording has started the transcription of the
          // partial capture.
          m.emit_output(plain_error(ErrorKind::Audio, std::string(kInputLostMessage)));
        }
      },
      event.value);
}

void run_state_machine(RecorderMachine machine) {
  // Announced without a log line: the pump learns the initial state.
  machine.emit_output(StateOutput::Transition{machine.state});
  for (;;) {
    std::optional<RecorderEvent> event = machine.event_rx.recv();
    // An empty receive ends the loop, then the shutdown is logged.
    if (!event) break;
    handle_event(machine, std::move(*event));
  }
  base::log::info(base::log::target::kState, "state machine shutting down");
}

}  // namespace murmo::recorder
