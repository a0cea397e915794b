import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { brand } from "../lib/brand";
import { formatElapsed } from "./logic";

export function RecordingTimer({ running, style }: { running: boolean; style?: JSX.CSSProperties }) {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    setElapsed(0);
    if (!running) return;
    const start = performance.now();
    const tick = setInterval(() => setElapsed(performance.now() - start), 100);
    return () => clearInterval(tick);
  }, [running]);
  return (
    <span
      style={{
        fontFamily: brand.fontMono,
        fontVariantNumeric: "tabular-nums",
        fontSize: 14,
        color: brand.ink,
        letterSpacing: "0.05em",
        ...style,
      }}
    >
      {formatElapsed(elapsed)}
    </span>
  );
}
