import { useEffect, useRef, useState } from "preact/hooks";
import { Button, ErrorText, FieldLabel, TextInput } from "../components/ui";
import { brand } from "../lib/brand";
import { verifyTwoFactor } from "../lib/ipc";
import { openExternal } from "../lib/openExternal";
import type { Account } from "../lib/types";
import { webAppHost, webAppOrigin } from "../settings";
import { twoFactorErrorText } from "./errors";
import { stepHeading } from "./shared";

export interface PendingChallenge {
  email: string;
  challenge: string;
  methods: string[];
}

const USABLE = ["totp", "recovery_code"];

/** The challenge's methods this app can verify, in the service's order. */
export function usableMethods(methods: string[]): string[] {
  return methods.filter((m) => USABLE.includes(m));
}

export function TwoFactorStep({
  pending,
  onDone,
  onBack,
}: {
  pending: PendingChallenge;
  onDone: (account: Account) => void;
  onBack: () => void;
}) {
  const usable = usableMethods(pending.methods);
  const [method, setMethod] = useState(usable[0] ?? "totp");
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const securityKeyOnly = pending.methods.length > 0 && usable.length === 0;

  useEffect(() => {
    input.current?.focus();
  }, []);

  if (securityKeyOnly) {
    return (
      <div style={{ maxWidth: 440 }}>
        <h1 style={stepHeading}>Finish signing in on the web.</h1>
        <p style={{ color: brand.muted, lineHeight: 1.55, margin: "0 0 24px" }}>
          Your account only has a security key (WebAuthn) enrolled, which isn't supported on desktop yet. Sign in at{" "}
          {webAppHost} — this app will pick up the session automatically the next time you launch it.
        </p>
        <div style={{ display: "flex", gap: 10 }}>
          <Button onClick={() => void openExternal(`${webAppOrigin}/login`)}>Open {webAppHost}</Button>
          <Button variant="secondary" onClick={onBack}>
            Back
          </Button>
        </div>
      </div>
    );
  }

  const totp = method === "totp";
  const submit = async (e: Event) => {
    e.preventDefault();
    if (verifying || code.trim() === "") return;
    setVerifying(true);
    setError(null);
    try {
      onDone(await verifyTwoFactor(pending.email, pending.challenge, method, code.trim()));
    } catch (err) {
      setError(twoFactorErrorText(String(err)));
    } finally {
      setVerifying(false);
    }
  };

  return (
    <form style={{ maxWidth: 420 }} onSubmit={submit}>
      <h1 style={stepHeading}>Two-factor check.</h1>
      <p style={{ color: brand.muted, margin: "0 0 24px" }}>
        {totp ? "Enter the 6-digit code from your authenticator app." : "Enter a recovery code."}
      </p>
      {usable.length > 1 ? (
        <div role="group" style={{ display: "flex", gap: 8, marginBottom: 18 }}>
          {usable.map((m) => {
            const chosen = m === method;
            return (
              <button
                type="button"
                aria-pressed={chosen}
                onClick={() => {
                  setMethod(m);
                  setCode("");
                  setError(null);
                }}
                style={{
                  padding: "6px 10px",
                  borderRadius: 999,
                  fontFamily: brand.fontMono,
                  fontSize: 11,
                  letterSpacing: "0.15em",
                  textTransform: "uppercase",
                  border: `1px solid ${chosen ? brand.accent : brand.line2}`,
                  background: chosen ? brand.bg3 : "transparent",
                  color: chosen ? brand.ink : brand.muted,
                }}
              >
                {m === "totp" ? "authenticator" : "recovery code"}
              </button>
            );
          })}
        </div>
      ) : null}
      <FieldLabel for="two-factor-code">{totp ? "6-digit code" : "Recovery code"}</FieldLabel>
      <TextInput
        id="two-factor-code"
        inputRef={input}
        value={code}
        onInput={(e: Event) => setCode((e.currentTarget as HTMLInputElement).value)}
        inputMode={totp ? "numeric" : "text"}
        autoComplete="one-time-code"
        maxLength={totp ? 6 : 64}
        required
        style={{ marginBottom: 20 }}
      />
      <div style={{ display: "flex", gap: 10 }}>
        <Button type="submit" disabled={verifying || code.trim() === ""}>
          {verifying ? "Verifying…" : "Verify"}
        </Button>
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
      </div>
      <ErrorText>{error}</ErrorText>
    </form>
  );
}
