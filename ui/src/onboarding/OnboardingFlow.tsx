// First run and every sign-in: welcome, sign in or register, then the
// start-at-login choice and the record chord; only then is the account handed on.
import { useState } from "preact/hooks";
import { MurmoMark } from "../components/MurmoMark";
import { Kicker, monoCaption, screenBase } from "../components/ui";
import { brand } from "../lib/brand";
import type { Account } from "../lib/types";
import { serviceHost } from "../settings";
import { SignInForm } from "./SignInForm";
import { SignUpForm } from "./SignUpForm";
import { HotkeyStep, PermissionsStep, WelcomeStep } from "./Steps";

export type OnboardingStep = "welcome" | "login" | "signup" | "permissions" | "hotkey";

export function OnboardingFlow({ onComplete }: { onComplete: (account: Account) => void }) {
  const [step, setStep] = useState<OnboardingStep>("welcome");
  const [account, setAccount] = useState<Account | null>(null);
  const signedIn = (a: Account) => {
    setAccount(a);
    setStep("permissions");
  };

  let body;
  switch (step) {
    case "welcome":
      body = <WelcomeStep onNext={() => setStep("login")} />;
      break;
    case "login":
      body = <SignInForm onDone={signedIn} onCreateAccount={() => setStep("signup")} />;
      break;
    case "signup":
      body = <SignUpForm variant="desktop" onComplete={signedIn} onSwitchToSignIn={() => setStep("login")} />;
      break;
    case "permissions":
      body = <PermissionsStep onNext={() => setStep("hotkey")} />;
      break;
    case "hotkey":
      body = (
        <HotkeyStep
          onDone={() => {
            if (account) onComplete(account);
          }}
        />
      );
      break;
  }

  return (
    <div
      style={{
        ...screenBase,
        padding: "48px 64px",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <header style={{ display: "flex", alignItems: "center", gap: 14, marginBottom: 48 }}>
        <MurmoMark size={56} color={brand.accent} />
        <Kicker style={{ marginBottom: 0 }}>{step}</Kicker>
      </header>
      <div style={{ flex: 1 }}>{body}</div>
      <footer
        style={{
          ...monoCaption,
          textAlign: "right",
        }}
      >
        {serviceHost}
      </footer>
    </div>
  );
}
