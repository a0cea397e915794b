import { brand } from "../lib/brand";
import { ErrorBox } from "./shared";

export function BrowserHandoffPanel({
  busy,
  error,
  onCancel,
}: {
  busy: boolean;
  error: string | null;
  onCancel: () => void;
}) {
  return (
    <div
      style={{
        background: brand.bg2,
        border: `1px solid ${brand.line}`,
        borderRadius: 12,
        padding: 20,
        display: "flex",
        flexDirection: "column",
        gap: 8,
      }}
    >
      <div style={{ fontSize: 11, color: brand.muted, letterSpacing: "0.08em", textTransform: "uppercase" }}>
        Continue in your browser
      </div>
      <p style={{ color: brand.ink2, lineHeight: 1.5, margin: "8px 0 16px" }}>
        We've opened Google sign-in in your browser. Finish there and we'll pick you up automatically when it's done.
      </p>
      {busy ? <div style={{ fontSize: 13, color: brand.muted }}>Working…</div> : null}
      {error ? <ErrorBox>{error}</ErrorBox> : null}
      <button
        type="button"
        onClick={onCancel}
        style={{
          alignSelf: "flex-start",
          background: "transparent",
          color: brand.muted,
          fontSize: 14,
          padding: "10px 16px",
          borderRadius: 10,
          border: `1px solid ${brand.line}`,
        }}
      >
        Cancel
      </button>
    </div>
  );
}
