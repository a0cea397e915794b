// Native sign-in failures turned into what the user reads. Failure texts are
// matched without regard to case; oauth-error reasons are compared exactly.
import { serviceHost } from "../settings";

const unreachable = () => `Can't reach ${serviceHost}. Check your connection and try again.`;

export function signInErrorText(failure: string): string {
  const text = failure.toLowerCase();
  if (text.includes("credentials do not match")) {
    return "That email and password don't match. Try again or create an account.";
  }
  if (text.includes("network")) return unreachable();
  return failure;
}

export function twoFactorErrorText(failure: string): string {
  const text = failure.toLowerCase();
  if (text.includes("invalid") || text.includes("credentials do not match"))
    return "That code didn't match. Try again.";
  if (text.includes("expired")) return "That challenge expired — go back and sign in again.";
  if (text.includes("network")) return unreachable();
  return signInErrorText(failure);
}

export function oauthExchangeErrorText(failure: string): string {
  if (/expired|invalid|not[\s\S]found/i.test(failure)) {
    return "That sign-in link has expired. Please tap Continue with Google again.";
  }
  return failure;
}

export function oauthErrorText(reason: string): string {
  switch (reason) {
    case "denied":
    case "access_denied":
      return "You cancelled Google sign-in. No account changes were made.";
    case "expired":
    case "flow_expired":
      return "That sign-in attempt expired. Please tap Continue with Google again.";
    case "email_unverified":
      return "Your email isn't verified yet. Sign in with your password first to finish setup.";
    default:
      return `Sign-in failed: ${reason}. Please try again.`;
  }
}

/** A registration refused because the address already has an account. */
export function isEmailTaken(failure: string): boolean {
  return /email[_ ]?taken/i.test(failure);
}
