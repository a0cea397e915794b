import type { ComponentChildren } from "preact";
import { Kicker, monoCaption } from "../components/ui";
import { brand } from "../lib/brand";
import type { Account } from "../lib/types";
import { serviceOrigin } from "../settings";
import { dollars, wholeMinutes } from "./texts";
import { freePct, memberCap } from "./usage";

const CAP_NOTE = "Approaching your monthly cap. Ask your team owner to raise it if needed.";

export function UsageBar({ pct, forceWarn = false }: { pct: number; forceWarn?: boolean }) {
  const warn = forceWarn || pct > 90;
  return (
    <div style={{ height: 6, background: brand.bg3, borderRadius: 999, overflow: "hidden" }}>
      <div
        data-testid="usage-fill"
        style={{
          height: "100%",
          width: `${pct}%`,
          background: warn ? brand.warn : `linear-gradient(90deg, ${brand.accent}, ${brand.accent2})`,
          transition: "width 200ms ease",
        }}
      />
    </div>
  );
}

function Big({ value, beside, gap = 10 }: { value: ComponentChildren; beside?: ComponentChildren; gap?: number }) {
  return (
    <div style={{ display: "flex", alignItems: "baseline", gap: 8, marginBottom: gap }}>
      <span data-testid="usage-big" style={{ fontFamily: brand.fontDisplay, fontSize: 32 }}>
        {value}
      </span>
      {beside !== undefined ? <span style={{ color: brand.muted, fontSize: 14 }}>{beside}</span> : null}
    </div>
  );
}

function Note({ children }: { children: ComponentChildren }) {
  return (
    <p data-testid="usage-note" style={{ fontSize: 13, color: brand.ink2, margin: "12px 0 0" }}>
      {children}
    </p>
  );
}

function ProUsage({ account }: { account: Account }) {
  const renews = account.plan.pro_renews_at;
  let renewText = "";
  if (renews) {
    const date = new Date(renews);
    renewText = ` Renews ${Number.isNaN(date.getTime()) ? renews : date.toLocaleDateString(undefined, { dateStyle: "short" })}.`;
  }
  return (
    <>
      <Big value="Unlimited" gap={6} />
      <Note>Team on Pro — no caps.{renewText}</Note>
    </>
  );
}

function CreditUsage({ account, canManageBilling }: { account: Account; canManageBilling: boolean }) {
  const u = account.usage;
  const cents = account.plan.credit_balance_cents ?? 0;
  return (
    <>
      <Big
        value={Math.max(0, wholeMinutes(u.remaining_free_seconds))}
        beside={`/ ${Math.max(1, wholeMinutes(u.free_seconds_allowance))} free min remaining`}
      />
      <UsageBar pct={freePct(account)} />
      <Note>
        Then ${dollars(cents)} team credit — roughly {Math.floor((cents * 6) / 60)} hours at $0.10/hour.
        {canManageBilling ? null : <span style={{ color: brand.muted }}> Managed by your team owner.</span>}
      </Note>
    </>
  );
}

function FreeUsage({ account, canManageBilling }: { account: Account; canManageBilling: boolean }) {
  const u = account.usage;
  return (
    <>
      <Big
        value={wholeMinutes(u.free_seconds_used_this_month)}
        beside={`/ ${Math.max(1, wholeMinutes(u.free_seconds_allowance))} min used`}
      />
      <UsageBar pct={freePct(account)} />
      <Note>
        {Math.max(0, wholeMinutes(u.remaining_free_seconds))} min remaining on the free plan.
        {canManageBilling ? (
          <>
            {" "}
            <a
              href={`${serviceOrigin}/billing`}
              target="_blank"
              rel="noopener noreferrer"
              style={{ color: brand.accent2 }}
            >
              Upgrade to Pro
            </a>
          </>
        ) : null}
      </Note>
    </>
  );
}

function MemberUsage({ account }: { account: Account }) {
  const cap = memberCap(account);
  if (!cap) {
    return (
      <>
        <Big value={wholeMinutes(account.usage.member_seconds_used_this_month)} beside="min used this month" />
        <Note>No per-member cap set by your team owner.</Note>
      </>
    );
  }
  return (
    <>
      <Big value={cap.usedMin} beside={`/ ${cap.capMin} min · ${cap.leftMin} min left`} />
      <UsageBar pct={cap.pct} forceWarn={cap.warn} />
      {cap.warn && !account.membership?.can_manage_team ? (
        <p data-testid="cap-note" style={{ fontSize: 13, color: brand.warn, margin: "12px 0 0" }}>
          {CAP_NOTE}
        </p>
      ) : null}
    </>
  );
}

function MemberCapBlock({ account }: { account: Account }) {
  const cap = memberCap(account);
  const seconds = account.usage.member_monthly_limit_seconds ?? 0;
  if (!cap || seconds <= 0) return null;
  return (
    <div data-testid="cap-block" style={{ marginTop: 18, borderTop: `1px solid ${brand.line}`, paddingTop: 16 }}>
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "baseline" }}>
        <Kicker>your cap</Kicker>
        <span style={{ fontSize: 12, color: cap.warn ? brand.warn : brand.muted }}>
          {cap.usedMin} / {cap.capMin} min · {cap.leftMin} min left
        </span>
      </div>
      <UsageBar pct={cap.pct} forceWarn={cap.warn} />
      {cap.warn && !account.membership?.can_manage_team ? (
        <p data-testid="cap-note" style={{ fontSize: 12, color: brand.warn, margin: "12px 0 0" }}>
          {CAP_NOTE}
        </p>
      ) : null}
    </div>
  );
}

export function UsageCard({
  account,
  onRefresh,
  canManageBilling,
}: {
  account: Account;
  onRefresh: () => void;
  canManageBilling: boolean;
}) {
  const member = account.membership?.role === "access";
  let view;
  if (member) view = <MemberUsage account={account} />;
  else if (account.plan.on_pro) view = <ProUsage account={account} />;
  else if ((account.plan.credit_balance_cents ?? 0) > 0) {
    view = <CreditUsage account={account} canManageBilling={canManageBilling} />;
  } else view = <FreeUsage account={account} canManageBilling={canManageBilling} />;

  return (
    <div
      data-testid="usage-card"
      style={{ background: brand.bg2, border: `1px solid ${brand.line}`, borderRadius: 12, padding: "22px 24px" }}
    >
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "baseline" }}>
        <Kicker>{member ? "your usage this month" : "this month"}</Kicker>
        <button
          type="button"
          onClick={onRefresh}
          style={{
            ...monoCaption,
            background: "transparent",
            border: "none",
          }}
        >
          refresh
        </button>
      </div>
      {view}
      {!member && account.membership ? <MemberCapBlock account={account} /> : null}
    </div>
  );
}
