// The main window's page: picks the screen for the account and raises the
// toasts of recorder output.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { LoadingScreen } from "../components/LoadingScreen";
import { onAccountUpdated, onStateOutput, useSubscription } from "../lib/events";
import { getAccount } from "../lib/ipc";
import { signOut as endSession } from "../lib/session";
import { showToast } from "../lib/toast";
import type { Account, StateOutput } from "../lib/types";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { SettingsScreen } from "../settings/SettingsScreen";
import { getCurrentWindow } from "../shell";
import { DeactivatedScreen, NoTeamScreen } from "./BlockingScreens";
import { HomeScreen } from "./HomeScreen";
import { errorToastBody, errorToastTitle, planLine } from "./texts";

const UNKNOWN = Symbol("unknown");
type Known = Account | null;

export function App() {
  const [account, setAccount] = useState<Known | typeof UNKNOWN>(UNKNOWN);
  const [screen, setScreen] = useState<"home" | "settings">("home");
  const accountRef = useRef(account);
  accountRef.current = account;

  useEffect(() => {
    let alive = true;
    getAccount()
      .then((a) => {
        if (alive) setAccount(a ?? null);
      })
      .catch(() => {
        if (alive) setAccount(null);
      });
    return () => {
      alive = false;
    };
  }, []);

  useSubscription(onAccountUpdated, (payload) => {
    // While the onboarding flow is up it hands the account over itself.
    if (accountRef.current === null) return;
    setAccount(payload ?? null);
  });

  useSubscription(onStateOutput, (output: StateOutput) => {
    if (output.event === "error") {
      void showToast(
        errorToastTitle(output.kind, output.reason),
        errorToastBody(output.kind, output.reason, output.message),
        "error",
      );
    } else if (output.event === "transcription_done") {
      const held = accountRef.current;
      if (held && held !== UNKNOWN) {
        setAccount({
          ...held,
          plan: { ...held.plan, credit_balance_cents: output.balance_cents },
          usage: { ...held.usage, remaining_free_seconds: output.remaining_free_seconds },
        });
      }
      void showToast(
        "Transcription ready",
        `${output.seconds}s captured · ${planLine(output.tier, output.remaining_free_seconds, output.balance_cents)}`,
        "success",
      );
    }
  });

  // Nobody signed in: the hidden main window shows itself for the sign-in.
  useEffect(() => {
    if (account !== null) return;
    const win = getCurrentWindow();
    win
      .show()
      .then(() => win.setFocus())
      .catch(() => {});
  }, [account]);

  const signOut = useCallback(() => endSession(setAccount), []);

  if (account === UNKNOWN) return <LoadingScreen />;
  if (account === null) return <OnboardingFlow onComplete={setAccount} />;
  if (!account.team || !account.membership) return <NoTeamScreen onSignOut={() => void signOut()} />;
  if (account.membership.status === "deactivated") {
    return <DeactivatedScreen teamName={account.team.name} onSignOut={() => void signOut()} />;
  }
  if (screen === "settings") {
    return <SettingsScreen account={account} onAccountChange={setAccount} onBack={() => setScreen("home")} />;
  }
  return <HomeScreen account={account} onAccountChange={setAccount} onOpenSettings={() => setScreen("settings")} />;
}
