import type { ComponentChildren } from "preact";
import { MurmoMark } from "../components/MurmoMark";
import { Button, screenBase } from "../components/ui";
import { brand } from "../lib/brand";
import { openExternal } from "../lib/openExternal";
import { webAppHost, webAppOrigin } from "../settings";

function Card({ markColor, title, children }: { markColor: string; title: string; children: ComponentChildren }) {
  return (
    <div
      style={{
        ...screenBase,
        padding: 48,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <div
        style={{
          maxWidth: 480,
          width: "100%",
          background: brand.bg2,
          border: `1px solid ${brand.line}`,
          borderRadius: 12,
          padding: "32px 32px 28px",
          textAlign: "left",
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 14, marginBottom: 22 }}>
          <MurmoMark size={36} color={markColor} />
          <h1 style={{ fontFamily: brand.fontDisplay, fontSize: 22, lineHeight: 1, fontWeight: 400, margin: 0 }}>
            {title}
          </h1>
        </div>
        {children}
      </div>
    </div>
  );
}

const first = { color: brand.ink2, lineHeight: 1.55, margin: "0 0 16px" };
const second = { color: brand.muted, fontSize: 13, margin: "0 0 24px" };

export function NoTeamScreen({ onSignOut }: { onSignOut: () => void }) {
  return (
    <Card markColor={brand.accent} title="Finish setup on the web">
      <p style={first}>
        Your account isn't attached to a team. Sign in at{" "}
        <a
          href={webAppOrigin}
          onClick={(e) => {
            e.preventDefault();
            void openExternal(webAppOrigin);
          }}
          style={{ color: brand.accent2 }}
        >
          {webAppHost}
        </a>{" "}
        to finish setup, then reopen Murmo.
      </p>
      <p style={second}>
        This shouldn't normally happen — if it persists after signing in on the web, contact support.
      </p>
      <div style={{ display: "flex", gap: 10 }}>
        <Button onClick={() => void openExternal(webAppOrigin)}>Open {webAppHost}</Button>
        <Button variant="secondary" onClick={onSignOut}>
          Sign out
        </Button>
      </div>
    </Card>
  );
}

export function DeactivatedScreen({ teamName, onSignOut }: { teamName: string; onSignOut: () => void }) {
  return (
    <Card markColor={brand.warn} title="Access deactivated">
      <p style={first}>
        Your access to <strong style={{ color: brand.ink }}>{teamName}</strong> has been deactivated by your team owner.
        You won't be able to transcribe until they reactivate you.
      </p>
      <p style={second}>Contact your team owner, or sign out and use a different account.</p>
      <div style={{ display: "flex", gap: 10 }}>
        <Button onClick={onSignOut}>Sign out</Button>
      </div>
    </Card>
  );
}
