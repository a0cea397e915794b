import { logout } from "./ipc";

/**
 * Every "Sign out" of the main page: the account becomes none only once the
 * native side has signed out; a failure leaves the screen as it is.
 */
export async function signOut(onSignedOut: (account: null) => void): Promise<void> {
  try {
    await logout();
  } catch {
    return;
  }
  onSignedOut(null);
}
