// Accounts and settings as the native side sends them; the browser tests use
// the same file.
import type { Account } from "../src/lib/types";
import shared from "./fixtures.json";

export const SETTINGS = shared.settings;

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object | null ? DeepPartial<NonNullable<T[K]>> | null : T[K] };

export function account(over: DeepPartial<Account> = {}): Account {
  const base = shared.account as Account;
  return {
    user: { ...base.user, ...(over.user ?? {}) } as Account["user"],
    team: over.team === null ? null : ({ ...base.team, ...(over.team ?? {}) } as Account["team"]),
    membership:
      over.membership === null ? null : ({ ...base.membership, ...(over.membership ?? {}) } as Account["membership"]),
    plan: { ...base.plan, ...(over.plan ?? {}) } as Account["plan"],
    usage: { ...base.usage, ...(over.usage ?? {}) } as Account["usage"],
  };
}
