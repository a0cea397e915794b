/*
 * Implements the steps every event handler shares: changing state, publishing outputs, and
 * stopping the running capture and pipeline.
 */
#include "recorder/machine.h"

#include <utility>

#include "base/log.h"
#include "base/log_targets.h"

namespace murmo::recorder {

RecorderMachine::RecorderMachine(std::shared_ptr<const RecorderContext> ctx_, base::Sender<StateOutput> output_tx_,
                                 base::Receiver<RecorderEvent> event_rx_, base::Sender<RecorderEvent> event_tx_)
    : ctx(std::move(ctx_)),
      output_tx(std::move(output_tx_)),
      event_rx(std::move(event_rx_)),
      event_tx(std::move(event_tx_)) {}

void RecorderMachine::transition(RecorderState next) {
  MURMO_DCHECK_MACHINE_THREAD(*this);
  // A repeated state is neither logged nor published.
  if (next == state) return;
  base::log::info(base::log::target::kState, "state transition",
                  {base::log::display("from", log_form(state)), base::log::display("to", log_form(next))});
  state = next;
  emit_output(StateOutput::Transition{next});
}

void RecorderMachine::emit_output(StateOutput output) {
  MURMO_DCHECK_MACHINE_THREAD(*this);
  (void)output_tx.send(std::move(output));
}

void stop_recording_capture(audio::ActiveRecording recording) {
  // The flag may be absent; the join still happens.
  if (recording.stop_flag) recording.stop_flag->store(true, std::memory_order_release);
  // What the thread returned does not matter: the samples are thrown away.
  (void)recording.capture_thread.join();
}

void RecorderMachine::abort_active() {
  MURMO_DCHECK_MACHINE_THREAD(*this);
  // The recording is taken out of active before its capture is stopped, so active is already
  // empty.
  if (active) {
    audio::ActiveRecording recording = std::move(*active);
    active.reset();
    stop_recording_capture(std::move(recording));
  }
  if (pipeline_cancel) {
    // The token is dropped after cancelling, so a later abort has nothing left to cancel; the
    // pipeline checks its own copy.
    base::CancellationToken token = std::move(*pipeline_cancel);
    pipeline_cancel.reset();
    token.cancel();
  }
}

}  // namespace murmo::recorder
