/*
 * Turns each key edge into a Hotkey event until the edge channel closes; failed sends are ignored.
 */
#include "recorder/hotkey_edges.h"

namespace murmo::recorder {

void forward_hotkey_edges(base::Receiver<platform::KeyEdge> edges, base::Sender<RecorderEvent> events) {
  while (auto edge = edges.recv()) {
    (void)events.send(RecorderEvent(RecorderEvent::Hotkey{*edge}));
  }
}

}  // namespace murmo::recorder
