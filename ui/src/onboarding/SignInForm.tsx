import { useEffect, useRef, useState } from "preact/hooks";
import { Button, ErrorText, FieldLabel, TextInput } from "../components/ui";
import { brand } from "../lib/brand";
import { login } from "../lib/ipc";
import type { Account } from "../lib/types";
import { serviceHost } from "../settings";
import { BrowserHandoffPanel } from "./BrowserHandoffPanel";
import { GoogleSignInFlow } from "./GoogleSignInFlow";
import { TwoFactorStep, type PendingChallenge } from "./TwoFactorStep";
import { signInErrorText } from "./errors";
import { GoogleButton, OrDivider, stepHeading } from "./shared";

export function SignInForm({
  onDone,
  onCreateAccount,
}: {
  onDone: (account: Account) => void;
  onCreateAccount: () => void;
}) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [pending, setPending] = useState<PendingChallenge | null>(null);
  const google = GoogleSignInFlow(onDone);
  const emailInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    emailInput.current?.focus();
  }, [pending]);

  if (pending) {
    return <TwoFactorStep pending={pending} onDone={onDone} onBack={() => setPending(null)} />;
  }
  if (google.stage === "in_browser") {
    return (
      <div style={{ maxWidth: 420 }}>
        <BrowserHandoffPanel busy={google.busy} error={google.error} onCancel={google.cancel} />
      </div>
    );
  }

  const submit = async (e: Event) => {
    e.preventDefault();
    if (submitting || google.busy) return;
    setSubmitting(true);
    setError(null);
    google.clearError();
    try {
      const outcome = await login(email, password);
      if (outcome.kind === "account") onDone(outcome.account);
      else setPending({ email, challenge: outcome.challenge, methods: outcome.methods ?? [] });
    } catch (err) {
      setError(signInErrorText(String(err)));
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <form style={{ maxWidth: 420 }} onSubmit={submit}>
      <h1 style={stepHeading}>Sign in.</h1>
      <p style={{ color: brand.muted, margin: "0 0 28px" }}>Use your {serviceHost} email and password.</p>
      <FieldLabel for="sign-in-email">Email</FieldLabel>
      <TextInput
        id="sign-in-email"
        inputRef={emailInput}
        type="email"
        autoComplete="email"
        required
        value={email}
        onInput={(e: Event) => setEmail((e.currentTarget as HTMLInputElement).value)}
        style={{ marginBottom: 16 }}
      />
      <FieldLabel for="sign-in-password">Password</FieldLabel>
      <TextInput
        id="sign-in-password"
        type="password"
        autoComplete="current-password"
        required
        value={password}
        onInput={(e: Event) => setPassword((e.currentTarget as HTMLInputElement).value)}
        style={{ marginBottom: 20 }}
      />
      <div style={{ display: "flex", gap: 10 }}>
        <Button type="submit" disabled={submitting || google.busy || email === "" || password === ""}>
          {submitting ? "Signing in…" : "Sign in"}
        </Button>
        <Button variant="ghost" disabled={submitting || google.busy} onClick={onCreateAccount}>
          Create account
        </Button>
      </div>
      <ErrorText>{error}</ErrorText>
      <OrDivider />
      <GoogleButton disabled={submitting || google.busy} onClick={() => void google.start()} />
      <ErrorText>{google.error}</ErrorText>
    </form>
  );
}
