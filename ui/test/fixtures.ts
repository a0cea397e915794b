// Accounts as the native side sends them.
import type { Account } from "../src/lib/types";

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object | null ? DeepPartial<NonNullable<T[K]>> | null : T[K] };

export function account(over: DeepPartial<Account> = {}): Account {
  const base: Account = {
    user: { id: 7, name: "Ada Lovelace", email: "ada@example.com", store_transcripts: false },
    team: { id: 3, name: "Analytical", owner_id: 7 },
    membership: {
      role: "owner",
      status: "active",
      monthly_usage_limit_seconds: null,
      can_manage_team: true,
      can_manage_billing: true,
      can_transcribe: true,
    },
    plan: {
      tier: "free",
      on_pro: false,
      pro_renews_at: null,
      pro_on_grace_period: false,
      pro_ends_at: null,
      credit_balance_cents: 0,
      payg_grace_active: false,
    },
    usage: {
      free_seconds_used_this_month: 600,
      free_seconds_allowance: 1800,
      remaining_free_seconds: 1200,
      member_monthly_limit_seconds: null,
      member_seconds_used_this_month: 0,
      member_remaining_seconds: null,
    },
  };
  return {
    user: { ...base.user, ...(over.user ?? {}) } as Account["user"],
    team: over.team === null ? null : ({ ...base.team, ...(over.team ?? {}) } as Account["team"]),
    membership:
      over.membership === null ? null : ({ ...base.membership, ...(over.membership ?? {}) } as Account["membership"]),
    plan: { ...base.plan, ...(over.plan ?? {}) } as Account["plan"],
    usage: { ...base.usage, ...(over.usage ?? {}) } as Account["usage"],
  };
}
