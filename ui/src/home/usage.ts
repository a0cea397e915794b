// Figures of the usage card and the settings screen's usage lines.
import type { Account } from "../lib/types";
import { dollars, wholeMinutes } from "./texts";

export const clampPct = (pct: number) => Math.min(100, pct);

/** Share of the free allowance used; 0 when there is no allowance. */
export function freePct(account: Account): number {
  const { free_seconds_used_this_month: used, free_seconds_allowance: allowance } = account.usage;
  if (allowance <= 0) return used > 0 ? 100 : 0;
  return clampPct(Math.round((used / allowance) * 100));
}

export interface MemberCap {
  usedMin: number;
  capMin: number;
  leftMin: number;
  pct: number;
  warn: boolean;
}

/** The member cap figures, or null without a cap. */
export function memberCap(account: Account): MemberCap | null {
  const cap = account.usage.member_monthly_limit_seconds;
  if (cap === null || cap === undefined) return null;
  const used = account.usage.member_seconds_used_this_month;
  const left = Math.max(0, account.usage.member_remaining_seconds ?? cap - used);
  const pct = cap === 0 ? 0 : clampPct(Math.round((used / cap) * 100));
  return {
    usedMin: wholeMinutes(used),
    capMin: Math.max(1, wholeMinutes(cap)),
    leftMin: wholeMinutes(left),
    pct,
    warn: pct >= 80,
  };
}

const hasCredit = (account: Account) => (account.plan.credit_balance_cents ?? 0) > 0;

export function usageShortLine(account: Account): string {
  const { usage, plan, membership } = account;
  if (membership?.role === "access") {
    const cap = usage.member_monthly_limit_seconds;
    if (cap !== null && cap !== undefined) {
      const left = usage.member_remaining_seconds ?? cap - usage.member_seconds_used_this_month;
      return `${Math.max(0, wholeMinutes(left))} min remaining`;
    }
    return `${wholeMinutes(usage.member_seconds_used_this_month)} min this month`;
  }
  if (plan.on_pro) return "Pro · unlimited";
  const freeLeft = Math.max(0, wholeMinutes(usage.remaining_free_seconds));
  if (hasCredit(account)) return `${freeLeft} free min · then $${dollars(plan.credit_balance_cents)} credit`;
  return `Free · ${freeLeft} min this month`;
}

export function usageLongLine(account: Account): string {
  const { usage, plan, membership } = account;
  if (membership?.role === "access") {
    const used = wholeMinutes(usage.member_seconds_used_this_month);
    const cap = usage.member_monthly_limit_seconds;
    if (cap !== null && cap !== undefined) return `${used} / ${Math.max(1, wholeMinutes(cap))} min this month`;
    return `${used} min this month`;
  }
  if (plan.on_pro) return "Pro plan — unlimited";
  const used = wholeMinutes(usage.free_seconds_used_this_month);
  const allowance = wholeMinutes(usage.free_seconds_allowance);
  if (hasCredit(account)) {
    return `${used} / ${allowance} free min used · $${dollars(plan.credit_balance_cents)} credit`;
  }
  return `Free — ${used} / ${allowance} minutes used this month`;
}
