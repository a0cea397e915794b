/*
 * Builds the recorder state machine from the context, the output sender and both ends of the event
 * channel, then moves it into a spawned task that runs it.
 */
#include "recorder/start.h"

#include <utility>

#include "recorder/dispatch.h"
#include "recorder/machine.h"

namespace murmo::recorder {

void start_state_machine(std::shared_ptr<const RecorderContext> ctx, base::Sender<StateOutput> output_tx,
                         base::Receiver<RecorderEvent> event_rx, base::Sender<RecorderEvent> event_tx) {
  RecorderMachine machine(std::move(ctx), std::move(output_tx), std::move(event_rx), std::move(event_tx));
  // The lambda owns the machine by move, so it outlives this call.
  base::spawn([machine = std::move(machine)]() mutable { run_state_machine(std::move(machine)); });
}

}  // namespace murmo::recorder
