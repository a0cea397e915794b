// Accounts as the native side sends them.
import type { Account } from "../src/lib/types";
// Shared with the browser tests.
import baseAccount from "./account.json";

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object | null ? DeepPartial<NonNullable<T[K]>> | null : T[K] };

export function account(over: DeepPartial<Account> = {}): Account {
  const base = baseAccount as Account;
  return {
    user: { ...base.user, ...(over.user ?? {}) } as Account["user"],
    team: over.team === null ? null : ({ ...base.team, ...(over.team ?? {}) } as Account["team"]),
    membership:
      over.membership === null ? null : ({ ...base.membership, ...(over.membership ?? {}) } as Account["membership"]),
    plan: { ...base.plan, ...(over.plan ?? {}) } as Account["plan"],
    usage: { ...base.usage, ...(over.usage ?? {}) } as Account["usage"],
  };
}
