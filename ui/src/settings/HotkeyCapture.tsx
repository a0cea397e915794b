// A button that records a key chord and checks it with the native parser.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { brand } from "../lib/brand";
import { formatChord } from "../lib/format";
import { validateHotkey } from "../lib/ipc";
import { trackSuper } from "../lib/superKey";
import { chordFromKeyEvent, isBareKey } from "./chord";

export function HotkeyCapture({
  value,
  onChange,
  disabled = false,
}: {
  value: string;
  onChange: (chord: string) => void;
  disabled?: boolean;
}) {
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const changed = useRef(onChange);
  changed.current = onChange;

  // A layout effect: the listener is in place before the prompt is painted,
  // so a chord pressed right after the click is not lost.
  useLayoutEffect(() => {
    if (!capturing) return;
    button.current?.focus();
    let active = true;
    // Registered first, so it sees the Super key go down before onKey runs.
    const superKey = trackSuper();
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (isBareKey(e)) return;
      if (e.key === "Escape") {
        setCapturing(false);
        setError(null);
        return;
      }
      const chord = chordFromKeyEvent(e, superKey.held());
      if (chord === null) {
        setError("Unsupported key — try a letter, number, or symbol.");
        return;
      }
      validateHotkey(chord).then(
        () => {
          if (!active) return;
          setError(null);
          setCapturing(false);
          changed.current(chord);
        },
        (err) => {
          if (active) setError(String(err));
        },
      );
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      active = false;
      window.removeEventListener("keydown", onKey, true);
      superKey.stop();
    };
  }, [capturing]);

  return (
    <div>
      <button
        ref={button}
        type="button"
        disabled={disabled}
        onClick={() => setCapturing((c) => !c)}
        style={{
          fontFamily: brand.fontMono,
          fontSize: 13,
          padding: "10px 14px",
          borderRadius: 6,
          background: brand.bg3,
          minWidth: 220,
          textAlign: "left",
          border: `1px solid ${capturing ? brand.accent : brand.line2}`,
          color: capturing ? brand.accent : brand.ink,
          cursor: disabled ? "not-allowed" : "pointer",
        }}
      >
        {capturing ? "Press a key combination…" : formatChord(value)}
      </button>
      {error ? (
        <div role="alert" style={{ fontFamily: brand.fontMono, fontSize: 12, color: brand.warn, marginTop: 6 }}>
          {error}
        </div>
      ) : null}
    </div>
  );
}
