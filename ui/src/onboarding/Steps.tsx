import { useEffect, useRef, useState } from "preact/hooks";
import { Button, FieldLabel, checkboxStyle } from "../components/ui";
import { brand } from "../lib/brand";
import { getSettings, updateSettings } from "../lib/ipc";
import { HotkeyCapture } from "../settings/HotkeyCapture";
import { stepHeading } from "./shared";

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div style={{ maxWidth: 480 }}>
      <h1 style={{ fontFamily: brand.fontDisplay, fontSize: 56, lineHeight: 1.05, fontWeight: 400, margin: 0 }}>
        Murmo.
      </h1>
      <p
        style={{
          fontFamily: brand.fontDisplay,
          fontStyle: "italic",
          fontSize: 22,
          color: brand.muted,
          margin: "8px 0 32px",
        }}
      >
        Your words, nobody else's.
      </p>
      <p style={{ fontSize: 15, lineHeight: 1.6, color: brand.ink2, margin: "0 0 36px" }}>
        Dictate anywhere. Press a key, speak, press it again, and your transcript appears in front of you.
      </p>
      <Button onClick={onNext}>Get started</Button>
    </div>
  );
}

export function PermissionsStep({ onNext }: { onNext: () => void }) {
  const [autostart, setAutostart] = useState(false);
  const touched = useRef(false);

  // Signing in again must not switch start-at-login off: start from what is stored.
  useEffect(() => {
    let alive = true;
    getSettings()
      .then((settings) => {
        if (alive && !touched.current) setAutostart(settings.autostart === true);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const next = () => {
    updateSettings({ autostart }).then(onNext, () => {});
  };
  return (
    <div style={{ maxWidth: 480 }}>
      <h1 style={stepHeading}>One permission.</h1>
      <p style={{ color: brand.muted, margin: "0 0 28px" }}>
        No OS permissions required — Murmo types at the cursor directly.
      </p>
      <label style={{ display: "flex", alignItems: "center", gap: 10, fontSize: 14, marginBottom: 28 }}>
        <input
          type="checkbox"
          checked={autostart}
          style={checkboxStyle(autostart)}
          onChange={(e) => {
            touched.current = true;
            setAutostart((e.currentTarget as HTMLInputElement).checked);
          }}
        />
        Start Murmo when my computer starts
      </label>
      <Button onClick={next}>Next</Button>
    </div>
  );
}

export function HotkeyStep({ onDone }: { onDone: () => void }) {
  const [chord, setChord] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (chord !== "") return;
    let alive = true;
    getSettings()
      .then((settings) => {
        if (alive) setChord((current) => current || settings.record_hotkey);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [chord]);

  const finish = async () => {
    setSaving(true);
    try {
      await updateSettings({ record_hotkey: chord });
    } catch {
      setSaving(false);
      return;
    }
    setSaving(false);
    onDone();
  };

  return (
    <div style={{ maxWidth: 480 }}>
      <h1 style={stepHeading}>Your hotkey.</h1>
      <p style={{ color: brand.muted, margin: "0 0 24px" }}>
        Press it to record. Press it again to transcribe. Change it any time in settings.
      </p>
      <FieldLabel>Record</FieldLabel>
      {chord !== "" ? <HotkeyCapture value={chord} onChange={setChord} /> : null}
      <Button style={{ marginTop: 24 }} disabled={saving || chord === ""} onClick={() => void finish()}>
        {saving ? "Saving…" : "Finish setup"}
      </Button>
    </div>
  );
}
