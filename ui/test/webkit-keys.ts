// Replays key events exactly as WebKitGTK delivered them (webkit-key-events.json,
// checked against the real engine by a desktop test).
import { act } from "@testing-library/preact";
import recorded from "./webkit-key-events.json";

export type Sequence = keyof typeof recorded.sequences;

/** Dispatches the recorded events of `sequence` on the focused element; the key-downs, in order. */
export function replay(sequence: Sequence, target?: EventTarget): KeyboardEvent[] {
  const downs: KeyboardEvent[] = [];
  for (const { type, ...init } of recorded.sequences[sequence]) {
    const e = new KeyboardEvent(type, { ...init, bubbles: true, cancelable: true });
    act(() => {
      (target ?? document.activeElement ?? window).dispatchEvent(e);
    });
    if (type === "keydown") downs.push(e);
  }
  return downs;
}
