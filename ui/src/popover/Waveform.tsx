// The recording popover: live levels, the state and a timer.
import { useState } from "preact/hooks";
import { brand } from "../lib/brand";
import { onStateChanged, useSubscription } from "../lib/events";
import { cancelRecording } from "../lib/ipc";
import { dragRegionMouseDown } from "../shell";
import { RecordingTimer } from "./RecordingTimer";
import { WaveformBars } from "./WaveformBars";
import { stateLabel } from "./logic";

export function Waveform() {
  const [state, setState] = useState("recording");
  useSubscription(onStateChanged, setState);
  const running = state === "armed" || state === "recording";

  return (
    <div
      onMouseDown={dragRegionMouseDown}
      style={{
        height: "100vh",
        background: brand.bg2,
        border: `1px solid ${brand.line}`,
        borderRadius: 10,
        display: "flex",
        alignItems: "center",
        padding: "0 18px",
        gap: 18,
        fontFamily: brand.fontMono,
        color: brand.ink2,
        fontSize: 11,
        letterSpacing: "0.2em",
        textTransform: "uppercase",
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <WaveformBars height={36} color={brand.accent} />
      </div>
      <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 4, whiteSpace: "nowrap" }}>
        <span>{stateLabel(state)}</span>
        <RecordingTimer running={running} style={{ fontSize: 11, color: brand.ink2, letterSpacing: "0.05em" }} />
      </div>
      <button
        type="button"
        onClick={() => {
          cancelRecording().catch(() => {});
        }}
        style={{
          fontFamily: brand.fontMono,
          fontSize: 10,
          letterSpacing: "0.2em",
          textTransform: "uppercase",
          padding: "6px 10px",
          border: `1px solid ${brand.line2}`,
          borderRadius: 4,
          background: "transparent",
          color: brand.muted,
        }}
      >
        Cancel
      </button>
    </div>
  );
}
