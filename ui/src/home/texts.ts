// Texts of the toasts the main page raises for recorder output.
import { webAppHost } from "../settings";

export function errorToastTitle(kind: string, reason?: string | null): string {
  switch (kind) {
    case "quota":
      if (reason === "role_cannot_transcribe" || reason === "member_deactivated") return "Team access";
      if (reason === "member_limit_reached") return "Monthly cap reached";
      if (reason === "no_team") return "Finish setup on the web";
      return "Plan limit reached";
    case "auth":
      return "Signed out";
    case "network":
      return "Network problem";
    case "server":
      return "Server problem";
    case "audio":
      return "Audio problem";
    case "injector":
      return "Couldn't type";
    case "client":
      return "Recording skipped";
    default:
      return "Murmo";
  }
}

/** First day of the next calendar month, local time, as "January 1" in the user's locale. */
export function nextResetDate(now: Date, locale?: string | string[]): string {
  const first = new Date(now.getFullYear(), now.getMonth() + 1, 1);
  return first.toLocaleDateString(locale, { month: "long", day: "numeric" });
}

export function errorToastBody(
  kind: string,
  reason: string | null | undefined,
  message: string,
  now: Date = new Date(),
): string {
  if (kind !== "quota") return message;
  switch (reason) {
    case "role_cannot_transcribe":
      return "Your team role is billing-only. Ask your team owner for Access.";
    case "member_deactivated":
      return "Your team access has been deactivated. Contact your team owner.";
    case "member_limit_reached":
      return `You've hit your monthly transcription cap. Resets ${nextResetDate(now)} or ask your owner to raise it.`;
    case "no_team":
      return `Your account isn't attached to a team. Sign in on the web at ${webAppHost} to finish setup.`;
    default:
      return message;
  }
}

export const wholeMinutes = (seconds: number | null | undefined) => Math.floor((seconds ?? 0) / 60);

export const dollars = (cents: number | null | undefined) => ((cents ?? 0) / 100).toFixed(2);

export function planLine(tier: string, remainingFreeSeconds: number, balanceCents: number): string {
  if (tier === "pro") return "Pro · unlimited";
  const minutes = Math.max(0, wholeMinutes(remainingFreeSeconds));
  if (tier === "payg") return `${minutes} free min · then $${dollars(balanceCents)} credit`;
  return `Free · ${minutes} min remaining this month`;
}
