// Pieces shared by the sign-in and registration forms.
import type { ComponentChildren, JSX } from "preact";
import { brand } from "../lib/brand";
import { GoogleLogo } from "./GoogleLogo";

export const stepHeading: JSX.CSSProperties = {
  fontFamily: brand.fontDisplay,
  fontSize: 32,
  fontWeight: 400,
  margin: "0 0 6px",
};

export function OrDivider() {
  return (
    <div
      style={{
        display: "flex",
        alignItems: "center",
        gap: 10,
        fontSize: 11,
        color: brand.muted,
        letterSpacing: "0.18em",
        textTransform: "uppercase",
        margin: "20px 0 12px",
      }}
    >
      <span style={{ flex: 1, height: 1, background: brand.line }} />
      or
      <span style={{ flex: 1, height: 1, background: brand.line }} />
    </div>
  );
}

export function GoogleButton({ disabled, onClick }: { disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      style={{
        width: "100%",
        background: brand.bg2,
        color: brand.ink,
        fontWeight: 500,
        fontSize: 15,
        padding: "12px 16px",
        borderRadius: 10,
        border: `1px solid ${brand.line2}`,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 10,
        cursor: disabled ? "not-allowed" : "pointer",
        opacity: disabled ? 0.6 : 1,
      }}
    >
      <GoogleLogo /> Continue with Google
    </button>
  );
}

export function ErrorBox({ children }: { children?: ComponentChildren }) {
  return (
    <div
      role="alert"
      style={{
        background: "rgba(228, 162, 104, 0.12)",
        border: `1px solid ${brand.warn}`,
        color: brand.warn,
        padding: "10px 12px",
        borderRadius: 8,
        fontSize: 13,
      }}
    >
      {children}
    </div>
  );
}
