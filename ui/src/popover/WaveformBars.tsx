import { useEffect, useRef } from "preact/hooks";
import { brand } from "../lib/brand";
import { subscribeLevels } from "../lib/levels";
import { barHeight, pushLevel } from "./logic";

export function WaveformBars({
  barCount = 28,
  height = 36,
  barWidth = 3,
  barGap = 4,
  color = brand.accent,
  sensitivity = 3.5,
}: {
  barCount?: number;
  height?: number;
  barWidth?: number;
  barGap?: number;
  color?: string;
  sensitivity?: number;
}) {
  const bars = useRef<(HTMLDivElement | null)[]>([]);

  useEffect(() => {
    let levels: number[] = new Array(barCount).fill(0);
    let alive = true;
    let unsubscribe: (() => void) | null = null;
    subscribeLevels((level) => {
      levels = pushLevel(levels, level, barCount);
    })
      .then((stop) => {
        if (alive) unsubscribe = stop;
        else stop();
      })
      .catch(() => {});

    // The bars are drawn straight into the DOM on each frame: ~30 levels a
    // second would otherwise re-render the component for nothing.
    let frame = requestAnimationFrame(function draw() {
      for (let i = 0; i < barCount; i++) {
        const el = bars.current[i];
        if (el) el.style.height = `${barHeight(levels[i], sensitivity, height)}px`;
      }
      frame = requestAnimationFrame(draw);
    });

    return () => {
      alive = false;
      cancelAnimationFrame(frame);
      unsubscribe?.();
    };
  }, [barCount, height, sensitivity]);

  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "center", gap: barGap, height }}>
      {Array.from({ length: barCount }, (_, i) => (
        <div
          key={i}
          ref={(el) => {
            bars.current[i] = el;
          }}
          data-bar={i}
          style={{
            width: barWidth,
            height: 2,
            borderRadius: barWidth / 2,
            background: color,
            transition: "height 60ms linear, background 120ms ease",
          }}
        />
      ))}
    </div>
  );
}
