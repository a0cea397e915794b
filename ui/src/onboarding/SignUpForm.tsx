import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { MurmoMark } from "../components/MurmoMark";
import { brand } from "../lib/brand";
import { register } from "../lib/ipc";
import { openExternal } from "../lib/openExternal";
import type { Account } from "../lib/types";
import { serviceOrigin } from "../settings";
import { BrowserHandoffPanel } from "./BrowserHandoffPanel";
import { GoogleSignInFlow } from "./GoogleSignInFlow";
import { isEmailTaken } from "./errors";
import { ErrorBox, GoogleButton, OrDivider } from "./shared";

const label: JSX.CSSProperties = {
  display: "flex",
  flexDirection: "column",
  gap: 6,
  fontSize: 12,
  color: brand.muted,
  letterSpacing: "0.04em",
};
const input: JSX.CSSProperties = {
  background: brand.bg2,
  border: `1px solid ${brand.line}`,
  color: brand.ink,
  fontSize: 16,
  padding: "12px 14px",
  borderRadius: 10,
  outline: "none",
  letterSpacing: "normal",
};
const link: JSX.CSSProperties = {
  background: "none",
  border: "none",
  padding: 0,
  color: "inherit",
  fontSize: "inherit",
  textDecoration: "underline",
  textDecorationColor: brand.line2,
  textUnderlineOffset: 2,
};

export function SignUpForm({
  onComplete,
  onSwitchToSignIn,
  variant = "desktop",
}: {
  onComplete: (account: Account) => void;
  onSwitchToSignIn: () => void;
  variant?: "desktop";
}) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [emailTaken, setEmailTaken] = useState(false);
  const google = GoogleSignInFlow(onComplete);

  const header = (
    <div style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 24 }}>
      <MurmoMark size={36} color={brand.accent} />
      <span style={{ fontFamily: brand.fontDisplay, fontSize: 24 }}>Murmo</span>
    </div>
  );
  const column: JSX.CSSProperties = {
    display: "flex",
    flexDirection: "column",
    gap: 18,
    maxWidth: 460,
    width: "100%",
    margin: "0 auto",
    padding: 48,
    background: brand.bg,
    minHeight: "100vh",
  };

  if (google.stage === "in_browser") {
    return (
      <div data-variant={variant} style={column}>
        {header}
        <BrowserHandoffPanel busy={google.busy} error={google.error} onCancel={google.cancel} />
      </div>
    );
  }

  const submit = async (e: Event) => {
    e.preventDefault();
    setError(null);
    setEmailTaken(false);
    setSubmitting(true);
    try {
      onComplete(await register(email.trim(), password, name.trim()));
    } catch (err) {
      const text = String(err);
      if (isEmailTaken(text)) setEmailTaken(true);
      else setError(text);
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div data-variant={variant} style={column}>
      {header}
      <form onSubmit={submit} style={{ display: "flex", flexDirection: "column", gap: 14 }}>
        <label style={label}>
          Name
          <input
            type="text"
            autoComplete="name"
            required
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
            style={input}
          />
        </label>
        <label style={label}>
          Email
          <input
            type="email"
            autoComplete="email"
            required
            value={email}
            onInput={(e) => {
              setEmail(e.currentTarget.value);
              setEmailTaken(false);
            }}
            style={input}
          />
        </label>
        <div style={label}>
          <div style={{ display: "flex", justifyContent: "space-between" }}>
            <label for="sign-up-password">Password (min 8)</label>
            <button
              type="button"
              onClick={() => setShowPassword((s) => !s)}
              style={{ background: "none", border: "none", padding: 0, color: brand.muted, fontSize: 12 }}
            >
              {showPassword ? "Hide" : "Show"}
            </button>
          </div>
          <input
            id="sign-up-password"
            type={showPassword ? "text" : "password"}
            autoComplete="new-password"
            minLength={8}
            required
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
            style={input}
          />
        </div>
        {emailTaken ? (
          <ErrorBox>
            That email is already registered.{" "}
            <button type="button" onClick={onSwitchToSignIn} style={{ ...link, color: brand.accent2 }}>
              Sign in instead?
            </button>
          </ErrorBox>
        ) : error ? (
          <ErrorBox>{error}</ErrorBox>
        ) : null}
        {google.error ? <ErrorBox>{google.error}</ErrorBox> : null}
        <button
          type="submit"
          disabled={submitting || google.busy}
          style={{
            background: brand.accent,
            color: "#001513",
            fontWeight: 600,
            fontSize: 16,
            padding: "14px 16px",
            borderRadius: 10,
            border: "none",
            cursor: submitting || google.busy ? "not-allowed" : "pointer",
            opacity: submitting || google.busy ? 0.6 : 1,
          }}
        >
          {submitting ? "Creating account…" : "Create account"}
        </button>
      </form>
      <div>
        <OrDivider />
        <GoogleButton disabled={submitting || google.busy} onClick={() => void google.start()} />
      </div>
      <button
        type="button"
        onClick={onSwitchToSignIn}
        style={{ background: "none", border: "none", padding: 0, fontSize: 13, color: brand.muted }}
      >
        Already have an account? Sign in
      </button>
      <p style={{ fontSize: 11, color: brand.muted, textAlign: "center", lineHeight: 1.55, margin: 0 }}>
        By creating an account you agree to Murmo's{" "}
        <button type="button" style={link} onClick={() => void openExternal(`${serviceOrigin}/terms`)}>
          Terms of Service
        </button>{" "}
        and{" "}
        <button type="button" style={link} onClick={() => void openExternal(`${serviceOrigin}/privacy`)}>
          Privacy Policy
        </button>
        .
      </p>
    </div>
  );
}
