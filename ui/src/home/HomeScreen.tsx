import { useEffect, useState } from "preact/hooks";
import { MurmoMark } from "../components/MurmoMark";
import { monoCaption, screenBase } from "../components/ui";
import { brand } from "../lib/brand";
import { onStateChanged, useSubscription } from "../lib/events";
import { firstName, formatChord } from "../lib/format";
import { getSettings, refreshAccount, startRecording, stopRecording } from "../lib/ipc";
import { signOut as endSession } from "../lib/session";
import { openExternal } from "../lib/openExternal";
import type { Account } from "../lib/types";
import { RecordingTimer } from "../popover/RecordingTimer";
import { WaveformBars } from "../popover/WaveformBars";
import { stateLabel } from "../popover/logic";
import { serviceOrigin } from "../settings";
import { MenuButton, SideMenu, type MenuItem } from "./Menu";
import { UpdateBanner } from "./UpdateBanner";
import { UsageCard } from "./UsageCard";

const BUSY = new Set(["armed", "recording", "encoding", "uploading", "injecting"]);
const isRecording = (state: string) => state === "armed" || state === "recording";

export function recordLabel(state: string): string {
  switch (state) {
    case "armed":
    case "recording":
      return "Stop";
    case "encoding":
      return "Encoding…";
    case "uploading":
      return "Transcribing…";
    case "injecting":
      return "Typing…";
    default:
      return "Record";
  }
}

export function RecordButton({
  onClick,
  label,
  busy,
  state,
}: {
  onClick: () => void;
  label: string;
  busy: boolean;
  state: string;
}) {
  const live = isRecording(state);
  const disabled = busy && !live;
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      style={{
        width: 132,
        height: 132,
        borderRadius: "50%",
        border: "none",
        color: brand.bg,
        fontFamily: brand.fontBody,
        fontSize: 17,
        fontWeight: 500,
        background: live ? "#e4573a" : brand.accent,
        boxShadow: live
          ? "0 0 0 6px rgba(228,87,58,0.15), 0 10px 30px rgba(228,87,58,0.25)"
          : "0 10px 30px rgba(14,168,160,0.18)",
        cursor: disabled ? "wait" : "pointer",
        opacity: disabled ? 0.75 : 1,
        transition: "transform 120ms ease, box-shadow 180ms ease, background 120ms ease",
      }}
    >
      {label}
    </button>
  );
}

export function RecordingStatus({ state, chord }: { state: string; chord: string }) {
  if (BUSY.has(state)) {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 20, minHeight: 36, ...monoCaption }}>
        <div style={{ minWidth: 220 }}>
          <WaveformBars color={brand.accent} height={32} barCount={24} />
        </div>
        <span>{stateLabel(state)}</span>
        <span style={{ opacity: 0.5 }}>·</span>
        <RecordingTimer running={isRecording(state)} />
      </div>
    );
  }
  return (
    <div style={{ ...monoCaption, height: 36, display: "flex", alignItems: "center" }}>
      or press {chord === "" ? "your hotkey" : formatChord(chord)} from anywhere
    </div>
  );
}

export function BillingOnlyNotice() {
  return (
    <div
      style={{
        maxWidth: 420,
        padding: "18px 22px",
        border: `1px solid ${brand.line}`,
        borderRadius: 10,
        background: brand.bg2,
        textAlign: "center",
        color: brand.ink2,
        fontSize: 14,
        lineHeight: 1.55,
      }}
    >
      Your team role is <strong>billing-only</strong>.
      <div style={{ marginTop: 6, color: brand.muted, fontSize: 13 }}>
        Ask your team owner for Access to start transcribing.
      </div>
    </div>
  );
}

export function RoleBadge({ role }: { role: string }) {
  const color = role === "owner" ? brand.accent : role === "billing" ? brand.warn : brand.ink2;
  return (
    <span
      style={{
        border: `1px solid ${color}`,
        color,
        borderRadius: 999,
        padding: "1px 8px",
        fontSize: 10,
        letterSpacing: "0.18em",
      }}
    >
      {role}
    </span>
  );
}

export function TeamLine({ account }: { account: Account }) {
  const name = account.team?.name;
  if (!name) return null;
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 6 }}>
      <span
        style={{
          fontFamily: brand.fontMono,
          fontSize: 11,
          letterSpacing: "0.15em",
          textTransform: "uppercase",
          color: brand.muted,
        }}
      >
        {name}
      </span>
      {account.membership?.role ? <RoleBadge role={account.membership.role} /> : null}
    </div>
  );
}

export function HomeScreen({
  account,
  onAccountChange,
  onOpenSettings,
}: {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onOpenSettings: () => void;
}) {
  const [state, setState] = useState("idle");
  const [chord, setChord] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);

  const membership = account.membership;
  const busy = BUSY.has(state);
  const mayRecord = membership ? membership.role !== "billing" : true;
  const mayManageBilling = membership ? membership.can_manage_billing : true;

  useEffect(() => {
    let alive = true;
    getSettings()
      .then((settings) => {
        if (alive) setChord(settings.record_hotkey);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);
  useSubscription(onStateChanged, (next) => setState(String(next)));

  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menuOpen]);

  const signOut = () => endSession(onAccountChange);

  const record = async () => {
    if (!mayRecord) return;
    if (busy && !isRecording(state)) return;
    if (isRecording(state)) {
      stopRecording().catch(() => {});
      return;
    }
    try {
      const fresh = await refreshAccount();
      onAccountChange(fresh);
      if (!fresh.team || !fresh.membership) {
        await signOut();
        return;
      }
      if (fresh.membership.status === "deactivated") return;
    } catch (err) {
      if (String(err).toLowerCase().includes("unauthoriz")) {
        await signOut();
        return;
      }
    }
    startRecording().catch(() => {});
  };

  const items: MenuItem[] = [
    {
      label: "Settings",
      onClick: () => {
        setMenuOpen(false);
        onOpenSettings();
      },
    },
  ];
  if (mayManageBilling) {
    items.push({
      label: "Dashboard ↗",
      onClick: () => {
        setMenuOpen(false);
        void openExternal(`${serviceOrigin}/dashboard`);
      },
    });
  }
  items.push({
    label: "Sign out",
    danger: true,
    onClick: () => {
      setMenuOpen(false);
      void signOut();
    },
  });

  return (
    <div
      style={{
        ...screenBase,
        padding: "32px 48px 40px",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginBottom: 44 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 14 }}>
          <MurmoMark size={40} color={brand.accent} />
          <div>
            <div style={{ fontFamily: brand.fontDisplay, fontSize: 24, lineHeight: 1 }}>Murmo</div>
            <TeamLine account={account} />
          </div>
        </div>
        <MenuButton open={menuOpen} onClick={() => setMenuOpen((o) => !o)} />
      </header>
      <UpdateBanner />
      <SideMenu open={menuOpen} onClose={() => setMenuOpen(false)} items={items} />
      <section style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 18, marginBottom: 40 }}>
        <h1 style={{ fontFamily: brand.fontDisplay, fontSize: 40, fontWeight: 400, textAlign: "center", margin: 0 }}>
          Ready when you are, <em style={{ color: brand.muted }}>{firstName(account)}</em>.
        </h1>
        {mayRecord ? (
          <>
            <RecordButton onClick={() => void record()} label={recordLabel(state)} busy={busy} state={state} />
            <RecordingStatus state={state} chord={chord} />
          </>
        ) : (
          <BillingOnlyNotice />
        )}
      </section>
      <div style={{ marginTop: "auto" }}>
        <UsageCard
          account={account}
          canManageBilling={mayManageBilling}
          onRefresh={() => {
            refreshAccount().then(onAccountChange, () => {});
          }}
        />
      </div>
    </div>
  );
}
