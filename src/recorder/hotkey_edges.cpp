#include "recorder/hotkey_edges.h"

namespace murmo::recorder {

HotkeyEdge hotkey_edge(platform::KeyEdge edge) {
  return edge == platform::KeyEdge::Pressed ? HotkeyEdge::Pressed : HotkeyEdge::Released;
}

void forward_hotkey_edges(base::Receiver<platform::KeyEdge> edges, base::Sender<RecorderEvent> events) {
  while (auto edge = edges.recv()) {
    (void)events.send(RecorderEvent(RecorderEvent::Hotkey{hotkey_edge(*edge)}));
  }
}

}  // namespace murmo::recorder
