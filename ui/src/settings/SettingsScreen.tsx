import { useEffect, useState } from "preact/hooks";
import { LoadingScreen } from "../components/LoadingScreen";
import { MurmoMark } from "../components/MurmoMark";
import { Button, ErrorText, FieldLabel, Section, checkboxStyle, monoCaption, screenBase } from "../components/ui";
import { ChoiceList } from "../components/ChoiceList";
import { brand } from "../lib/brand";
import { listInputDevices, getSettings, openLogsFolder, refreshAccount, updateSettings } from "../lib/ipc";
import { signOut } from "../lib/session";
import { openExternal } from "../lib/openExternal";
import type { Account, InputDeviceInfo, Settings, SettingsPatch } from "../lib/types";
import { serviceOrigin } from "../settings";
import { usageLongLine, usageShortLine } from "../home/usage";
import { HotkeyCapture } from "./HotkeyCapture";

/** "Mic — 44.1 kHz · 2ch  (default)". */
export function deviceLabel(device: InputDeviceInfo): string {
  const khz = device.default_sample_rate / 1000;
  return `${device.name} — ${khz} kHz · ${device.channels}ch${device.is_default ? "  (default)" : ""}`;
}

export function AccountSection({
  account,
  onSignOut,
  onRefresh,
}: {
  account: Account;
  onSignOut: () => void;
  onRefresh: () => void;
}) {
  const { user, team, membership } = account;
  const mayManageBilling = membership ? membership.can_manage_billing === true : true;
  return (
    <Section kicker="account" title={user.name !== "" ? user.name : user.email}>
      <div style={{ color: brand.muted, fontSize: 13, marginBottom: 6 }}>
        {user.email} · {usageLongLine(account)}
      </div>
      {team ? (
        <div
          style={{
            display: "flex",
            alignItems: "center",
            gap: 10,
            color: brand.ink2,
            fontSize: 13,
            marginBottom: 18,
          }}
        >
          <span>
            Team: <strong style={{ color: brand.ink }}>{team.name}</strong>
          </span>
          {membership?.role ? (
            <span
              style={{
                fontFamily: brand.fontMono,
                fontSize: 10,
                letterSpacing: "0.18em",
                textTransform: "uppercase",
                border: `1px solid ${brand.line2}`,
                borderRadius: 999,
                padding: "1px 8px",
                color: brand.muted,
              }}
            >
              {membership.role}
            </span>
          ) : null}
          <a
            href={`${serviceOrigin}/team`}
            onClick={(e) => {
              e.preventDefault();
              void openExternal(`${serviceOrigin}/team`);
            }}
            style={{ color: brand.accent2, textDecoration: "none", fontSize: 12 }}
          >
            Manage on the web ↗
          </a>
        </div>
      ) : null}
      <div style={{ display: "flex", gap: 10 }}>
        {mayManageBilling ? (
          <Button variant="secondary" onClick={() => void openExternal(`${serviceOrigin}/dashboard`)}>
            Open dashboard
          </Button>
        ) : null}
        <Button variant="secondary" onClick={onRefresh}>
          Refresh
        </Button>
        <Button variant="danger" onClick={onSignOut}>
          Sign out
        </Button>
      </div>
    </Section>
  );
}

export function SettingsScreen({
  account,
  onAccountChange,
  onBack,
}: {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onBack: () => void;
}) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [devices, setDevices] = useState<InputDeviceInfo[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    getSettings()
      .then((s) => {
        if (alive) setSettings(s);
      })
      .catch(() => {});
    listInputDevices()
      .then((list) => {
        if (alive && Array.isArray(list)) setDevices(list);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  if (!settings) return <LoadingScreen />;

  const save = async (patch: SettingsPatch) => {
    setError(null);
    try {
      setSettings(await updateSettings(patch));
    } catch (err) {
      setError(String(err));
    }
  };

  return (
    <div
      style={{
        ...screenBase,
        padding: "36px 48px 48px",
      }}
    >
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginBottom: 36 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 14 }}>
          <Button variant="ghost" style={{ padding: "6px 10px" }} onClick={onBack}>
            ← Back
          </Button>
          <MurmoMark size={40} color={brand.accent} />
          <span style={{ fontFamily: brand.fontDisplay, fontSize: 22, lineHeight: 1 }}>Settings</span>
        </div>
        <span style={monoCaption}>{usageShortLine(account)}</span>
      </header>

      <AccountSection
        account={account}
        onSignOut={() => void signOut(onAccountChange)}
        onRefresh={() => {
          refreshAccount().then(onAccountChange, () => {});
        }}
      />

      <Section kicker="hotkey" title="Record hotkey">
        <p style={{ color: brand.muted, fontSize: 13, margin: "0 0 14px" }}>
          Press to record. Press again to transcribe.
        </p>
        <HotkeyCapture value={settings.record_hotkey} onChange={(chord) => void save({ record_hotkey: chord })} />
      </Section>

      <Section kicker="input" title="Microphone">
        <FieldLabel id="input-device-label" onClick={() => document.getElementById("input-device")?.focus()}>
          Source
        </FieldLabel>
        <ChoiceList
          id="input-device"
          labelledBy="input-device-label"
          value={settings.input_device ?? ""}
          choices={[
            { value: "", label: "System default" },
            ...devices.map((d) => ({ value: d.name, label: deviceLabel(d) })),
          ]}
          onChoose={(value) => void save({ input_device: value === "" ? null : value })}
        />
      </Section>

      <Section kicker="advanced" title="Advanced">
        <label style={{ display: "flex", alignItems: "center", gap: 10, fontSize: 14, marginBottom: 18 }}>
          <input
            type="checkbox"
            checked={settings.autostart}
            style={checkboxStyle(settings.autostart)}
            onChange={(e) => {
              const checked = (e.currentTarget as HTMLInputElement).checked;
              (e.currentTarget as HTMLInputElement).checked = settings.autostart;
              void save({ autostart: checked });
            }}
          />
          Launch Murmo at login
        </label>
        <Button variant="secondary" onClick={() => openLogsFolder().catch(() => {})}>
          Open logs folder
        </Button>
      </Section>

      <ErrorText>{error}</ErrorText>
    </div>
  );
}
